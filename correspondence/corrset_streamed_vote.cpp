#include "correspondence/corrset_streamed_vote.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_context_scores.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_first_ranks.h"
#include "correspondence/corrset_pruned_vote.h"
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

// Rows of A's contexts built at once, per thread: each block of rows packs
// every context of B again for the scoring kernel, so a block must be large
// for that to cost little beside its scores; at most a quarter of B's
// contexts' size in all, so that the block stays small beside them.
constexpr size_t kBlockRowsPerThread = 512;
constexpr size_t kMinBlockRowsPerThread = 64;
constexpr double kBlockShareOfB = 0.25;
// Bytes per point of the ranks, sketches, bounds and vote lists of the three
// comparisons (about 1.2 KB measured; rounded up).
constexpr double kBytesPerPoint = 2048;

size_t block_rows(size_t nA, size_t nB, int n_threads)
{
    const size_t threads = static_cast<size_t>(thread_count(n_threads));
    const double row_bytes = static_cast<double>(nA + nB) * sizeof(double);
    const size_t fits = static_cast<size_t>(kBlockShareOfB * value_matrix_bytes(nB, nB) / row_bytes);
    const size_t rows = std::max(kMinBlockRowsPerThread * threads, std::min(kBlockRowsPerThread * threads, fits));
    return std::min(nA, rows);
}

// Calls body(i0, rows) for each block of A's sorted contexts, in row order;
// a cancel request ends it at the next block.
template <typename Body>
void for_context_blocks(const PointSet& A, size_t nB, int threads, const std::atomic<bool>* cancel, Body body)
{
    const size_t nA = A.size(), bw = block_rows(nA, nB, threads);
    ValueMatrix rows;
    for (size_t i0 = 0; i0 < nA; i0 += bw) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const size_t i1 = std::min(nA, i0 + bw);
        rows.resize(i1 - i0);
        parallel_for(threads, i1 - i0, nA * kSortStepsPerValue, [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; r++) euclidean_context(A, i0 + r, rows[r]);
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
    std::vector<double> sketch_A;
    VoteBounds bounds;
    // col_near[j * kSeedPairs + c]: a row that bounds column j, with its score.
    std::vector<size_t> col_near;
    std::vector<double> col_scores;
    // Slots j * kSeedPairs + c of each row, rows' slots from row_slot_start[i].
    std::vector<size_t> row_slot_start, row_slots;
};

// Score of one pair, summed in rank order as seed_scores sums it.
double pair_score(const double* ra, const double* b, size_t n)
{
    double s = 0;
    for (size_t k = 0; k < n; k++) {
        const double d = ra[k] - b[k];
        s += d * d;
    }
    return s;
}

// The seeds and the column rows of a pruned comparison, from the sketches.
void choose_seeds(const std::vector<double>& sketch_B, const std::vector<double>& segments_B, size_t nA, size_t nB,
                  int threads, ResampledVoter& v)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> segments_A = by_segment(v.sketch_A, nA);
    v.bounds.row_best.assign(nA * kRanks, inf);
    v.bounds.row_seed.assign(nA * kSeedPairs, 0);
    v.bounds.col_bound.assign(nB, inf);
    v.col_near.assign(nB * kSeedPairs, 0);
    v.col_scores.assign(nB * kSeedPairs, inf);
    parallel_for(threads, nA, nB * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> dist;
        for (size_t i = begin; i < end; i++)
            nearest_sketches(&v.sketch_A[i * kSketchSegments], segments_B, nB, dist,
                             &v.bounds.row_seed[i * kSeedPairs]);
    });
    parallel_for(threads, nB, nA * kSketchSegments, [&](size_t begin, size_t end) {
        std::vector<double> dist;
        for (size_t j = begin; j < end; j++)
            nearest_sketches(&sketch_B[j * kSketchSegments], segments_A, nA, dist, &v.col_near[j * kSeedPairs]);
    });
    v.row_slot_start.assign(nA + 1, 0);
    for (size_t row : v.col_near) v.row_slot_start[row + 1]++;
    for (size_t i = 0; i < nA; i++) v.row_slot_start[i + 1] += v.row_slot_start[i];
    v.row_slots.assign(v.col_near.size(), 0);
    std::vector<size_t> fill(v.row_slot_start.begin(), v.row_slot_start.end() - 1);
    for (size_t s = 0; s < v.col_near.size(); s++) v.row_slots[fill[v.col_near[s]]++] = s;
}

