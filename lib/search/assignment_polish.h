// Small trees refined and weighed by one-to-one node pairs: each node of the
// tree with fewer nodes paired with a node of its own in the other, so that
// a wrong placement cannot lay several nodes on one, as nearest nodes let it.
#ifndef SEARCH_ASSIGNMENT_POLISH_H
#define SEARCH_ASSIGNMENT_POLISH_H

#include "correspondence/icp_pairing.h"
#include "search/model_ladder.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>

namespace morph
{

// assignment_tries: every try.
constexpr size_t kEveryTry = static_cast<size_t>(-1);

// How many of the search's tries the assigned pairs polish: kEveryTry,
// kSearchSettings.polished_tries, or 0 for trees too large.
size_t assignment_tries(const TreePair& trees);

// One placement's assigned pairs: indices into the trees, and each pair's
// distance in the moving tree's units.
struct AssignedPairs {
    bool made = false; // false: the placement has no cost
    ICPPairs pairs;    // index_a fixed nodes, index_b moving nodes
    std::vector<double> distances;
    double cost = std::numeric_limits<double>::infinity();
};

// Placements met more often than once by one search's polishes (the start
// of each model's polish, a polish's winner polished again, hops that land
// where another try did) are assigned once: keyed by the matrix's exact
// bits, so a hit returns what the assignment would.
constexpr size_t kAssignmentMemoEntries = 8192; // a bound on its memory, far above a search's needs
using AssignmentMemo = std::map<std::array<std::uint64_t, 16>, AssignedPairs>;

// The trees' finite nodes, which of them are paired (those of the tree with
// fewer), the cap and the moving tree's centroid: what every polish of one
// search shares, with the assignments made so far.
struct PairingSets {
    std::vector<size_t> fixed, moving;
    bool moving_rows = true;    // the moving tree's nodes are the rows
    double spacing = 0;         // the cap, in the moving tree's units
    MatchPoint moving_centroid; // of the finite moving nodes
    AssignmentMemo memo;        // grows with each new placement assigned
};

// Inputs:  trees  (assignment_tries above 0: the cap's search is quadratic)
// Outputs: sets
// Returns: false when a tree has no finite node or the moving nodes all
//          coincide (nothing to pair)
bool pairing_sets(const TreePair& trees, PairingSets& sets);

struct AssignedFit {
    NEWMAT::Matrix matrix = NEWMAT::Matrix(4, 4); // moving -> fixed
    double cost = std::numeric_limits<double>::infinity();
    int rounds = 0;
};

// How far a placement leaves the trees apart, pair by assigned pair: each
// pair's distance over the map's mean scale (in the moving tree's units,
// so that shrinking gains nothing) and capped at five node spacings of the
// moving tree (a spacing: the median distance of its nodes to their nearest
// other node; a node without a counterpart costs the same wherever it
// lies); the mean of the capped squares over the squared cap. Lower is
// better; 0 to 1.
// Inputs:  trees; sets  (pairing_sets); matrix  4x4, moving -> fixed
// Returns: the cost (infinite when the map gives none)
double assignment_cost(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& matrix);

// Refines a placement by assigned pairs: the pairs of least capped cost,
// the model refitted to those within the cap (to all while fewer than half
// lie within it), until the pairs repeat or kSearchSettings.assignment_rounds.
// Inputs:  trees; sets  (pairing_sets); start  4x4, finite, moving -> fixed
//          model  the model fitted, and whether it may mirror
// Outputs: fit  the placement of lowest assignment_cost met, the start
//               included
// Returns: false when the start has no cost
bool polish_by_assignment(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start,
                          const ModelChoice& model, AssignedFit& fit);

// polish_by_assignment through widening models: an affine request first
// as a similarity, then affine from that and from the start; the lowest
// cost kept.
bool polish_through_models(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start,
                           const ModelChoice& model, AssignedFit& fit);

// polish_through_models, then again from the result turned by each of
// kSearchSettings.hop_degrees about each axis, the lowest cost kept, while that lowers it.
// Inputs, Outputs, Returns: as polish_through_models
bool polish_with_hops(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start, const ModelChoice& model,
                      AssignedFit& fit);

} // namespace morph

#endif
