#include "support/simd.h"

namespace morph
{
namespace simd
{

namespace
{

// Four doubles that the compiler treats lane by lane (two SSE2 registers, or
// one AVX register): each lane does exactly the scalar operations.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
// The same, at any address of a double (vector types may alias their element).
typedef double LanesAt __attribute__((vector_size(4 * sizeof(double)), aligned(alignof(double))));
constexpr size_t kLanes = 4;
constexpr size_t kLaneGroups = kBlockCols / kLanes;

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void add_squared_differences(const double* rows, const double* cols, size_t kw, double (&sums)[kBlockRows][kBlockCols])
{
    Lanes acc[kBlockRows][kLaneGroups];
    for (size_t ii = 0; ii < kBlockRows; ii++)
        for (size_t g = 0; g < kLaneGroups; g++) acc[ii][g] = *reinterpret_cast<const LanesAt*>(&sums[ii][g * kLanes]);
    for (size_t kk = 0; kk < kw; kk++) {
        Lanes b[kLaneGroups];
        for (size_t g = 0; g < kLaneGroups; g++)
            b[g] = *reinterpret_cast<const LanesAt*>(cols + kk * kBlockCols + g * kLanes);
        for (size_t ii = 0; ii < kBlockRows; ii++) {
            const double a = rows[ii * kRowStride + kk];
            for (size_t g = 0; g < kLaneGroups; g++) {
                const Lanes d = a - b[g];
                acc[ii][g] += d * d;
            }
        }
    }
    for (size_t ii = 0; ii < kBlockRows; ii++)
        for (size_t g = 0; g < kLaneGroups; g++) *reinterpret_cast<LanesAt*>(&sums[ii][g * kLanes]) = acc[ii][g];
}

} // namespace simd
} // namespace morph
