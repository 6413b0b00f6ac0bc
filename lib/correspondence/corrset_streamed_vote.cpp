#include "correspondence/corrset_streamed_vote.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_first_ranks.h"
#include "correspondence/corrset_pruned_vote.h"
#include "correspondence/corrset_sketch.h"
#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace morph
{

namespace
{

// Rows of A's contexts built at once, per thread: each block of rows meets
// every context of B again (rebuilt from its order, and its values where a
// pair is not cut), so a block must be large for that to cost little beside
// its scores; at most a quarter of the size of B's contexts as doubles in
// all, so that the block stays small beside B's orders.
constexpr size_t kBlockRowsPerThread = 512;
constexpr size_t kMinBlockRowsPerThread = 64;
constexpr double kBlockShareOfB = 0.25;
// B's contexts rebuilt at once: a share of its orders' size, in whole panels.
constexpr double kTileShareOfB = 0.25;
// B's contexts are held as doubles up to this size (about 5,800 points),
// where they cost less time than their rebuilding and their memory is small
// beside that of the larger runs.
constexpr double kWholeContextsBytes = 256.0 * 1024 * 1024;
// Bytes per point of the ranks, sketches, bounds and vote lists of the three
// comparisons (about 1.2 KB measured; rounded up).
constexpr double kBytesPerPoint = 2048;

size_t block_rows(size_t n_a, size_t n_b, int n_threads)
{
    const size_t threads = static_cast<size_t>(thread_count(n_threads));
    const double row_bytes = static_cast<double>(n_a + n_b) * sizeof(double);
    const size_t fits = static_cast<size_t>(kBlockShareOfB * value_matrix_bytes(n_b, n_b) / row_bytes);
    const size_t rows = std::max(kMinBlockRowsPerThread * threads, std::min(kBlockRowsPerThread * threads, fits));
    return std::min(n_a, rows);
}

// B's contexts as the passes read them: held whole, or as orders rebuilt
// `width` contexts at a time.
struct HeldContexts {
    bool whole = true;
    size_t width = 0;
    ValueMatrix contexts;
    ContextOrders orders;
};

bool holds_whole(size_t n_b, size_t asked)
{
    return asked == 0 && value_matrix_bytes(n_b, n_b) <= kWholeContextsBytes;
}

size_t tile_columns(size_t n_b, size_t asked)
{
    if (asked > 0) return asked;
    if (holds_whole(n_b, asked)) return n_b;
    const double fits = kTileShareOfB * context_orders_bytes(n_b) / value_matrix_bytes(1, n_b);
    const size_t panels = std::max<size_t>(1, static_cast<size_t>(fits / static_cast<double>(kContextPanel)));
    return panels * kContextPanel;
}

// Calls body(c0, c1, tile) for each tile of B's contexts, in column order:
// tile holds contexts c0 .. c1-1 (rebuilt from their orders, the others
// empty), or all when they are held whole. A cancel request ends it at the
// next tile.
template <typename Body>
void for_context_tiles(const HeldContexts& held, int threads, const std::atomic<bool>* cancel, Body body)
{
    if (held.whole) {
        body(size_t{0}, held.contexts.size(), held.contexts);
        return;
    }
    const size_t n_b = held.orders.n, width = held.width;
    ValueMatrix tile(n_b);
    size_t previous = 0;
    for (size_t c0 = 0; c0 < n_b; c0 += width) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const size_t c1 = std::min(n_b, c0 + width);
        // The last tile's buffers serve this one.
        for (size_t t = 0; t < c0 - previous; t++) {
            if (t < c1 - c0)
                tile[c0 + t].swap(tile[previous + t]);
            else
                std::vector<double>().swap(tile[previous + t]);
        }
        parallel_for(threads, c1 - c0, n_b, [&](size_t begin, size_t end) {
            for (size_t j = c0 + begin; j < c0 + end; j++) context_from_order(held.orders, j, tile[j]);
        });
        body(c0, c1, static_cast<const ValueMatrix&>(tile));
        previous = c0;
    }
}

// Calls body(i0, rows) for each block of A's sorted contexts, in row order;
// a cancel request ends it at the next block.
template <typename Body>
void for_context_blocks(const PointSet& points_a, size_t n_b, int threads, const std::atomic<bool>* cancel, Body body)
{
    const size_t n_a = points_a.size(), bw = block_rows(n_a, n_b, threads);
    ValueMatrix rows;
    for (size_t i0 = 0; i0 < n_a; i0 += bw) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const size_t i1 = std::min(n_a, i0 + bw);
        rows.resize(i1 - i0);
        parallel_for(threads, i1 - i0, n_a * kSortStepsPerValue, [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; r++) euclidean_context(points_a, i0 + r, rows[r]);
        });
        body(i0, rows);
    }
}

