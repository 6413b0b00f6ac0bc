// Exact comparison of the fast routines with their straightforward versions:
// bitwise equality (any NaN equals any NaN) and random inputs drawn from
// pools that make ties, signed zeros, NaNs and infinities likely; the text
// both versions print.
#ifndef TESTS_ORACLES_EXACT_COMPARE_H
#define TESTS_ORACLES_EXACT_COMPARE_H

#include "correspondence/corrset_types.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>
#include <newmat/newmat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace exact
{

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Bitwise equality, except that any NaN equals any NaN: when both operands of
// an addition are NaN, which one's sign survives depends on the order the
// compiler gives the operands, and no result of the engine depends on it.
inline bool same_bits(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Bitwise equality of two value vectors or matrices, with the first difference.
inline ::testing::AssertionResult same_values(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); i++)
        if (!same_bits(a[i], b[i]))
            return ::testing::AssertionFailure() << "at " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_values(const morph::ValueMatrix& a, const morph::ValueMatrix& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "row counts " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); i++) {
        ::testing::AssertionResult r = same_values(a[i], b[i]);
        if (!r) return ::testing::AssertionFailure() << "row " << i << ": " << r.message();
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_values(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b)
{
    if (a.Nrows() != b.Nrows() || a.Ncols() != b.Ncols()) return ::testing::AssertionFailure() << "shapes differ";
    for (int r = 1; r <= a.Nrows(); r++)
        for (int c = 1; c <= a.Ncols(); c++)
            if (!same_bits(a(r, c), b(r, c))) return ::testing::AssertionFailure() << "at " << r << "," << c;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_points(const morph::PointSet& a, const morph::PointSet& b)
{
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.size(); i++)
        if (!same_bits(a[i].x, b[i].x) || !same_bits(a[i].y, b[i].y) || !same_bits(a[i].z, b[i].z))
            return ::testing::AssertionFailure() << "point " << i;
    return ::testing::AssertionSuccess();
}

// Kinds of random values: each draws from a pool that makes ties, signed
// zeros, NaNs and infinities likely, or from a continuum.
enum class Pool { kContinuous, kFewValues, kSignedZeros, kSpecials };

inline double draw(Pool pool, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::uniform_int_distribution<int> pick(0, 9);
    switch (pool) {
    case Pool::kContinuous: return u(rng);
    case Pool::kFewValues: return static_cast<double>(pick(rng) % 4);
    case Pool::kSignedZeros: {
        const int p = pick(rng);
        return p < 3 ? 0.0 : p < 6 ? -0.0 : static_cast<double>(p - 6);
    }
    case Pool::kSpecials: {
        const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, 1.0, 2.0, -1.0, 1e300};
        return pick(rng) < 7 ? specials[pick(rng)] : u(rng);
    }
    }
    return 0;
}

inline const Pool kPools[] = {Pool::kContinuous, Pool::kFewValues, Pool::kSignedZeros, Pool::kSpecials};

inline std::vector<double> random_values(size_t n, Pool pool, std::mt19937& rng)
{
    std::vector<double> v(n);
    for (double& x : v) x = draw(pool, rng);
    return v;
}

inline morph::ValueMatrix random_matrix(size_t rows, size_t cols, Pool pool, std::mt19937& rng)
{
    morph::ValueMatrix m(rows);
    for (auto& row : m) row = random_values(cols, pool, rng);
    return m;
}

// Runs f with standard output and error captured; returns them joined, so
// that the fast and the straightforward version's texts compare as one.
template <typename F> std::string captured(F f)
{
    const testkit::Captured c = testkit::capture([&] { f(); });
    return "stdout:\n" + c.out + "stderr:\n" + c.err;
}

} // namespace exact

#endif
