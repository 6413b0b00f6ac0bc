// The vector kernels of the engine: GCC lane types and run-time choice of
// the widest clone the processor has. Each lane does exactly the scalar IEEE
// operations (the build never fuses a multiply and an add), so the results
// are the same whatever clone runs.
#ifndef SUPPORT_SIMD_H
#define SUPPORT_SIMD_H

#include <cstddef>

namespace morph
{
namespace simd
{

// Shape of a block of the squared-difference kernel: kBlockRows rows of
// values against kBlockCols columns at once; consecutive rows of the row
// values lie kRowStride doubles apart.
constexpr size_t kBlockRows = 4;
constexpr size_t kBlockCols = 8;
constexpr size_t kRowStride = 128;

// Adds kw terms to a block of running sums:
// sums[ii][jj] += (rows[ii * kRowStride + kk] - cols[kk * kBlockCols + jj])^2,
// for kk = 0 .. kw-1 in that order.
// Inputs:  rows, cols, kw (at most kRowStride); sums  the sums so far
// Outputs: sums
void add_squared_differences(const double* rows, const double* cols, size_t kw, double (&sums)[kBlockRows][kBlockCols]);

} // namespace simd
} // namespace morph

#endif