// The voting ranks of one comparison: rows[i * kRanks + t] is the column at
// rank t of row i; the columns' ranks are gathered row by row.
struct VoterRanks {
    std::vector<int> rows;
    ColumnRanks columns;
};

// A resampled comparison and what prunes its scores, as the pruned voting
// of corrset_pruned_vote bounds them: each row is bounded by its seeds'
// exact scores, each column by the exact scores of the rows whose sketches
// are nearest to it.
struct ResampledVoter {
    bool on = false;
    Resampling rs;
    std::vector<double> sketch_a;
    VoteBounds bounds;
    // row_seed[i * kSeedPairs + c]: a column scored up front for row i;
    // seed_best: the best of those scores, until they fix the bounds.
    std::vector<size_t> row_seed;
    std::vector<double> seed_best;
    // col_near[j * kSeedPairs + c]: a row that bounds column j, with its score.
    std::vector<size_t> col_near;
    std::vector<double> col_scores;
    // Slots j * kSeedPairs + c of each row, rows' slots from row_slot_start[i].
    std::vector<size_t> row_slot_start, row_slots;
};

// Score of one pair, summed in rank order as seed_scores sums it, with a's
// curve resampled term by term as resample_curve forms it.
double pair_score(const Resampling& rs, const double* a, const double* b, size_t n)
{
    double s = 0;
    if (!rs.linear) {
        for (size_t k = 0; k < n; k++) {
            const double d = a[rs.lo[k]] - b[k];
            s += d * d;
        }
        return s;
    }
    for (size_t k = 0; k < n; k++) {
        const double d = (1 - rs.t[k]) * a[rs.lo[k]] + rs.t[k] * a[rs.hi[k]] - b[k];
        s += d * d;
    }
    return s;
}

// The seeds and the column rows of a pruned comparison, from the sketches.
void choose_seeds(const std::vector<double>& sketch_b, const std::vector<double>& segments_b, size_t n_a, size_t n_b,
                  int threads, ResampledVoter& v)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> segments_a = by_segment(v.sketch_a, n_a);
    v.seed_best.assign(n_a * kRanks, inf);
    v.row_seed.assign(n_a * kSeedPairs, 0);
    v.bounds.col_bound.assign(n_b, inf);
    v.col_near.assign(n_b * kSeedPairs, 0);
    v.col_scores.assign(n_b * kSeedPairs, inf);
    parallel_for(threads, n_a, n_b * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> dist;
        for (size_t i = begin; i < end; i++)
            nearest_sketches(&v.sketch_a[i * kSketchSegments], segments_b, n_b, dist, &v.row_seed[i * kSeedPairs]);
    });
    parallel_for(threads, n_b, n_a * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> dist;
        for (size_t j = begin; j < end; j++)
            nearest_sketches(&sketch_b[j * kSketchSegments], segments_a, n_a, dist, &v.col_near[j * kSeedPairs]);
    });
    v.row_slot_start.assign(n_a + 1, 0);
    for (size_t row : v.col_near) v.row_slot_start[row + 1]++;
    for (size_t i = 0; i < n_a; i++) v.row_slot_start[i + 1] += v.row_slot_start[i];
    v.row_slots.assign(v.col_near.size(), 0);
    std::vector<size_t> fill(v.row_slot_start.begin(), v.row_slot_start.end() - 1);
    for (size_t s = 0; s < v.col_near.size(); s++) v.row_slots[fill[v.col_near[s]]++] = s;
}

// Pass 2's ranks of one block of a comparison's scores.
void rank_block(const ValueMatrix& sim, size_t i0, size_t n_b, int threads, VoterRanks& ranks)
{
    parallel_for(threads, sim.size(), n_b, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; r++) first_ranks(sim[r].data(), n_b, kRanks, &ranks.rows[(i0 + r) * kRanks]);
    });
    parallel_for(threads, n_b, sim.size(), [&](size_t begin, size_t end) {
        for (size_t r = 0; r < sim.size(); r++)
            offer_column_row(sim[r].data() + begin, i0 + r, begin, end, ranks.columns);
    });
}

