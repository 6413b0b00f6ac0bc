// The initial matching of Euclidean distance contexts with only one set's
// contexts in memory: the other set's are built a block of rows at a time,
// and of each similarity only the ranks that vote are kept.
#ifndef CORRESPONDENCE_CORRSET_STREAMED_VOTE_H
#define CORRESPONDENCE_CORRSET_STREAMED_VOTE_H

#include "correspondence/corrset_types.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace morph
{

// Which context comparisons vote, as corrset_seed's flags 0, 1 and 2 choose.
struct ContextVoters {
    bool nn = false;
    bool linear = false;
    bool histogram = false;
    int n_bin = 0;
};

// The initial match corrset_seed finds in Euclidean mode from the normalized
// sets, bit for bit: every chosen comparison votes its five best columns of
// each row and rows of each column, and each point of A takes its unique
// top-voted point of B. B's contexts are held whole when small, else as
// orders (which point each rank is) rebuilt a tile of contexts at a time
// (slower, a quarter of the memory); A's are rebuilt block by
// block in three passes (sketches, pruning seeds, scores); the votes are kept
// as ranks.
// Inputs:  points_a, points_b  normalized sets of 5 points or more; voters  at least one on,
//          n_bin > 1 when the histogram votes; threads  the run's thread count
//          cancel  when set, the passes stop at their next block of rows;
//          tile_width  0: by size; else B's contexts are held as orders
//          and rebuilt this many at a time (a multiple of kContextPanel)
// Outputs: match  |A| entries, the partner in B or -1 (not meaningful when
//          cancelled)
void streamed_initial_match(const PointSet& points_a, const PointSet& points_b, const ContextVoters& voters,
                            int threads, std::vector<int>& match, const std::atomic<bool>* cancel = nullptr,
                            size_t tile_width = 0);

// Peak memory of streamed_initial_match on `threads` threads, in bytes,
// beyond its inputs.
double streamed_match_peak_bytes(size_t n_a, size_t n_b, int threads);

} // namespace morph

#endif
