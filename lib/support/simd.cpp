#include "support/simd.h"

#include <cmath>

#include <cstring>
#include <limits>

namespace morph
{
namespace simd
{

namespace
{

// One value of each of the kBlockRows rows, which the compiler treats lane
// by lane (one AVX-512 register, two AVX or four SSE2 registers): each lane
// does exactly the scalar operations.
typedef double Lanes __attribute__((vector_size(kBlockRows * sizeof(double))));
// The same, at any address of a double (vector types may alias their element).
typedef double LanesAt __attribute__((vector_size(kBlockRows * sizeof(double)), aligned(alignof(double))));
// kBlockRows 32-bit integers, lane by lane.
typedef int IntLanes __attribute__((vector_size(kBlockRows * sizeof(int))));
// The result of comparing Lanes: all bits set where true.
typedef long long LaneMask __attribute__((vector_size(kBlockRows * sizeof(long long))));

// True when every lane of every one of the kBlockCols sums is +infinity.
bool all_infinite(const Lanes (&acc)[kBlockCols])
{
    const Lanes infinite = Lanes{} + std::numeric_limits<double>::infinity();
    LaneMask all = LaneMask{} - 1;
    for (size_t jj = 0; jj < kBlockCols; jj++) all &= acc[jj] == infinite;
    for (size_t ii = 0; ii < kBlockRows; ii++)
        if (all[ii] == 0) return false;
    return true;
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
bool add_squared_differences(const double* rows, const double* const (&cols)[kBlockCols], size_t kw,
                             const double* row_bound, const double* col_bound,
                             double (&sums)[kBlockCols][kBlockRows])
{
    Lanes acc[kBlockCols];
    for (size_t jj = 0; jj < kBlockCols; jj++) acc[jj] = *reinterpret_cast<const LanesAt*>(&sums[jj][0]);
    for (size_t kk = 0; kk < kw; kk++) {
        const Lanes a = *reinterpret_cast<const LanesAt*>(rows + kk * kBlockRows);
        for (size_t jj = 0; jj < kBlockCols; jj++) {
            const Lanes d = a - cols[jj][kk];
            acc[jj] += d * d;
        }
    }
    const Lanes infinite = Lanes{} + std::numeric_limits<double>::infinity();
    if (row_bound != nullptr) {
        const Lanes rb = *reinterpret_cast<const LanesAt*>(row_bound);
        for (size_t jj = 0; jj < kBlockCols; jj++) {
            // A NaN compares false: it is never cut.
            const LaneMask cut = (acc[jj] > rb) & (acc[jj] > col_bound[jj]);
            acc[jj] = cut ? infinite : acc[jj];
        }
    }
    for (size_t jj = 0; jj < kBlockCols; jj++) *reinterpret_cast<LanesAt*>(&sums[jj][0]) = acc[jj];
    return all_infinite(acc);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
bool cut_by_segment_bounds(const double* rows, const double* const (&cols)[kBlockCols], size_t s0, size_t s1,
                           const double* slack, double shrink, const double* row_bound, const double* col_bound,
                           double (&sums)[kBlockCols][kBlockRows])
{
    Lanes rest[kBlockCols] = {};
    for (size_t s = s0; s < s1; s++) {
        const Lanes x = *reinterpret_cast<const LanesAt*>(rows + s * kBlockRows);
        for (size_t jj = 0; jj < kBlockCols; jj++) {
            const double y = cols[jj][s];
            const Lanes d = x - y;
            const Lanes gap = (d < 0 ? -d : d) - slack[s] * (x + y);
            const Lanes g = gap > 0 ? gap : Lanes{};
            rest[jj] += g * g;
        }
    }
    const Lanes infinite = Lanes{} + std::numeric_limits<double>::infinity();
    const Lanes rb = *reinterpret_cast<const LanesAt*>(row_bound);
    Lanes acc[kBlockCols];
    for (size_t jj = 0; jj < kBlockCols; jj++) {
        acc[jj] = *reinterpret_cast<const LanesAt*>(&sums[jj][0]);
        const Lanes low = (acc[jj] + rest[jj]) * shrink;
        const LaneMask cut = (low > rb) & (low > col_bound[jj]);
        acc[jj] = cut ? infinite : acc[jj];
        *reinterpret_cast<LanesAt*>(&sums[jj][0]) = acc[jj];
    }
    return all_infinite(acc);
}

namespace
{

// out[o] = the sum over t = 0 .. n_dims-1, in that order, of
// (one[t] - others[t * count + o])^2, formed in T (kBlockRows at once in V),
// as a double. Inlined into each clone of its callers. The loads copy, as a
// template argument would lose an alignment attribute.
template <typename T, typename V>
inline __attribute__((always_inline)) void squared_distances_in(const T* one, size_t n_dims, const T* others,
                                                                size_t count, double* out)
{
    static_assert(sizeof(V) == kBlockRows * sizeof(T), "one lane per row");
    size_t o = 0;
    for (; o + kBlockRows <= count; o += kBlockRows) {
        V acc = {};
        for (size_t t = 0; t < n_dims; t++) {
            V y;
            std::memcpy(&y, others + t * count + o, sizeof y);
            const V d = one[t] - y;
            acc += d * d;
        }
        *reinterpret_cast<LanesAt*>(out + o) = __builtin_convertvector(acc, Lanes);
    }
    for (; o < count; o++) {
        T acc = 0;
        for (size_t t = 0; t < n_dims; t++) {
            const T d = one[t] - others[t * count + o];
            acc += d * d;
        }
        out[o] = static_cast<double>(acc);
    }
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void squared_distances(const double* one, size_t n_dims, const double* others, size_t count, double* dist)
{
    squared_distances_in<double, Lanes>(one, n_dims, others, count, dist);
}

template <typename Index>
inline __attribute__((always_inline)) void ordered_distances_in(const double* one, const double* x, const double* y,
                                                                const double* z, const Index* order, size_t n,
                                                                double* out)
{
    const double x0 = one[0], y0 = one[1], z0 = one[2];
    for (size_t k = 0; k < n; k++) {
        const size_t m = order[k];
        const double dx = x0 - x[m], dy = y0 - y[m], dz = z0 - z[m];
        out[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void ordered_distances(const double* one, const double* x, const double* y, const double* z, const uint16_t* order,
                       size_t n, double* out)
{
    ordered_distances_in(one, x, y, z, order, n, out);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void ordered_distances(const double* one, const double* x, const double* y, const double* z, const uint32_t* order,
                       size_t n, double* out)
{
    ordered_distances_in(one, x, y, z, order, n, out);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void squared_count_distances(const int* one, size_t n_dims, const int* others, size_t count, double* out)
{
    squared_distances_in<int, IntLanes>(one, n_dims, others, count, out);
}

} // namespace simd
} // namespace morph