// rank_block for one tile of columns c0 .. c1-1 (sim[r][j - c0]): the rows'
// values go on into their streamed ranks, finished once every tile is in.
void rank_tile(const ValueMatrix& sim, size_t i0, size_t c0, size_t c1, int threads, ColumnRanks& row_ranks,
               VoterRanks& ranks)
{
    parallel_for(threads, sim.size(), c1 - c0, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; r++) offer_line_run(sim[r].data(), c0, c1, r, row_ranks);
    });
    parallel_for(threads, c1 - c0, sim.size(), [&](size_t begin, size_t end) {
        for (size_t r = 0; r < sim.size(); r++)
            offer_column_row(sim[r].data() + begin, i0 + r, c0 + begin, c0 + end, ranks.columns);
    });
}

// Each row's unique top-voted column, or -1, from the voting ranks: the
// votes are small whole numbers, so their sums do not depend on the order.
void decide_matches(const std::vector<VoterRanks>& all_ranks, size_t n_a, size_t n_b, int threads,
                    std::vector<int>& match)
{
    std::vector<std::vector<int>> column_ranks;
    std::vector<size_t> start(n_a + 1, 0);
    for (const VoterRanks& ranks : all_ranks) {
        column_ranks.emplace_back(n_b * kRanks);
        finish_column_ranks(ranks.columns, 0, n_b, column_ranks.back().data());
        for (int row : column_ranks.back()) start[static_cast<size_t>(row) + 1]++;
    }
    for (size_t i = 0; i < n_a; i++) start[i + 1] += start[i];
    // Column votes by row: (column, vote).
    std::vector<std::pair<size_t, int>> by_row(start[n_a]);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (const std::vector<int>& cols : column_ranks)
        for (size_t j = 0; j < n_b; j++)
            for (size_t t = 0; t < kRanks; t++)
                by_row[fill[static_cast<size_t>(cols[j * kRanks + t])]++] = {j, kVoteRanks - static_cast<int>(t)};

    match.assign(n_a, -1);
    parallel_for(threads, n_a, kRanks * all_ranks.size() * 4, [&](size_t begin, size_t end) {
        std::vector<std::pair<size_t, int>> votes;
        for (size_t i = begin; i < end; i++) {
            votes.assign(by_row.begin() + static_cast<std::ptrdiff_t>(start[i]),
                         by_row.begin() + static_cast<std::ptrdiff_t>(start[i + 1]));
            for (const VoterRanks& ranks : all_ranks)
                for (size_t t = 0; t < kRanks; t++)
                    votes.emplace_back(static_cast<size_t>(ranks.rows[i * kRanks + t]),
                                       kVoteRanks - static_cast<int>(t));
            std::sort(votes.begin(), votes.end());
            int best = 0, n_best = 0, best_column = -1;
            for (size_t e = 0; e < votes.size();) {
                int total = 0;
                size_t f = e;
                for (; f < votes.size() && votes[f].first == votes[e].first; f++) total += votes[f].second;
                if (total > best) {
                    best = total;
                    n_best = 1;
                    best_column = static_cast<int>(votes[e].first);
                } else if (total == best) {
                    n_best++;
                }
                e = f;
            }
            // Every other column holds no vote, so a unique top among the voted is the row's.
            if (n_best == 1) match[i] = best_column;
        }
    });
}

// What the contexts' values are: the largest (the histogram's range),
// whether every one is finite (pruning is safe only then) and none below 0
// (the sketch bounds are).
struct ContextRange {
    double c = 0;
    bool finite = true, nonnegative = true;
};

// The resampled voters' sampling and A's sketch rows.
void start_resampled(const ContextVoters& voters, size_t n_a, size_t n_b, ResampledVoter (&resampled)[2])
{
    resampled[0].on = voters.nn;
    resampled[1].on = voters.linear;
    for (int v = 0; v < 2; v++)
        if (resampled[v].on) {
            resampled[v].rs = resampling(n_a, n_b, v == 1);
            resampled[v].sketch_a.assign(n_a * kSketchSegments, 0.0);
        }
}