// Pass 2's ranks of one block of a comparison's scores.
void rank_block(const ValueMatrix& sim, size_t i0, size_t nB, int threads, VoterRanks& ranks)
{
    parallel_for(threads, sim.size(), nB, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; r++) first_ranks(sim[r].data(), nB, kRanks, &ranks.rows[(i0 + r) * kRanks]);
    });
    parallel_for(threads, nB, sim.size(), [&](size_t begin, size_t end) {
        for (size_t r = 0; r < sim.size(); r++)
            offer_column_row(sim[r].data() + begin, i0 + r, begin, end, ranks.columns);
    });
}

// Each row's unique top-voted column, or -1, from the voting ranks: the
// votes are small whole numbers, so their sums do not depend on the order.
void decide_matches(const std::vector<VoterRanks>& all_ranks, size_t nA, size_t nB, int threads,
                    std::vector<int>& match)
{
    std::vector<std::vector<int>> column_ranks;
    std::vector<size_t> start(nA + 1, 0);
    for (const VoterRanks& ranks : all_ranks) {
        column_ranks.emplace_back(nB * kRanks);
        finish_column_ranks(ranks.columns, 0, nB, column_ranks.back().data());
        for (int row : column_ranks.back()) start[static_cast<size_t>(row) + 1]++;
    }
    for (size_t i = 0; i < nA; i++) start[i + 1] += start[i];
    // Column votes by row: (column, vote).
    std::vector<std::pair<size_t, int>> by_row(start[nA]);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (const std::vector<int>& cols : column_ranks)
        for (size_t j = 0; j < nB; j++)
            for (size_t t = 0; t < kRanks; t++)
                by_row[fill[static_cast<size_t>(cols[j * kRanks + t])]++] = {j, kVoteRanks - static_cast<int>(t)};

    match.assign(nA, -1);
    parallel_for(threads, nA, kRanks * all_ranks.size() * 4, [&](size_t begin, size_t end) {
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

} // namespace

void streamed_initial_match(const PointSet& A, const PointSet& B, const ContextVoters& voters, int threads,
                            std::vector<int>& match, const std::atomic<bool>* cancel)
{
    const size_t nA = A.size(), nB = B.size();
    ValueMatrix context_B;
    euclidean_contexts(B, threads, context_B);

    ResampledVoter resampled[2];
    resampled[0].on = voters.nn;
    resampled[1].on = voters.linear;
    for (int v = 0; v < 2; v++)
        if (resampled[v].on) {
            resampled[v].rs = resampling(nA, nB, v == 1);
            resampled[v].sketch_A.assign(nA * kSketchSegments, 0.0);
        }

    // Pass 1: the largest distance (the histogram's range), whether every
    // value is finite (pruning is safe only then), and the sketches.
    double c = 0;
    for (const auto& row : context_B)
        for (double x : row)
            if (x > c) c = x;
    bool finite = all_values_finite(context_B);
    for_context_blocks(A, nB, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
        std::vector<double> row_max(rows.size(), 0.0);
        std::vector<char> row_finite(rows.size(), 1);
        parallel_for(threads, rows.size(), nB * 2, [&](size_t begin, size_t end) {
            std::vector<double> ra(nB);
            for (size_t r = begin; r < end; r++) {
                for (double x : rows[r]) {
                    if (x > row_max[r]) row_max[r] = x;
                    if (!std::isfinite(x)) row_finite[r] = 0;
                }
                for (ResampledVoter& v : resampled) {
                    if (!v.on) continue;
                    resample_curve(v.rs, rows[r].data(), 0, nB, ra.data());
                    sketch_curve(ra.data(), nB, &v.sketch_A[(i0 + r) * kSketchSegments]);
                }
            }
        });
        for (size_t r = 0; r < rows.size(); r++) {
            if (row_max[r] > c) c = row_max[r];
            if (row_finite[r] == 0) finite = false;
        }
    });

    // Pass 2: the exact scores that bound rows and columns.
    const bool pruned = finite && nA >= kSeedPairs && nB >= kSeedPairs;
    if (pruned && (resampled[0].on || resampled[1].on)) {
        std::vector<double> sketch_B(nB * kSketchSegments);
        parallel_for(threads, nB, nB, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; j++) sketch_curve(context_B[j].data(), nB, &sketch_B[j * kSketchSegments]);
        });
        const std::vector<double> segments_B = by_segment(sketch_B, nB);
        for (ResampledVoter& v : resampled)
            if (v.on) choose_seeds(sketch_B, segments_B, nA, nB, threads, v);
        for_context_blocks(A, nB, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
            parallel_for(threads, rows.size(), 2 * kSeedPairs * nB, [&](size_t begin, size_t end) {
                std::vector<double> ra(nB);
                for (size_t r = begin; r < end; r++) {
                    const size_t i = i0 + r;
                    for (ResampledVoter& v : resampled) {
                        if (!v.on) continue;
                        resample_curve(v.rs, rows[r].data(), 0, nB, ra.data());
                        const size_t* seed = &v.bounds.row_seed[i * kSeedPairs];
                        const double* curves_a[kSeedPairs];
                        const double* curves_b[kSeedPairs];
                        for (size_t s = 0; s < kSeedPairs; s++) {
                            curves_a[s] = ra.data();
                            curves_b[s] = context_B[seed[s]].data();
                        }
                        double score[kSeedPairs];
                        seed_scores(curves_a, curves_b, nB, score);
                        for (size_t s = 0; s < kSeedPairs; s++) offer_bound(score[s], &v.bounds.row_best[i * kRanks]);
                        for (size_t e = v.row_slot_start[i]; e < v.row_slot_start[i + 1]; e++) {
                            const size_t slot = v.row_slots[e];
                            v.col_scores[slot] = pair_score(ra.data(), context_B[slot / kSeedPairs].data(), nB);
                        }
                    }
                }
            });
        });
        for (ResampledVoter& v : resampled) {
            if (!v.on) continue;
            for (size_t j = 0; j < nB; j++) {
                double best[kRanks];
                std::fill(best, best + kRanks, std::numeric_limits<double>::infinity());
                for (size_t s = 0; s < kSeedPairs; s++) offer_bound(v.col_scores[j * kSeedPairs + s], best);
                v.bounds.col_bound[j] = best[kRanks - 1];
            }
            std::vector<size_t>().swap(v.col_near);
            std::vector<double>().swap(v.col_scores);
            std::vector<size_t>().swap(v.row_slots);
            std::vector<size_t>().swap(v.row_slot_start);
        }
    }
    for (ResampledVoter& v : resampled) std::vector<double>().swap(v.sketch_A);

    // Pass 3: every block's scores, ranked as they come, in the voters' order.
    const size_t nb = static_cast<size_t>(voters.histogram ? voters.n_bin : 0);
    const double w = voters.histogram ? c / voters.n_bin : 0;
    std::vector<int> count_B(nB * nb, 0);
    if (voters.histogram)
        parallel_for(threads, nB, nB, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; j++) histogram_counts(context_B[j], w, voters.n_bin, &count_B[j * nb]);
        });
    const bool on[3] = {voters.nn, voters.linear, voters.histogram};
    std::vector<VoterRanks> ranks;
    int rank_of[3] = {-1, -1, -1};
    for (int v = 0; v < 3; v++) {
        if (!on[v]) continue;
        rank_of[v] = static_cast<int>(ranks.size());
        ranks.emplace_back();
        ranks.back().rows.assign(nA * kRanks, 0);
        start_column_ranks(nB, kRanks, ranks.back().columns);
    }
    ValueMatrix sim;
    std::vector<int> count_A;
    for_context_blocks(A, nB, threads, cancel, [&](size_t i0, const ValueMatrix& rows) {
        sim.resize(rows.size());
        for (auto& row : sim) row.resize(nB);
        for (int v = 0; v < 3; v++) {
            if (!on[v]) continue;
            if (v < 2) {
                ResampledVoter& rv = resampled[v];
                score_context_rows(rows, rv.rs, i0, context_B, pruned ? &rv.bounds : nullptr, threads, sim);
            } else {
                count_A.assign(rows.size() * nb, 0);
                parallel_for(threads, rows.size(), nB * nb, [&](size_t begin, size_t end) {
                    for (size_t r = begin; r < end; r++) {
                        histogram_counts(rows[r], w, voters.n_bin, &count_A[r * nb]);
                        for (size_t j = 0; j < nB; j++)
                            sim[r][j] = histogram_score(&count_A[r * nb], &count_B[j * nb], nb);
                    }
                });
            }
            rank_block(sim, i0, nB, threads, ranks[static_cast<size_t>(rank_of[v])]);
        }
    });
    ValueMatrix().swap(context_B);
    ValueMatrix().swap(sim);
    decide_matches(ranks, nA, nB, threads, match);
}

double streamed_match_peak_bytes(size_t nA, size_t nB, int threads)
{
    const size_t bw = block_rows(nA, nB, threads);
    return value_matrix_bytes(nB, nB) + value_matrix_bytes(bw, nA) + value_matrix_bytes(bw, nB) +
           kBytesPerPoint * static_cast<double>(nA + nB);
}

} // namespace morph
