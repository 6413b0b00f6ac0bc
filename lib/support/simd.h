// The vector kernels of the engine: GCC lane types and run-time choice of
// the widest clone the processor has. Each lane does exactly the scalar IEEE
// operations (the build never fuses a multiply and an add), so the results
// are the same whatever clone runs.
#ifndef SUPPORT_SIMD_H
#define SUPPORT_SIMD_H

#include <cstddef>
#include <cstdint>

namespace morph
{
namespace simd
{

// Shape of a block of the squared-difference kernel: kBlockRows rows of
// values, interleaved (value kk of row ii at kk * kBlockRows + ii), against
// kBlockCols columns, each read straight from its own array.
constexpr size_t kBlockRows = 8;
constexpr size_t kBlockCols = 4;

// Adds kw terms to a block of running sums:
// sums[jj][ii] += (rows[kk * kBlockRows + ii] - cols[jj][kk])^2,
// for kk = 0 .. kw-1 in that order. Then, when row_bound is given, each sum
// greater than both row_bound[ii] and col_bound[jj] becomes +infinity.
// Inputs:  rows  kw * kBlockRows values; cols  kBlockCols arrays of kw
//          values; kw; row_bound, col_bound  kBlockRows and kBlockCols
//          bounds, or both null; sums  the sums so far
// Outputs: sums
// Returns: true when every sum is +infinity
bool add_squared_differences(const double* rows, const double* const (&cols)[kBlockCols], size_t kw,
                             const double* row_bound, const double* col_bound, double (&sums)[kBlockCols][kBlockRows]);

// Cuts a block of running sums by lower bounds of what is still to be added
// to them: for each pair, with x = rows[s * kBlockRows + ii] and
// y = cols[jj][s] (all >= 0),
//   rest = sum over s = s0 .. s1-1 of (max(0, |x - y| - slack[s] * (x + y)))^2,
// and the sum becomes +infinity when (sums + rest) * shrink is greater than
// both row_bound[ii] and col_bound[jj].
// Inputs:  rows  s1 * kBlockRows values; cols  kBlockCols arrays of s1
//          values; s0, s1; slack  s1 values; shrink; row_bound, col_bound
//          kBlockRows and kBlockCols bounds; sums  the sums so far
// Outputs: sums
// Returns: true when every sum is +infinity
bool cut_by_segment_bounds(const double* rows, const double* const (&cols)[kBlockCols], size_t s0, size_t s1,
                           const double* slack, double shrink, const double* row_bound, const double* col_bound,
                           double (&sums)[kBlockCols][kBlockRows]);

// Squared distances of one point of n_dims coordinates to count others:
// dist[o] = sum over t = 0 .. n_dims-1, in that order, of
// (one[t] - others[t * count + o])^2.
// Inputs:  one  n_dims values; others  n_dims * count values, coordinate by
//          coordinate; count
// Outputs: dist  count values
void squared_distances(const double* one, size_t n_dims, const double* others, size_t count, double* dist);

// Straight-line distances of one point to others picked by an order:
// out[k] = sqrt(dx^2 + dy^2 + dz^2) (summed x, y, z) for the point order[k],
// dx = one[0] - x[order[k]] and so on.
// Inputs:  one  3 coordinates; x, y, z  the others' coordinates by axis;
//          order  n positions; n
// Outputs: out  n values
void ordered_distances(const double* one, const double* x, const double* y, const double* z, const uint16_t* order,
                       size_t n, double* out);
void ordered_distances(const double* one, const double* x, const double* y, const double* z, const uint32_t* order,
                       size_t n, double* out);

// Squared distances of counts, summed in 32-bit integers (the caller makes
// sure no sum passes 2^31 - 1): out[o] = the sum over t of
// (one[t] - others[t * count + o])^2, as a double.
// Inputs:  one  n_dims counts; others  n_dims * count counts, coordinate by
//          coordinate; count
// Outputs: out  count values
void squared_count_distances(const int* one, size_t n_dims, const int* others, size_t count, double* out);

} // namespace simd
} // namespace morph

#endif