// B's contexts, held as the passes read them, their range and B's sketches.
void scan_held_contexts(const PointSet& points_b, int threads, bool any_resampled, HeldContexts& held,
                        std::vector<double>& sketch_b, ContextRange& range)
{
    const size_t n_b = points_b.size();
    // B's contexts; on the way, the largest distance (the histogram's
    // range), whether every value is finite (pruning is safe only then) and
    // none below 0 (the sketch bounds are), and B's sketches.
    if (held.whole)
        held.contexts.assign(n_b, std::vector<double>());
    else
        start_context_orders(points_b, held.orders);
    sketch_b.assign(any_resampled ? n_b * kSketchSegments : 0, 0.0);
    std::vector<double> col_max(n_b, 0.0);
    std::vector<char> col_finite(n_b, 1), col_nonnegative(n_b, 1);
    parallel_for(threads, n_b, n_b * kSortStepsPerValue, [&](size_t begin, size_t end) {
        std::vector<double> scratch;
        for (size_t j = begin; j < end; j++) {
            std::vector<double>& context = held.whole ? held.contexts[j] : scratch;
            if (held.whole)
                euclidean_context(points_b, j, context);
            else
                sorted_context_order(points_b, j, held.orders, context);
            for (double x : context) {
                if (x > col_max[j]) col_max[j] = x;
                if (!std::isfinite(x)) col_finite[j] = 0;
                if (!(x >= 0)) col_nonnegative[j] = 0;
            }
            if (any_resampled) sketch_curve(context.data(), n_b, &sketch_b[j * kSketchSegments]);
        }
    });
    for (size_t j = 0; j < n_b; j++) {
        if (col_max[j] > range.c) range.c = col_max[j];
        if (col_finite[j] == 0) range.finite = false;
        if (col_nonnegative[j] == 0) range.nonnegative = false;
    }
    std::vector<double>().swap(col_max);
}

// Pass 1: the range of A's contexts too, and A's sketches.
void scan_streamed_contexts(const PointSet& points_a, size_t n_b, int threads, const std::atomic<bool>* cancel,
                            ResampledVoter (&resampled)[2], ContextRange& range)
{
    // Pass 1: the same of A, and A's sketches.
    for_context_blocks(points_a, n_b, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
        std::vector<double> row_max(rows.size(), 0.0);
        std::vector<char> row_finite(rows.size(), 1), row_nonnegative(rows.size(), 1);
        parallel_for(threads, rows.size(), n_b * 2, [&](size_t begin, size_t end) {
            std::vector<double> ra(n_b);
            for (size_t r = begin; r < end; r++) {
                for (double x : rows[r]) {
                    if (x > row_max[r]) row_max[r] = x;
                    if (!std::isfinite(x)) row_finite[r] = 0;
                    if (!(x >= 0)) row_nonnegative[r] = 0;
                }
                for (ResampledVoter& v : resampled) {
                    if (!v.on) continue;
                    resample_curve(v.rs, rows[r].data(), 0, n_b, ra.data());
                    sketch_curve(ra.data(), n_b, &v.sketch_a[(i0 + r) * kSketchSegments]);
                }
            }
        });
        for (size_t r = 0; r < rows.size(); r++) {
            if (row_max[r] > range.c) range.c = row_max[r];
            if (row_finite[r] == 0) range.finite = false;
            if (row_nonnegative[r] == 0) range.nonnegative = false;
        }
    });
}

