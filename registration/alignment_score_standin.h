// Stand-in whole-tree score until the verdict's own arrives: the shares of
// each tree's nodes that lie near the other tree.
#ifndef REGISTRATION_ALIGNMENT_SCORE_STANDIN_H
#define REGISTRATION_ALIGNMENT_SCORE_STANDIN_H

#include "correspondence/corrset_types.h"

#include <string>
#include <vector>

namespace morph
{

struct AlignmentScore {
    double score = 0;   // higher is better
    bool good = false;
    std::string reason; // when not good
};

// Inputs:  fixed, moved  node positions (moved: the moving tree carried into
//          the fixed frame by matrix); parents  each node's parent or -1
// Returns: the score
AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                               const std::vector<int>& moved_parents, const double matrix[4][4]);

} // namespace morph

#endif
