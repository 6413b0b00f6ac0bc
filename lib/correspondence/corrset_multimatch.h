// Removal of multi-matches: pairs that share their partner with another pair.
#ifndef CORRESPONDENCE_CORRSET_MULTIMATCH_H
#define CORRESPONDENCE_CORRSET_MULTIMATCH_H

#include "support/run_context.h"

#include <vector>

namespace morph
{

// Clears every pair that shares its partner with another pair.
// Inputs:  match_a_to_b  match vector (entries -1 or below b_count)
//          b_count     number of points of the second set
// Outputs: match_a_to_b  every multi-matched entry set to -1; the count of
//          cleared pairs printed on standard output
// Returns: false, with "ERROR: Invalid input parameters! " on standard error
//          and the vector untouched, on an empty vector, b_count < 1 or an
//          entry outside -1 .. b_count-1
bool drop_all_multi_matches(std::vector<int>& match_a_to_b, int b_count);

// Keeps, of each multi-match, the pair of lowest cost (below 1000); the first
// of equal lowest costs stays, and a group with no cost below 1000 is kept whole.
// Inputs:  match_a_to_b  match vector; cost_a_to_b  one cost per entry
//          (lower is better); b_count  number of points of the second set
// Outputs: match_a_to_b  the other pairs of each group set to -1
// Returns: false, with "ERROR: Invalid input parameters! " and the vector
//          untouched, on empty input, b_count < 1, fewer costs than entries
//          or an entry outside -1 .. b_count-1
bool drop_multi_matches_keep_lowest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b,
                                    int b_count);

// Keeps, of each multi-match, the pair of highest cost (above -1); lists
// the groups and the cleared pairs on standard output.
// Inputs:  as drop_multi_matches_keep_lowest, higher cost is better
// Outputs: match_a_to_b  the other pairs of each group set to -1
// Returns: false on the same inputs as drop_multi_matches_keep_lowest
bool drop_multi_matches_keep_highest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b,
                                     int b_count);

// The same three, with their lines through the run's sink and a refusal
// recorded as an input failure of the run.
bool drop_all_multi_matches(std::vector<int>& match_a_to_b, int b_count, morph::RunContext& run);
bool drop_multi_matches_keep_lowest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b, int b_count,
                                    morph::RunContext& run);
bool drop_multi_matches_keep_highest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b,
                                     int b_count, morph::RunContext& run);

} // namespace morph

#endif