// Pass 2: the exact scores that bound rows and columns (only when pruned and
// a resampled voter is on).
void bound_scores(const PointSet& points_a, size_t n_b, const HeldContexts& held, const std::vector<double>& sketch_b,
                  const ContextRange& range, int threads, const std::atomic<bool>* cancel,
                  ResampledVoter (&resampled)[2])
{
    const size_t n_a = points_a.size();
    const bool any_resampled = resampled[0].on || resampled[1].on;
    // Pass 2: the exact scores that bound rows and columns, each block of A
    // against each tile of B.
    if (any_resampled) {
        const std::vector<double> segments_b = by_segment(sketch_b, n_b);
        for (ResampledVoter& v : resampled)
            if (v.on) choose_seeds(sketch_b, segments_b, n_a, n_b, threads, v);
        for_context_blocks(points_a, n_b, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
            for_context_tiles(held, threads, cancel, [&](size_t c0, size_t c1, const ValueMatrix& tile) {
                parallel_for(threads, rows.size(), 2 * kSeedPairs * n_b, [&](size_t begin, size_t end) {
                    for (size_t r = begin; r < end; r++) {
                        const size_t i = i0 + r;
                        for (ResampledVoter& v : resampled) {
                            if (!v.on) continue;
                            const size_t* seed = &v.row_seed[i * kSeedPairs];
                            for (size_t s = 0; s < kSeedPairs; s++)
                                if (seed[s] >= c0 && seed[s] < c1)
                                    offer_bound(pair_score(v.rs, rows[r].data(), tile[seed[s]].data(), n_b),
                                                &v.seed_best[i * kRanks]);
                            for (size_t e = v.row_slot_start[i]; e < v.row_slot_start[i + 1]; e++) {
                                const size_t slot = v.row_slots[e], j = slot / kSeedPairs;
                                if (j >= c0 && j < c1)
                                    v.col_scores[slot] = pair_score(v.rs, rows[r].data(), tile[j].data(), n_b);
                            }
                        }
                    }
                });
            });
        });
        for (ResampledVoter& v : resampled) {
            if (!v.on) continue;
            for (size_t j = 0; j < n_b; j++) {
                double best[kRanks];
                std::fill(best, best + kRanks, std::numeric_limits<double>::infinity());
                for (size_t s = 0; s < kSeedPairs; s++) offer_bound(v.col_scores[j * kSeedPairs + s], best);
                v.bounds.col_bound[j] = best[kRanks - 1];
            }
            fix_seed_bounds(v.seed_best, v.bounds);
            std::vector<double>().swap(v.seed_best);
            std::vector<size_t>().swap(v.row_seed);
            std::vector<size_t>().swap(v.col_near);
            std::vector<double>().swap(v.col_scores);
            std::vector<size_t>().swap(v.row_slots);
            std::vector<size_t>().swap(v.row_slot_start);
            // B's sketches go on to bound the scores from below.
            if (range.nonnegative) v.bounds.col_sketches = &sketch_b;
        }
    }
}

