// The initial matching from geodesic distance contexts: each point's
// distances along the K-nearest-neighbour graph of its set instead of
// straight lines, so that a tree bent at its joints keeps its contexts.
#ifndef CORRESPONDENCE_EXTRA_GEODESIC_SEED_H
#define CORRESPONDENCE_EXTRA_GEODESIC_SEED_H

#include "correspondence/corrset_streamed_vote.h"
#include "correspondence/match_engine.h"
#include "support/run_context.h"

#include <cstddef>

namespace morph
{

// Neighbours of each point in the geodesic graph: the count the matching
// command has always handed the engine for its geodesic mode.
constexpr int kGeodesicNeighbours = 14;

// Largest set the geodesic contexts take: the shortest paths cost n^3 steps
// (about 10 s at this size on one core) and the matrices about 6 n^2 doubles.
constexpr size_t kGeodesicMaxPoints = 2000;

// Bytes the geodesic matching holds at its peak for sets of nA and nB
// points: both distance matrices, their contexts, one similarity and the votes.
double geodesic_seed_peak_bytes(size_t nA, size_t nB);

// The initial matching of the whole pipeline in geodesic mode: both sets
// normalized, their geodesic distance matrices (B's rescaled to A's mean
// geodesic distance), the sorted rows as contexts, the voters' votes, and
// each point of set 1 matched to its unique top-voted point of set 2.
// Inputs:  set_1, set_2  5 points or more each, K or more each; voters  at
//          least one on; K  neighbours of the graph (2 or more)
// Outputs: initial  the normalized sets, their matrices and the match
// Returns: false, with "ERROR: ..." through the run's sink and the failure
//          recorded, on refused input, a set above kGeodesicMaxPoints, too
//          little memory, or a graph whose parts cannot be joined
bool geodesic_initial_match(const PointSet& set_1, const PointSet& set_2, const ContextVoters& voters, int K,
                            InitialMatch& initial, RunContext& run);

} // namespace morph

#endif
