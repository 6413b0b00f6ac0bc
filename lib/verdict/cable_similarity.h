// How alike two trees are once one lies on the other: both cables sampled
// at one spacing, and at each sample the closeness to the other cable and
// how parallel the two run there, so that two neurons of one shape score
// high and a tree folded onto another does not.
#ifndef VERDICT_CABLE_SIMILARITY_H
#define VERDICT_CABLE_SIMILARITY_H

#include "correspondence/corrset_types.h"
#include "verdict/verdict_settings.h"

#include <vector>

namespace morph
{

// Samples of each tree at most: the spacing grows for longer cables, so
// that the cost stays bounded at every tree size.
constexpr size_t kMaxSimilaritySamples = 20000;

struct CableSimilarity {
    bool measured = false;         // both trees have cable of positive extent
    double value = 0;              // the mean of the two directions, in [0, 1]
    double fixed_to_moved = 0;     // the mean kernel of the fixed tree's samples
    double moved_to_fixed = 0;     // ... of the moved tree's
    double spacing = 0, width = 0; // in file units
    int fixed_samples = 0, moved_samples = 0;
};

// The similarity of `moved` (already in the fixed frame) to `fixed`: at
// each sample of either cable exp(-(d / width)^2) times the unsigned
// cosine between the two cables' directions there (1 where either has
// none), d the distance to the other cable; width and spacing shares of
// the geometric mean of the two trees' RMS radii (over their cable).
// Inputs:  fixed, moved  node positions; fixed_parents, moved_parents
//          each node's parent index or -1, or empty (points alone); settings
// Returns: the similarity
CableSimilarity cable_similarity(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                                 const std::vector<int>& moved_parents, const VerdictSettings& settings);

// The RMS distance of a tree's cable from its centroid, each segment
// weighted by its length (the nodes by one each without any length).
double cable_radius(const PointSet& points, const std::vector<int>& parents);

// The moving tree carried by `similar` (the transform's linear part with
// shear and unequal scales taken off) about its centroid, which lands
// where the whole transform puts it.
// Inputs:  moving; matrix  moving -> fixed; similar  3x3
// Outputs: out  one point per moving point
void move_by_similar_part(const PointSet& moving, const double matrix[4][4], const double similar[3][3], PointSet& out);

} // namespace morph

#endif