// Pass 3: every block's scores against every tile, ranked as they come.
void rank_scores(const PointSet& points_a, size_t n_b, const ContextVoters& voters, HeldContexts& held,
                 ResampledVoter (&resampled)[2], const ContextRange& range, bool pruned, int threads,
                 const std::atomic<bool>* cancel, std::vector<VoterRanks>& ranks)
{
    const size_t n_a = points_a.size();
    const size_t nb = static_cast<size_t>(voters.histogram ? voters.n_bin : 0);
    const double w = voters.histogram ? range.c / voters.n_bin : 0;
    std::vector<int> count_b;
    if (voters.histogram) {
        count_b.assign(nb * n_b, 0);
        for_context_tiles(held, threads, cancel, [&](size_t c0, size_t c1, const ValueMatrix& tile) {
            parallel_for(threads, c1 - c0, n_b, [&](size_t begin, size_t end) {
                std::vector<int> one(nb);
                for (size_t j = c0 + begin; j < c0 + end; j++) {
                    std::fill(one.begin(), one.end(), 0);
                    histogram_counts(tile[j], w, voters.n_bin, one.data());
                    for (size_t b = 0; b < nb; b++) count_b[b * n_b + j] = one[b];
                }
            });
        });
    }
    const bool on[3] = {voters.nn, voters.linear, voters.histogram};
    int rank_of[3] = {-1, -1, -1};
    for (int v = 0; v < 3; v++) {
        if (!on[v]) continue;
        rank_of[v] = static_cast<int>(ranks.size());
        ranks.emplace_back();
        ranks.back().rows.assign(n_a * kRanks, 0);
        start_column_ranks(n_b, kRanks, ranks.back().columns);
    }
    // One tile covers B when it is small (then the rows are ranked whole, as
    // first_ranks needs more than 2 * kRanks values to be streamed).
    const bool one_tile = held.width >= n_b;
    ValueMatrix sim;
    std::vector<int> count_a, count_tile;
    std::vector<ColumnRanks> row_ranks(ranks.size());
    for_context_blocks(points_a, n_b, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
        if (voters.histogram) {
            count_a.assign(rows.size() * nb, 0);
            parallel_for(threads, rows.size(), n_b, [&](size_t begin, size_t end) {
                for (size_t r = begin; r < end; r++) histogram_counts(rows[r], w, voters.n_bin, &count_a[r * nb]);
            });
        }
        for (ColumnRanks& state : row_ranks) start_column_ranks(rows.size(), kRanks, state);
        for_context_tiles(held, threads, cancel, [&](size_t c0, size_t c1, const ValueMatrix& tile) {
            sim.resize(rows.size());
            for (auto& row : sim) row.resize(c1 - c0);
            if (voters.histogram) {
                count_tile.resize(nb * (c1 - c0));
                for (size_t b = 0; b < nb; b++)
                    std::copy(count_b.begin() + static_cast<std::ptrdiff_t>(b * n_b + c0),
                              count_b.begin() + static_cast<std::ptrdiff_t>(b * n_b + c1),
                              count_tile.begin() + static_cast<std::ptrdiff_t>(b * (c1 - c0)));
            }
            for (int v = 0; v < 3; v++) {
                if (!on[v]) continue;
                if (v < 2) {
                    ResampledVoter& rv = resampled[v];
                    score_context_columns(rows, rv.rs, i0, tile, c0, c1, &rv.sketch_a[i0 * kSketchSegments],
                                          pruned ? &rv.bounds : nullptr, threads, sim);
                } else {
                    parallel_for(threads, rows.size(), (c1 - c0) * nb, [&](size_t begin, size_t end) {
                        for (size_t r = begin; r < end; r++)
                            histogram_scores(&count_a[r * nb], count_tile, c1 - c0, nb, n_a, n_b, sim[r].data());
                    });
                }
                const size_t at = static_cast<size_t>(rank_of[v]);
                if (one_tile) {
                    rank_block(sim, i0, n_b, threads, ranks[at]);
                } else {
                    rank_tile(sim, i0, c0, c1, threads, row_ranks[at], ranks[at]);
                }
            }
        });
        if (!one_tile)
            for (size_t t = 0; t < ranks.size(); t++)
                finish_column_ranks(row_ranks[t], 0, rows.size(), &ranks[t].rows[i0 * kRanks]);
    });
    ValueMatrix().swap(sim);
}

} // namespace

void streamed_initial_match(const PointSet& points_a, const PointSet& points_b, const ContextVoters& voters,
                            int threads, std::vector<int>& match, const std::atomic<bool>* cancel, size_t tile_width)
{
    const size_t n_a = points_a.size(), n_b = points_b.size();
    HeldContexts held;
    held.whole = holds_whole(n_b, tile_width);
    held.width = tile_columns(n_b, tile_width);
    ResampledVoter resampled[2];
    start_resampled(voters, n_a, n_b, resampled);
    const bool any_resampled = voters.nn || voters.linear;
    std::vector<double> sketch_b;
    ContextRange range;
    scan_held_contexts(points_b, threads, any_resampled, held, sketch_b, range);
    scan_streamed_contexts(points_a, n_b, threads, cancel, resampled, range);
    const bool pruned = range.finite && n_a >= kSeedPairs && n_b >= kSeedPairs;
    if (pruned) bound_scores(points_a, n_b, held, sketch_b, range, threads, cancel, resampled);
    // A's sketches stay for the sketch bounds of pass 3.
    std::vector<VoterRanks> ranks;
    rank_scores(points_a, n_b, voters, held, resampled, range, pruned, threads, cancel, ranks);
    ValueMatrix().swap(held.contexts);
    held.orders = ContextOrders();
    std::vector<double>().swap(sketch_b);
    decide_matches(ranks, n_a, n_b, threads, match);
}

double streamed_match_peak_bytes(size_t n_a, size_t n_b, int threads)
{
    const size_t bw = block_rows(n_a, n_b, threads), tw = std::min(n_b, tile_columns(n_b, 0));
    const double held = holds_whole(n_b, 0) ? 0 : context_orders_bytes(n_b);
    return held + value_matrix_bytes(bw, n_a) + value_matrix_bytes(bw, tw) + value_matrix_bytes(tw, n_b) +
           kBytesPerPoint * static_cast<double>(n_a + n_b);
}

} // namespace morph
