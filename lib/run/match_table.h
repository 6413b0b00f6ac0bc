// The final matched pairs of a registration as a file. By default a CSV
// table: fixed_id,moving_id,distance, one row per pair, the ids being the
// node numbers of the files and the distance the pair's after the transform.
// A name ending in .swc, .apo or .marker writes the pairs through the
// engine's match export instead, for a viewer beside the fixed tree.
#ifndef RUN_MATCH_TABLE_H
#define RUN_MATCH_TABLE_H

#include "correspondence/corrset_types.h"
#include "support/atomic_file.h"
#include "support/run_context.h"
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

// How a matches file is written, by the ending of its name (lower case).
enum class MatchFileFormat {
    csv,    // the table above: any name but the three below
    swc,    // per pair, a type-1 root at the fixed node and a type-4 child at the moved node
    apo,    // the fixed nodes of the pairs (red), then their moved partners (green)
    marker, // a blank block, the fixed nodes' block, the moved partners' block
};
MatchFileFormat match_file_format(const char* name);

// The pairs' points in pair order: the fixed node, the moving node in its
// own frame and moved into the fixed frame.
struct MatchedPoints {
    PointSet fixed, moving, moved;
};

// The points of quality's final pairs.
// Inputs:  fixed, moving, moved  one point per node of the trees (moved:
//          the moving tree in the fixed frame)
MatchedPoints matched_points(const PointSet& fixed, const PointSet& moving, const PointSet& moved,
                             const RegistrationQuality& quality);

// Writes the final pairs in the format the name's ending chooses, whole or
// not at all (an existing file is kept when the write fails).
// Inputs:  name  as bytes; fixed_ids, moving_ids  node numbers (the table);
//          points  the pairs' points (the exports); quality
// Returns: false, with an "ERROR: " line through run for the exports, when
//          the file could not be written; an export of no pair is refused so
// Messages: the exports say "output registration result to NAME complete!"
//          as progress
bool write_match_file(const char* name, const std::vector<int>& fixed_ids, const std::vector<int>& moving_ids,
                      const MatchedPoints& points, const RegistrationQuality& quality, RunContext& run);

} // namespace morph

#endif
