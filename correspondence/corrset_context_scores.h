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
// row_best: the kVoteRanks smallest exact entries found so far in each row,
//           ascending (+infinity while fewer are known); the last of them
//           bounds the row. Each row is refined only by the thread scoring it.
// row_seed: the columns of each row scored up front (not offered again).
// col_bound: one bound per column, fixed before the rows are scored.
struct VoteBounds {
    std::vector<double> row_best;
    std::vector<size_t> row_seed;
    std::vector<double> col_bound;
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

// Where the A curve is read at each of the nB ranks of B: the nearest sample
// (lo only), or lo and hi with the weight t of hi. They depend on the rank alone.
struct Resampling {
    bool linear = false;
    std::vector<size_t> lo, hi;
    std::vector<double> t;
};

// The reading positions of an A curve of nA samples at the nB ranks of B.
Resampling resampling(size_t nA, size_t nB, bool linear);

// Ranks k0 .. k0+kw-1 of the resampled curve of a; the linear value is formed
// by the same expression as a per-pair loop forms it.
void resample_curve(const Resampling& rs, const double* a, size_t k0, size_t kw, double* out);

// Fills sim (nA x nB, shaped) with the resampled-context scores of every pair,
// pruned with bounds when given.
// Inputs:  A  nA contexts; B  nB contexts of nB values; linear; bounds or
//          null; threads  the run's thread count
// Outputs: sim  every pair's score, or +infinity where bounds prune it
void score_contexts(const ValueMatrix& A, const ValueMatrix& B, bool linear, VoteBounds* bounds, int threads,
                    ValueMatrix& sim);

// score_contexts for some rows of A only, so that A's contexts need not all
// be held at once.
// Inputs:  rows  contexts of A's rows row0, row0+1, ...; rs  resampling(nA,
//          nB, linear) of the whole A; B  nB contexts; bounds (indexed by
//          A's rows) or null
// Outputs: sim  rows.size() x nB (shaped), row r scoring A's row row0 + r
void score_context_rows(const ValueMatrix& rows, const Resampling& rs, size_t row0, const ValueMatrix& B,
                        VoteBounds* bounds, int threads, ValueMatrix& sim);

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

// A distance context matrix is square: n rows of n entries, n >= 1.
bool is_square(const ValueMatrix& m);

// Common start of the context comparisons: both inputs must be square.
// Returns: false, with "ERROR: Invalid input arr_dismatrix_A size! " (or B)
//          through the run's sink and an input failure recorded
bool check_context_inputs(const ValueMatrix& arr_dismatrix_A, const ValueMatrix& arr_dismatrix_B, RunContext& run);

} // namespace morph

#endif
