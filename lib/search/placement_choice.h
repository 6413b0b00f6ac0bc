// What the search weighs beyond its tries' own figures: how far a placement
// leaves the two trees apart over their cables (so that a pair that already
// overlays is never moved farther apart), the twins of a winner (its turns
// about the moved tree's own axes, which a symmetric tree cannot tell from
// it), and whether a second placement is as good as the winner.
#ifndef SEARCH_PLACEMENT_CHOICE_H
#define SEARCH_PLACEMENT_CHOICE_H

#include "search/model_ladder.h"
#include "verdict/cable_distance.h"

#include <newmat/newmat.h>

#include <string>
#include <vector>

namespace morph
{

// A second placement scoring at least this share of the winner's agreement
// is as good as the winner: the agreement of one right placement moves by
// about this much between neighbouring refinements.
constexpr double kAmbiguousShare = 0.98;
// ... when it differs from the winner by a turn of at least this much (or a
// mirror): nearer placements are the winner's own basin.
constexpr double kAmbiguousTurnDeg = 30;
// ... and moves the nodes by at least this share of the tree's extent (RMS),
// so that a turn about a flat or thin tree's own axis, which moves nothing,
// is no second placement.
constexpr double kAmbiguousApart = 0.03;
// A winner whose agreement is below this has no second placement: there the
// agreement tells no placement from another (an unrelated pair, a sparse
// small tree far from its floor), so equal scores say nothing.
constexpr double kAmbiguousLeast = 0.2;
// A twin is refined when its unrefined agreement reaches this share of the
// winner's: far below, no refinement brings it within kAmbiguousShare.
constexpr double kTwinRefineShare = 0.9;
// The local registration keeps no turn larger than this from the input: a
// larger one is a different placement, which a local run is not asked for.
constexpr double kLocalTurnDeg = 45;

// The cable distances of one pair's placements: both trees' cable samples
// and the fixed tree's cable, built once.
struct PlacementGauge {
    CableIndex fixed_cable;
    std::vector<size_t> fixed_nodes, moving_nodes;
    std::vector<std::pair<int, int>> moving_links;
    std::vector<int> moving_alone;
};

// threads: the run's thread count; the gauge is the same on any.
void placement_gauge_build(const TreePair& trees, PlacementGauge& gauge, int threads = 1);

// The both-way median cable distance of a placement: the median of every
// sample node's distance to the other tree's cable, both directions pooled
// (the upper of two middle values); infinite when none is finite.
// Inputs:  trees; gauge  of trees; matrix  moving -> fixed
double both_way_median(const TreePair& trees, const PlacementGauge& gauge, const NEWMAT::Matrix& matrix);

// The turn, in degrees, between two maps' orthogonal parts (180 when one
// mirrors and the other does not), and whether their determinants differ in
// sign. Returns false when either has no orthogonal part.
bool turn_between(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b, double& degrees, bool& mirrored);

// RMS distance between the moving tree's nodes under two maps, over the
// bounding-box diagonal of the first map's moved tree (0 when it is 0).
double placements_apart(const PointSet& moving, const NEWMAT::Matrix& a, const NEWMAT::Matrix& b);

// The winner's twins: the moved tree turned 180 degrees about each of its
// principal axes through its centroid, and, with mirror, reflected across
// each of its principal planes; then the winner. Nothing for fewer than 2
// finite nodes. run takes the axis solver's messages.
void twin_starts(const PointSet& moving, const NEWMAT::Matrix& winner, bool mirror, RunContext& run,
                 std::vector<NEWMAT::Matrix>& twins);

// One placement the search weighed.
struct WeighedPlacement {
    NEWMAT::Matrix matrix = NEWMAT::Matrix(4, 4);
    double score = 0; // the verdict's agreement
    std::string name;
};

// A second placement as good as the winner.
struct Ambiguity {
    bool ambiguous = false;
    std::string other;                            // its name
    NEWMAT::Matrix matrix = NEWMAT::Matrix(4, 4); // its transform, moving -> fixed (when ambiguous)
    double turn_deg = 0;
    bool mirrored = false;
    double score = 0;
};

// The best-scoring placement of `others` that is as good as the winner by
// the constants above, its score within kAmbiguousShare of the winner's
// either way (ties keep the earlier).
// Inputs:  moving  the moving tree; winner; others  (the winner among them is
//          skipped, being no second placement)
// Outputs: ambiguity  replaced
void find_ambiguity(const PointSet& moving, const WeighedPlacement& winner, const std::vector<WeighedPlacement>& others,
                    Ambiguity& ambiguity);

} // namespace morph

#endif
