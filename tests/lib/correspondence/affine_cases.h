// Known affine maps, point sets and matrix checks shared by the tests of the
// affine fit, the RANSAC search and the affine refinement.
#ifndef TESTS_LIB_CORRESPONDENCE_AFFINE_CASES_H
#define TESTS_LIB_CORRESPONDENCE_AFFINE_CASES_H

#include "correspondence/corrset_types.h"
#include "correspondence/ransac.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>
#include <newmat/newmat.h>

#include <cstdlib>
#include <limits>
#include <vector>

namespace affine_cases
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const char kInvalid[] = "ERROR: Invalid input parameters! \n";

using testkit::capture;
using testkit::Captured;

// A run whose RANSAC draws start from seed; its text goes where the calls
// without a run print theirs.
inline morph::RunContext seeded_run(unsigned int seed)
{
    morph::RunContext run;
    run.random.reseed(seed);
    return run;
}

// The RANSAC search drawing from a generator seeded with seed.
inline bool ransac_from(unsigned int seed, const std::vector<morph::MatchPoint>& points_a,
                        const std::vector<morph::MatchPoint>& points_b, const std::vector<int>& match, int iters,
                        int sample, NEWMAT::Matrix& fit)
{
    morph::RunContext run = seeded_run(seed);
    return morph::estimate_affine_ransac(points_a, points_b, match, iters, sample, fit, run);
}

// Rows 1 to 3 of a homogeneous affine map.
struct Affine {
    double m[3][4];
};

const Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
// Rotation of 30 degrees about z, scaled 1.2, 0.9, 1.1 per axis, moved.
const Affine kRotScaleMove = {{{1.2 * 0.8660254037844386, -0.9 * 0.5, 0, 12.5},
                               {1.2 * 0.5, 0.9 * 0.8660254037844386, 0, -3.25},
                               {0, 0, 1.1, 40}}};
const Affine kShear = {{{1, 0.3, -0.2, 1}, {0.1, 1, 0.25, 2}, {0, -0.4, 1, 3}}};

inline morph::MatchPoint apply(const Affine& a, const morph::MatchPoint& p)
{
    return {a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
            a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
            a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]};
}

inline std::vector<morph::MatchPoint> apply(const Affine& a, const std::vector<morph::MatchPoint>& pts)
{
    std::vector<morph::MatchPoint> out;
    for (const morph::MatchPoint& p : pts) out.push_back(apply(a, p));
    return out;
}

// Points not all in one plane.
const std::vector<morph::MatchPoint> kSpread = {{0, 0, 0},  {10, 1, 2},  {-3, 8, 1},  {2, -5, 9},
                                                {7, 7, -4}, {-6, -2, 5}, {4, 11, 13}, {-9, 6, -7}};

inline void expect_matrix_is(const NEWMAT::Matrix& fit, const Affine& a, double tol)
{
    ASSERT_EQ(fit.Nrows(), 4);
    ASSERT_EQ(fit.Ncols(), 4);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(fit(r + 1, c + 1), a.m[r][c], tol) << "element " << r + 1 << "," << c + 1;
    EXPECT_EQ(fit(4, 1), 0);
    EXPECT_EQ(fit(4, 2), 0);
    EXPECT_EQ(fit(4, 3), 0);
    EXPECT_NEAR(fit(4, 4), 1, 1e-12);
}

inline NEWMAT::Matrix filled(double v)
{
    NEWMAT::Matrix m(4, 4);
    m = v;
    return m;
}

inline bool all_equal(const NEWMAT::Matrix& m, double v)
{
    for (int r = 1; r <= m.Nrows(); r++)
        for (int c = 1; c <= m.Ncols(); c++)
            if (!(m(r, c) == v)) return false;
    return true;
}

// A = map(B) pair for pair; A[i] belongs to B[match[i]].
struct RansacCase {
    std::vector<morph::MatchPoint> points_a, points_b;
    std::vector<int> match;
};

inline RansacCase exact_case(const Affine& map)
{
    RansacCase c;
    c.points_b = kSpread;
    c.match = {3, 0, 7, 1, 6, 2, 5, 4};
    for (int m : c.match) c.points_a.push_back(apply(map, c.points_b[static_cast<size_t>(m)]));
    return c;
}

} // namespace affine_cases

#endif
