// Removal of multi-matches: pairs that share their partner with another pair.
#ifndef CORRESPONDENCE_CORRSET_MULTIMATCH_H
#define CORRESPONDENCE_CORRSET_MULTIMATCH_H

#include "support/run_context.h"

#include <vector>

namespace morph
{

// Clears every pair that shares its partner with another pair.
// Inputs:  arr1d_A2Bindex  match vector (entries -1 or below n_numberofB)
//          n_numberofB     number of points of the second set
// Outputs: arr1d_A2Bindex  every multi-matched entry set to -1; the count of
//          cleared pairs printed on standard output
// Returns: false, with "ERROR: Invalid input parameters! " on standard error
//          and the vector untouched, on an empty vector, n_numberofB < 1 or an
//          entry outside -1 .. n_numberofB-1
bool drop_all_multi_matches(std::vector<int>& arr1d_A2Bindex, int n_numberofB);

// Keeps, of each multi-match, the pair of lowest cost (below 1000); the first
// of equal lowest costs stays, and a group with no cost below 1000 is kept whole.
// Inputs:  arr1d_A2Bindex  match vector; arr1d_A2Bcost  one cost per entry
//          (lower is better); n_numberofB  number of points of the second set
// Outputs: arr1d_A2Bindex  the other pairs of each group set to -1
// Returns: false, with "ERROR: Invalid input parameters! " and the vector
//          untouched, on empty input, n_numberofB < 1, fewer costs than entries
//          or an entry outside -1 .. n_numberofB-1
bool drop_multi_matches_keep_lowest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                    int n_numberofB);

// Keeps, of each multi-match, the pair of highest cost (above -1); lists
// the groups and the cleared pairs on standard output.
// Inputs:  as drop_multi_matches_keep_lowest, higher cost is better
// Outputs: arr1d_A2Bindex  the other pairs of each group set to -1
// Returns: false on the same inputs as drop_multi_matches_keep_lowest
bool drop_multi_matches_keep_highest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                     int n_numberofB);

// The same three, with their lines through the run's sink and a refusal
// recorded as an input failure of the run.
bool drop_all_multi_matches(std::vector<int>& arr1d_A2Bindex, int n_numberofB, morph::RunContext& run);
bool drop_multi_matches_keep_lowest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                    int n_numberofB, morph::RunContext& run);
bool drop_multi_matches_keep_highest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                     int n_numberofB, morph::RunContext& run);

} // namespace morph

#endif
