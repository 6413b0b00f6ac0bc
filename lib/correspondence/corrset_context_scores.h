// The resampled-context scores that the context comparisons and the pruned
// voting share: where the A curve is read, the blocked sums of squared
// differences, and the vote bounds that let a pair stop early.
#ifndef CORRESPONDENCE_CORRSET_CONTEXT_SCORES_H
#define CORRESPONDENCE_CORRSET_CONTEXT_SCORES_H

#include "correspondence/corrset_types.h"
#include "support/run_context.h"

#include <cstddef>
#include <vector>

namespace morph
{

// Upper bounds of the values that the five voting selection steps of each
// row and each column of a similarity matrix can pick. An entry above both
// bounds of its row and column is never picked, and where it stands among
// the larger values changes no pick, so it may be stored as +infinity.
// row_seed_bound: per row, the kVoteRanks-th smallest exact score of the
//           pairs scored up front (+infinity when fewer), fixed.
// row_best: the kVoteRanks smallest entries the scoring has made final so far
//           in each row, ascending (+infinity while fewer known); the smaller
//           of the two bounds the row. Each row is refined only by the thread
//           scoring it.
// col_bound: one bound per column, fixed before the rows are scored.
// col_sketches: when every value is >= 0 (else null), the sketches
//           (corrset_sketch) of B's contexts, kSketchSegments per context,
//           not owned; with those of A's resampled curves they bound from
//           below what a pair's score has still to add, so that most pairs
//           are cut unscored.
struct VoteBounds {
    std::vector<double> row_seed_bound;
    std::vector<double> row_best;
    std::vector<double> col_bound;
    const std::vector<double>* col_sketches = nullptr;
};

constexpr size_t kRanks = static_cast<size_t>(kVoteRanks);
// How many pairs each row and each column scores before the others (at least kRanks).
constexpr size_t kSeedPairs = 12;

// Offers an exact entry to a row's kRanks smallest, kept ascending.
inline void offer_bound(double v, double* best)
{
    if (!(v < best[kRanks - 1])) return;
    size_t s = kRanks - 1;
    while (s > 0 && best[s - 1] > v) {
        best[s] = best[s - 1];
        s--;
    }
    best[s] = v;
}

// Fixes the rows' seed bounds and starts their running bounds.
// Inputs:  seed_best  the kRanks smallest seed scores of each row, as
//          offer_bound keeps them
// Outputs: bounds.row_seed_bound, bounds.row_best (all +infinity)
void fix_seed_bounds(const std::vector<double>& seed_best, VoteBounds& bounds);

// Where the A curve is read at each of the n_b ranks of B: the nearest sample
// (lo only), or lo and hi with the weight t of hi. They depend on the rank alone.
struct Resampling {
    bool linear = false;
    std::vector<size_t> lo, hi;
    std::vector<double> t;
};

// The reading positions of an A curve of n_a samples at the n_b ranks of B.
Resampling resampling(size_t n_a, size_t n_b, bool linear);

// Ranks k0 .. k0+kw-1 of the resampled curve of a; the linear value is formed
// by the same expression as a per-pair loop forms it.
void resample_curve(const Resampling& rs, const double* a, size_t k0, size_t kw, double* out);

// Fills sim (n_a x n_b, shaped) with the resampled-context scores of every pair,
// pruned with bounds when given.
// Inputs:  contexts_a  n_a contexts; contexts_b  n_b contexts of n_b values;
//          linear; bounds or null; threads  the run's thread count
// Outputs: sim  every pair's score, or +infinity where bounds prune it
void score_contexts(const ValueMatrix& contexts_a, const ValueMatrix& contexts_b, bool linear, VoteBounds* bounds,
                    int threads, ValueMatrix& sim);

// score_contexts for some rows of A only, so that A's contexts need not all
// be held at once.
// Inputs:  rows  contexts of A's rows row0, row0+1, ...; rs  resampling(n_a,
//          n_b, linear) of the whole A; contexts_b  n_b contexts; bounds (indexed by
//          A's rows) or null
// Outputs: sim  rows.size() x n_b (shaped), row r scoring A's row row0 + r
void score_context_rows(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& contexts_b,
                        VoteBounds* bounds, int threads, ValueMatrix& sim);

// Contexts of B scored together as a panel: each row's bound tightens after
// each panel, so a caller that scores B's columns in parts starts each part
// at a multiple of this for the same cuts.
constexpr size_t kContextPanel = 256;

// score_context_rows for B's columns c0 .. c1-1 only (c0 a multiple of
// kContextPanel), so that only those contexts of B need be held (the others
// may be empty); sim[r][j - c0] is column j. Scoring the parts in column
// order gives score_context_rows' entries. row_sketches, when not null, are
// the sketches (kSketchSegments per row) of the rows resampled by rs, made
// once for all the parts.
void score_context_columns(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& contexts_b,
                           size_t c0, size_t c1, const double* row_sketches, VoteBounds* bounds, int threads,
                           ValueMatrix& sim);

// Histogram bin of a value: floor(x / w) clamped to 0 .. n_bin-1. A zero
// width (all distances 0) gives 0 / 0, which lands in bin 0.
size_t histogram_bin(double x, double w, int n_bin);

// Adds each value of a context to its bin's count.
// Inputs:  context; w, n_bin  as histogram_bin
// Outputs: counts  n_bin counts (zeroed by the caller)
void histogram_counts(const std::vector<double>& context, double w, int n_bin, int* counts);

// Histogram score of two contexts: the sum of squared differences of their
// nb bin counts, summed in integers.
double histogram_score(const int* count_a, const int* count_b, size_t nb);

// The bin counts of every context (row) of a matrix, bin by bin:
// counts[b * contexts.size() + j] counts bin b of context j.
// Inputs:  contexts; w, n_bin  as histogram_bin; threads  the run's thread count
// Outputs: counts  n_bin * contexts.size() counts
void bin_major_counts(const ValueMatrix& contexts, double w, int n_bin, std::vector<int>& counts, int threads);

// histogram_score of one context's counts against each of count contexts.
// Inputs:  count_a  nb counts of n_a values; counts_b  bin_major_counts of
//          count contexts of n_b values each; n_a, n_b
// Outputs: out  count scores
void histogram_scores(const int* count_a, const std::vector<int>& counts_b, size_t count, size_t nb, size_t n_a,
                      size_t n_b, double* out);

// A distance context matrix is square: n rows of n entries, n >= 1.
bool is_square(const ValueMatrix& m);

// Common start of the context comparisons: both inputs must be square.
// Returns: false, with "ERROR: Invalid input arr_dismatrix_A size! " (or B)
//          through the run's sink and an input failure recorded
bool check_context_inputs(const ValueMatrix& distances_a, const ValueMatrix& distances_b, RunContext& run);

} // namespace morph

#endif
