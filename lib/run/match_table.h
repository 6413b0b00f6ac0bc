// The final matched pairs of a registration as a CSV table:
// fixed_id,moving_id,distance, one row per pair, the ids being the node
// numbers of the files and the distance the pair's after the transform.
#ifndef RUN_MATCH_TABLE_H
#define RUN_MATCH_TABLE_H

#include "support/atomic_file.h"
#include "verdict/registration_quality.h"

#include <vector>

namespace morph
{

// Writes the table whole or not at all; distances with "%.17g".
// Inputs:  name       the file's name as bytes
//          fixed_ids, moving_ids  the node number of each point of each set
//          quality    its final_pairs and final_distances are written
// Returns: what write_file_atomically returned
WriteStatus write_match_table(const char* name, const std::vector<int>& fixed_ids, const std::vector<int>& moving_ids,
                              const RegistrationQuality& quality);

} // namespace morph

#endif
