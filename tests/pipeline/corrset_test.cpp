// The matching pipeline: the swap and its mapping back, the refinement
// switch, the inverse projection and failures.
#include "correspondence/ransac.h"
#include "tests/oracles/pipeline/corrset.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using testkit::capture;
using testkit::Captured;

// Every step-th node position of a real neuron (columns 3 to 5).
std::vector<morph::MatchPoint> real_points(const std::string& file, size_t step)
{
    // Reads the whole file first and then goes line by line. Blank lines, lines starting with #
    // and lines that do not begin with five numbers are skipped, and step counts only the nodes
    // that were read: step 9 keeps nodes 0, 9, 18 and so on. step must not be 0, because it is a
    // divisor.
    std::istringstream in(testkit::read_file(testkit::real_data_dir() + "/" + file));
    std::vector<morph::MatchPoint> pts;
    std::string line;
    size_t k = 0;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        double n, type;
        morph::MatchPoint p;
        if (!(fields >> n >> type >> p.x >> p.y >> p.z)) continue;
        if (k++ % step == 0) pts.push_back(p);
    }
    return pts;
}

// Rotation of 40 degrees about an oblique axis, scales up to 1.2, translation.
struct Affine {
    // Row i gives coordinate i of the result; columns 0 to 2 hold the linear part and column 3 the
    // shift.
    double m[3][4];
};
// Builds one fixed map as Rx times Rz, so the turn about z comes first, then the one about x, then
// the scale per axis and the shift. The point (0, 0, 1) stays put under Rz, becomes (0, -0.643,
// 0.766) under Rx, and ends at (150, -80.58, 35.84). The unequal scales rule out a rigid or
// similarity map, so undoing it takes a full affine fit.
Affine moving_map()
{
    const double a = 40.0 * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    // Rotation about z, then about x, then scaled per axis.
    const double Rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    const double Rx[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    const double scale[3] = {1.2, 0.9, 1.1};
    const double shift[3] = {150, -80, 35};
    Affine m{};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += Rx[i][k] * Rz[k][j];
            m.m[i][j] = scale[i] * v;
        }
        m.m[i][3] = shift[i];
    }
    return m;
}
// Keeps the order, so point i of the result is the image of point i; the tests rely on this when
// they compare by index.
std::vector<morph::MatchPoint> moved_by(const Affine& a, const std::vector<morph::MatchPoint>& pts)
{
    std::vector<morph::MatchPoint> out;
    for (const morph::MatchPoint& p : pts)
        out.push_back({a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
                       a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
                       a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]});
    return out;
}

// Length of the diagonal of the bounding box, used to make tolerances relative to the size of the
// point set. The first point starts both corners, so pts must not be empty.
double diagonal(const std::vector<morph::MatchPoint>& pts)
{
    morph::MatchPoint lo = pts[0], hi = pts[0];
    for (const morph::MatchPoint& p : pts) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) + (hi.z - lo.z) * (hi.z - lo.z));
}

double distance(const morph::MatchPoint& a, const morph::MatchPoint& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The command's settings, with the refinement method open.
struct Settings {
    // The first three flags of each array are on and the rest are 0 or false.
    int voter[morph::kFlagCount] = {1, 1, 1};
    bool constrainter[morph::kFlagCount] = {true, true, true};
};

// The outputs start as a single -7, which no matching can produce, since entries are -1 or an
// index; a test can thus see whether a failed run wrote to them.
struct PipelineResult {
    Captured cap;
    std::vector<int> match = {-7};
    std::vector<morph::MatchPoint> invp = {{-7, -7, -7}};
    NEWMAT::Matrix fit;
};

// seed: RANSAC's; 0: the clock's, as the call without a run draws it.
PipelineResult run_corrset(const std::vector<morph::MatchPoint>& points_a,
                           const std::vector<morph::MatchPoint>& points_b, int method, unsigned int seed = 0)
{
    // The literal arguments are 10 histogram bins, 14 neighbours, 2000 RANSAC iterations and an
    // affine weight of 10. The 0 before the voters picks Euclidean distances, which make no use of
    // the neighbours.
    const Settings s;
    PipelineResult r;
    r.cap = capture([&] {
        if (seed == 0)
            return corrset(points_a, points_b, 0, s.voter, 10, 14, method, 2000, 10, s.constrainter, 50, 15, 20,
                           r.match, r.invp, &r.fit);
        morph::RunContext run;
        // A fixed seed makes the RANSAC draws repeatable. run gets no sink, so the text still
        // reaches the streams that capture reads.
        run.random.reseed(seed);
        return corrset(points_a, points_b, 0, s.voter, 10, 14, method, 2000, 10, s.constrainter, 50, 15, 20, r.match,
                       r.invp, &r.fit, run);
    });
    return r;
}

// Which of the two lines appears tells whether the sets changed places: a larger first set is
// swapped, while equal sizes are left as they are.
const char kSwapLine[] = "\tvec_1=vec_B,vec_2=vec_A --> do swap!\n";
const char kNoSwapLine[] = "\tvec_1=vec_A,vec_2=vec_B --> do nothing\n";

// ------------------------------------------------------- mapping back

TEST(SwapMatchBack, HighestIndexWins)
{
    // working gives each point of the swapped first set its partner, and the result turns this
    // around for n_2 partners. For {2, 0, 2, -1} the writes are out[2] = 0, out[0] = 1 and out[2]
    // = 2, so partner 2 keeps 2, and partner 1, named by nobody, gets -1.
    const struct {
        const char* name;
        std::vector<int> working;
        int n_2;
        std::vector<int> expected;
    } cases[] = {
        {"two points name partner 2: the later stays", {2, 0, 2, -1}, 3, {1, -1, 2}},
        {"partner 0 is a partner like any other", {0, 0, 0}, 2, {2, -1}},
        {"nothing matched", {-1, -1}, 3, {-1, -1, -1}},
        {"empty", {}, 2, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The six old entries show that the result is resized to n_2 and that nothing of the
        // former content survives.
        std::vector<int> out = {5, 5, 5, 5, 5, 5};
        ASSERT_TRUE(morph::swap_match_back(c.working, c.n_2, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(SwapMatchBack, RefusesPartnersOutOfRange)
{
    // With n_2 = 3 the valid entries run from -1 to 2, so 3 and -2 are the first bad values on
    // either side.
    for (const std::vector<int>& working : {std::vector<int>{0, 3}, std::vector<int>{-2}}) {
        std::vector<int> out = {5};
        Captured r = capture([&] { return morph::swap_match_back(working, 3, out); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "ERROR: Invalid input parameters! \n");
        EXPECT_EQ(out, std::vector<int>{5});
    }
}

// ------------------------------------------------------------ pipeline

TEST(Corrset, AffineBringsAMovedCopyBack)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 9);
    ASSERT_GE(points_a.size(), 140u);
    const std::vector<morph::MatchPoint> points_b = moved_by(moving_map(), points_a);
    PipelineResult r = run_corrset(points_a, points_b, kRefineAffine, 1);
    ASSERT_TRUE(r.cap.ok) << r.cap.err;
    EXPECT_NE(r.cap.out.find(kNoSwapLine), std::string::npos);
    EXPECT_NE(r.cap.out.find("(3). refine matching - affine based \n"), std::string::npos);
    ASSERT_EQ(r.match.size(), points_a.size());
    ASSERT_EQ(r.invp.size(), points_b.size());
    // invp holds B carried back into the space of A, so point i must land on the A point it was
    // made from, within 1% of the set's diagonal.
    const double tol = 0.01 * diagonal(points_a);
    for (size_t i = 0; i < points_a.size(); i++) EXPECT_LT(distance(r.invp[i], points_a[i]), tol) << "point " << i;
    // The 4x4 handed out is the one that moved B.
    ASSERT_EQ(r.fit.Nrows(), 4);
    for (size_t i = 0; i < points_b.size(); i += 17) {
        // NEWMAT counts from 1, so fit(1, 4) is the x shift. Applying the matrix by hand to each
        // 17th point must reproduce invp up to rounding, which ties the two outputs together.
        const morph::MatchPoint& b = points_b[i];
        const morph::MatchPoint m = {r.fit(1, 1) * b.x + r.fit(1, 2) * b.y + r.fit(1, 3) * b.z + r.fit(1, 4),
                                     r.fit(2, 1) * b.x + r.fit(2, 2) * b.y + r.fit(2, 3) * b.z + r.fit(2, 4),
                                     r.fit(3, 1) * b.x + r.fit(3, 2) * b.y + r.fit(3, 3) * b.z + r.fit(3, 4)};
        EXPECT_LT(distance(m, r.invp[i]), 1e-9);
    }
    // The matching is printed entry by entry.
    EXPECT_NE(r.cap.out.find("(5). print matching result \n\t(   0).   vec1[0] --> vec2["), std::string::npos);
}

TEST(Corrset, IdenticalSetsGiveBackTheSecondSet)
{
    const std::vector<morph::MatchPoint> points_a = real_points("pyramidal_rat_ca1_a.swc", 20);
    PipelineResult r = run_corrset(points_a, points_a, kRefineAffine, 1);
    ASSERT_TRUE(r.cap.ok) << r.cap.err;
    // No map has to be undone here, so the tolerance is 1e-6 of the diagonal instead of the 0.01
    // used for moved copies.
    const double tol = 1e-6 * diagonal(points_a);
    for (size_t i = 0; i < points_a.size(); i++) EXPECT_LT(distance(r.invp[i], points_a[i]), tol);
}

TEST(Corrset, FirstSetLargerIsSwappedAndMappedBack)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 8);
    // B: A without every sixth point, moved.
    std::vector<morph::MatchPoint> kept;
    // origin leads from an index of B back to A. Dropping 5, 11, 17 and so on makes origin[5] = 6.
    std::vector<size_t> origin;
    for (size_t i = 0; i < points_a.size(); i++)
        if (i % 6 != 5) {
            kept.push_back(points_a[i]);
            origin.push_back(i);
        }
    const std::vector<morph::MatchPoint> points_b = moved_by(moving_map(), kept);
    ASSERT_GT(points_a.size(), points_b.size());

    PipelineResult r = run_corrset(points_a, points_b, kRefineAffine, 2);
    ASSERT_TRUE(r.cap.ok) << r.cap.err;
    EXPECT_NE(r.cap.out.find(kSwapLine), std::string::npos);
    // Although the run worked with the sets exchanged, the caller's view has to return: match has
    // one entry per point of A that indexes B, and invp has one per point of B, in the space of A.
    ASSERT_EQ(r.match.size(), points_a.size());
    for (int w : r.match) EXPECT_TRUE(w >= -1 && w < static_cast<int>(points_b.size()));
    ASSERT_EQ(r.invp.size(), points_b.size());
    const double tol = 0.01 * diagonal(points_a);
    for (size_t i = 0; i < points_b.size(); i++)
        EXPECT_LT(distance(r.invp[i], points_a[origin[i]]), tol) << "point " << i;
}

// Rotation of 70 degrees about an oblique axis times a uniform scale, mirrored
// in x when asked, then a translation.
Affine orthogonal_map(double scale, bool mirror)
{
    // Uses the axis-angle form cos(a) I + (1 - cos(a)) u u^T + sin(a) [u]x with the axis u = ax,
    // which must have length 1: 0.36 + 0 + 0.64 = 1. Another length would spoil the rotation.
    const double a = 70.0 * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    const double ax[3] = {0.6, 0.0, 0.8};
    Affine m{};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m.m[i][j] = (i == j ? c : 0) + (1 - c) * ax[i] * ax[j];
        m.m[i][3] = 40.0 * (i + 1);
    }
    // These three lines add the antisymmetric sine part; the diagonal has none. ax[1] is 0, so the
    // middle line adds nothing for this axis.
    m.m[0][1] -= s * ax[2], m.m[1][0] += s * ax[2];
    m.m[0][2] += s * ax[1], m.m[2][0] -= s * ax[1];
    m.m[1][2] -= s * ax[0], m.m[2][1] += s * ax[0];
    // The scale multiplies only the linear part, leaving the shift at (40, 80, 120). Negating
    // column 0 flips x before the rotation and makes the determinant negative.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m.m[i][j] *= scale * (mirror && j == 0 ? -1 : 1);
    return m;
}

// A rigid or similarity model gives a matrix exactly of its model (the
// normalizations of the two sets differ, and a swapped run inverts M) that
// brings the moved copy back.
TEST(Corrset, NarrowModelsGiveMatricesOfTheirModelWithAndWithoutTheSwap)
{
    // The second field of model is set just for the mirrored case. Each model meets a map of its
    // own kind, so the moved copy can be brought back without leaving the model.
    const struct {
        const char* name;
        morph::ModelChoice model;
        double scale;
        bool mirror, swap;
    } cases[] = {
        {"rigid", {morph::Model::rigid, false}, 1.0, false, false},
        {"rigid, swapped", {morph::Model::rigid, false}, 1.0, false, true},
        {"similarity, swapped", {morph::Model::similarity, false}, 1.3, false, true},
        {"rigid mirror, swapped", {morph::Model::rigid, true}, 1.0, true, true},
    };
    const std::vector<morph::MatchPoint> all = real_points("neocortex_rat_c010398b.swc", 8);
    std::vector<morph::MatchPoint> part;
    for (size_t i = 0; i < all.size(); i++)
        if (i % 6 != 5) part.push_back(all[i]);
    const Settings s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first set is the larger one exactly when the run swaps.
        const std::vector<morph::MatchPoint>& points_a = c.swap ? all : part;
        // part has about five sixths of the points, so with the larger set first the run has to
        // swap. fixed_B is B before it was moved and thus the target for invp.
        const std::vector<morph::MatchPoint>& fixed_B = c.swap ? part : all;
        const std::vector<morph::MatchPoint> points_b = moved_by(orthogonal_map(c.scale, c.mirror), fixed_B);
        std::vector<int> match;
        std::vector<morph::MatchPoint> invp;
        NEWMAT::Matrix fit;
        morph::RunContext run;
        run.random.reseed(2);
        CorrsetStages stages;
        const Captured cap = capture([&] {
            return corrset(points_a, points_b, 0, s.voter, 10, 14, kRefineAffine, 2000, 10, s.constrainter, 50, 15, 20,
                           match, invp, &fit, c.model, stages, run);
        });
        ASSERT_TRUE(cap.ok) << cap.err;
        EXPECT_EQ(cap.out.find(kSwapLine) != std::string::npos, c.swap);
        const double linear[3][3] = {
            {fit(1, 1), fit(1, 2), fit(1, 3)}, {fit(2, 1), fit(2, 2), fit(2, 3)}, {fit(3, 1), fit(3, 2), fit(3, 3)}};
        // The sign of the determinant tells a mirror from a pure rotation. For a matrix s R it is
        // s^3 in size, so |det|^(2/3) is s^2; undoing a scale of 1.3 gives s = 0.769 and s2 =
        // 0.592.
        const double det = linear[0][0] * (linear[1][1] * linear[2][2] - linear[1][2] * linear[2][1]) -
                           linear[0][1] * (linear[1][0] * linear[2][2] - linear[1][2] * linear[2][0]) +
                           linear[0][2] * (linear[1][0] * linear[2][1] - linear[1][1] * linear[2][0]);
        EXPECT_EQ(det < 0, c.mirror);
        const double s2 = std::pow(std::fabs(det), 2.0 / 3.0);
        if (c.model.model == morph::Model::rigid) {
            EXPECT_NEAR(s2, 1.0, 1e-9);
        }
        // Checks that the transposed linear part times itself, divided by s2, is the identity.
        // This holds only for a uniformly scaled rotation or mirror, and a general affine fit
        // could fail it even when the points land well.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR((linear[0][i] * linear[0][j] + linear[1][i] * linear[1][j] + linear[2][i] * linear[2][j]) /
                                s2,
                            i == j ? 1 : 0, 1e-9);
        ASSERT_EQ(invp.size(), points_b.size());
        const double tol = 0.01 * diagonal(points_a);
        for (size_t i = 0; i < points_b.size(); i++) EXPECT_LT(distance(invp[i], fixed_B[i]), tol) << "point " << i;
    }
}

TEST(Corrset, SwappedMatchIsTheInitialMatchTurnedAround)
{
    // Without refinement the result is corrset_seed's matching of B to A,
    // mapped back with the highest B index winning each A point.
    const std::vector<morph::MatchPoint> points_a = real_points("pyramidal_rat_ca1_a.swc", 15);
    // Taking every 19th node instead of every 15th gives B fewer points, largely other nodes than
    // those in A, which leaves room for several points of B to choose the same partner.
    const std::vector<morph::MatchPoint> points_b = moved_by(moving_map(), real_points("pyramidal_rat_ca1_a.swc", 19));
    ASSERT_GT(points_a.size(), points_b.size());
    const Settings s;
    std::vector<morph::MatchPoint> n_b, n_a;
    NEWMAT::Matrix mB(4, 4), mA(4, 4);
    morph::ValueMatrix dB, dA, votes;
    std::vector<int> initial;
    // corrset_seed is called with B first, the order the swapped run uses internally, and with the
    // same settings as run_corrset.
    Captured seed = capture(
        [&] { return corrset_seed(points_b, points_a, 0, 14, s.voter, 10, n_b, n_a, mB, mA, dB, dA, votes, initial); });
    ASSERT_TRUE(seed.ok);
    std::vector<int> expected(points_a.size(), -1);
    bool shared = false;
    // j rises, so a later B point overwrites an earlier one. shared notes whether that happened at
    // least once, since without such a clash the rule would not be tested.
    for (size_t j = 0; j < initial.size(); j++)
        if (initial[j] != -1) {
            shared = shared || expected[static_cast<size_t>(initial[j])] != -1;
            expected[static_cast<size_t>(initial[j])] = static_cast<int>(j);
        }
    PipelineResult r = run_corrset(points_a, points_b, 0);
    ASSERT_TRUE(r.cap.ok);
    EXPECT_EQ(r.match, expected);
    EXPECT_TRUE(shared) << "the case should hold a multi-match to show the rule";
}

TEST(Corrset, OnlyTheAffineRefinementWritesTheProjection)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 13);
    const std::vector<morph::MatchPoint> points_b = moved_by(moving_map(), points_a);
    // The values 3 and -1 name no refinement; they are not refused but behave like 0.
    const struct {
        int method;
        const char* refine_line;
    } cases[] = {
        {0, nullptr},
        {3, nullptr},
        {-1, nullptr},
        {kRefineManifold, "(3). refine matching - manifold based \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        PipelineResult r = run_corrset(points_a, points_b, c.method);
        ASSERT_TRUE(r.cap.ok) << r.cap.err;
        // invp still has its one -7 entry, also after the manifold refinement, which delivers only
        // match.
        ASSERT_EQ(r.invp.size(), 1u);
        EXPECT_EQ(r.invp[0].x, -7) << "output 15 must stay as the caller left it";
        EXPECT_EQ(r.match.size(), points_a.size());
        if (c.refine_line == nullptr) {
            EXPECT_EQ(r.cap.out.find("(3). refine"), std::string::npos);
        } else {
            EXPECT_NE(r.cap.out.find(c.refine_line), std::string::npos);
            EXPECT_NE(r.cap.out.find("(4). kill multi-match by only keep one pair that has lowest match cost \n"),
                      std::string::npos);
            // After the lowest-cost removal no two points share a partner.
            std::vector<int> seen(points_b.size(), 0);
            for (int w : r.match) {
                if (w != -1) {
                    EXPECT_EQ(seen[static_cast<size_t>(w)]++, 0) << "partner " << w;
                }
            }
        }
    }
}

TEST(Corrset, FailedStagesLeaveTheOutputsAlone)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 40);
    const std::vector<morph::MatchPoint> four(points_a.begin(), points_a.begin() + 4);
    const std::vector<morph::MatchPoint> same_point(12, morph::MatchPoint{3, 3, 3});
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> a, b;
        const char* last_line;
    } cases[] = {
        {"second set of 4", points_a, four, "ERROR: corrset_seed() return false! \n"},
        {"first set of 4, swapped", four, points_a, "ERROR: corrset_seed() return false! \n"},
        // Every point in one place: refused before the initial matching.
        {"all points in one place", same_point, same_point,
         "ERROR: all points of point set A coincide: there is no shape to match! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineResult r = run_corrset(c.a, c.b, kRefineAffine);
        EXPECT_FALSE(r.cap.ok);
        const std::string last = c.last_line;
        // Inner stages print their own lines first, so only the end of the text is compared; the
        // length check keeps the subtraction below from wrapping around.
        ASSERT_GE(r.cap.err.size(), last.size()) << r.cap.err;
        EXPECT_EQ(r.cap.err.substr(r.cap.err.size() - last.size()), last) << r.cap.err;
        EXPECT_EQ(r.match, std::vector<int>{-7});
        ASSERT_EQ(r.invp.size(), 1u);
        EXPECT_EQ(r.invp[0].x, -7);
    }
}

// Settings the flag arrays and counts can hold beyond what the engine's
// settings record says: each is refused with its chain of lines, the
// outputs untouched, whichever initial matching runs.
TEST(Corrset, OddFlagArraysAndCountsAreRefusedWithTheirLines)
{
    // Holds one valid set of arguments; each case changes only what it needs, so its refusal can
    // be traced to that change.
    struct Call {
        int voter[morph::kFlagCount] = {1, 1, 1};
        bool constrainter[morph::kFlagCount] = {true, true, true};
        int n_method = 0, n_bin = 10, neighbour_count = 14, refine = kRefineAffine, n_iter = 2000, weight = 10;
    };
    const std::string seed_failed = "ERROR: corrset_seed() return false! \n";
    // Messages run from the innermost function outwards, each caller adding its own line after
    // that of the callee.
    const std::string no_votes = "ERROR: Input array is null! \nERROR: q_sort2d() return false! \n" + seed_failed;
    const struct {
        const char* name;
        std::function<void(Call&)> change;
        std::string err;
    } cases[] = {
        {"no voter", [](Call& c) { c.voter[0] = c.voter[1] = c.voter[2] = 0; },
         "ERROR: At least 1 voter needed! \n" + seed_failed},
        {"only a flag past the three voters",
         [](Call& c) {
             c.voter[0] = c.voter[1] = c.voter[2] = 0;
             c.voter[50] = 1;
         },
         no_votes},
        {"the same, matched on whole matrices",
         [](Call& c) {
             c.voter[0] = c.voter[1] = c.voter[2] = 0;
             c.voter[50] = 1;
             c.refine = kRefineManifold;
         },
         no_votes},
        {"the same, geodesic",
         [](Call& c) {
             c.voter[0] = c.voter[1] = c.voter[2] = 0;
             // A value of -3 at index 99 counts as a flag that is on: the refusal is the one for
             // missing votes, not the one for a missing voter.
             c.voter[99] = -3;
             c.n_method = 1;
         },
         no_votes},
        {"distance kind 2", [](Call& c) { c.n_method = 2; },
         "ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n" + seed_failed},
        {"geodesic with K 1",
         [](Call& c) {
             c.n_method = 1;
             c.neighbour_count = 1;
         },
         "ERROR: K is invalid! \n" + seed_failed},
        {"one histogram bin", [](Call& c) { c.n_bin = 1; }, "ERROR: n_bin should > 1! \n" + seed_failed},
        {"affine weight 0", [](Call& c) { c.weight = 0; },
         "ERROR: Invalid input parameters! \nERROR: corrset_warpfit() return false! \n"},
        {"no RANSAC iteration", [](Call& c) { c.n_iter = 0; },
         "ERROR: Invalid input parameters! \nERROR: corrset_warpfit() return false! \n"},
        {"manifold without a constraint",
         [](Call& c) {
             c.refine = kRefineManifold;
             c.constrainter[0] = c.constrainter[1] = c.constrainter[2] = false;
         },
         "ERROR: At least 1 n_constrainter needed! \nERROR: corrset_flowfit() return false! \n"},
    };
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 40);
    const std::vector<morph::MatchPoint> points_b = moved_by(moving_map(), points_a);
    std::string no_votes_out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        c.change(call);
        PipelineResult r;
        r.cap = capture([&] {
            return corrset(points_a, points_b, call.n_method, call.voter, call.n_bin, call.neighbour_count, call.refine,
                           call.n_iter, call.weight, call.constrainter, 50, 15, 20, r.match, r.invp, &r.fit);
        });
        EXPECT_FALSE(r.cap.ok);
        EXPECT_EQ(r.cap.err, c.err);
        // The last cases fail only in the refinement, after the initial matching has succeeded,
        // and still must not leave that matching behind in match.
        EXPECT_EQ(r.match, std::vector<int>{-7});
        ASSERT_EQ(r.invp.size(), 1u);
        EXPECT_EQ(r.invp[0].x, -7);
        // The streamed and the whole-matrix matchings refuse with the same lines.
        if (c.err == no_votes && call.n_method == 0) {
            // The first such run supplies the reference text for the next one. The geodesic run is
            // left out because its progress lines differ.
            if (no_votes_out.empty()) no_votes_out = r.cap.out;
            EXPECT_EQ(r.cap.out, no_votes_out);
            EXPECT_NE(r.cap.out.find("\t5. vote and do initial match \n"), std::string::npos);
        }
    }
}

TEST(Corrset, DegenerateSetsAreRefusedBeforeTheCostlySteps)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 40);
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Gives a copy of points_a with point i replaced, so a single bad point sits in an otherwise
    // usable set.
    auto with = [&](size_t i, morph::MatchPoint p) {
        std::vector<morph::MatchPoint> v = points_a;
        v[i] = p;
        return v;
    };
    // Seven times 0.1, divided by 7, is not 0.1: the centroid misses the points by
    // rounding, and only the direct test sees that they coincide.
    const std::vector<morph::MatchPoint> tenths(7, morph::MatchPoint{0.1, 0.1, 0.1});
    std::vector<morph::MatchPoint> huge;
    // Squaring 1e300 gives 1e600, far beyond the largest double of about 1.8e308, although the
    // coordinates themselves are finite. The tiny set below goes the other way: 1e-600 becomes 0.
    for (size_t i = 0; i < points_a.size(); i++)
        huge.push_back({points_a[i].x * 1e300, points_a[i].y * 1e300, points_a[i].z * 1e300});
    std::vector<morph::MatchPoint> tiny;
    for (size_t i = 0; i < points_a.size(); i++)
        tiny.push_back({points_a[i].x * 1e-300, points_a[i].y * 1e-300, points_a[i].z * 1e-300});
    // The message names the value and the bound it passed; where the value
    // depends on the data, the text around it.
    const std::string not_normalized = " cannot be normalized: ";
    // Three squares of 7.741e153 add up to about 1.8e308, where the range of a double ends, and
    // the square of 1.49167e-154 is about 2.2e-308, where its full precision ends.
    const std::string too_far = " lies too far out (the points must lie within 7.741e+153 of their centre)! \n";
    const std::string too_close = ", too close together (at least 1.49167e-154 is needed)! \n";
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> a, b;
        std::string err;  // the whole message, or its start when tail is given
        std::string tail; // its end
    } cases[] = {
        {"A in one place", std::vector<morph::MatchPoint>(12, {3, 3, 3}), points_a,
         "ERROR: all points of point set A coincide: there is no shape to match! \n", ""},
        {"B in one place, A larger", points_a, std::vector<morph::MatchPoint>(12, {-1, 0, 2}),
         "ERROR: all points of point set B coincide: there is no shape to match! \n", ""},
        {"coincident with a rounded centroid", points_a, tenths,
         "ERROR: all points of point set B coincide: there is no shape to match! \n", ""},
        {"NaN in A", with(3, {1, nan, 2}), points_a,
         "ERROR: point set A" + not_normalized + "point 3 has a NaN or infinite coordinate (1, nan, 2)! \n", ""},
        {"infinity in B", points_a, with(0, {inf, 0, 0}),
         "ERROR: point set B" + not_normalized + "point 0 has a NaN or infinite coordinate (inf, 0, 0)! \n", ""},
        {"minus infinity in B", points_a, with(7, {0, 0, -inf}),
         "ERROR: point set B" + not_normalized + "point 7 has a NaN or infinite coordinate (0, 0, -inf)! \n", ""},
        // Finite, but the squared distances overflow: every point would be
        // scaled onto the origin.
        {"huge coordinates", huge, points_a, "ERROR: point set A" + not_normalized + "a coordinate of ", too_far},
        {"sums that overflow", with(1, {DBL_MAX, 0, 0}), with(2, {DBL_MAX, 0, 0}),
         "ERROR: point set A" + not_normalized + "a coordinate of 1.79769e+308" + too_far, ""},
        // Finite, but the squares lose every digit: no shape is left.
        {"tiny coordinates", points_a, tiny, "ERROR: point set B" + not_normalized + "its points lie within ",
         too_close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineResult r = run_corrset(c.a, c.b, kRefineAffine, 5);
        EXPECT_FALSE(r.cap.ok);
        if (c.tail.empty()) {
            EXPECT_EQ(r.cap.err, c.err);
        } else {
            EXPECT_EQ(r.cap.err.substr(0, c.err.size()), c.err) << r.cap.err;
            EXPECT_GE(r.cap.err.size(), c.tail.size());
            // std::min keeps the start position from wrapping around, because the length check
            // above does not stop the test.
            EXPECT_EQ(r.cap.err.substr(r.cap.err.size() - std::min(r.cap.err.size(), c.tail.size())), c.tail);
        }
        // The missing line belongs to the first step of the initial matching, so its absence shows
        // that the refusal came earlier.
        EXPECT_EQ(r.cap.out.find("normalize two input point clouds"), std::string::npos) << r.cap.out;
        EXPECT_EQ(r.match, std::vector<int>{-7});
        ASSERT_EQ(r.invp.size(), 1u);
        EXPECT_EQ(r.invp[0].x, -7);
    }

    // A set too small for the initial matching keeps that refusal, degenerate or not.
    PipelineResult r = run_corrset(std::vector<morph::MatchPoint>(4, {nan, nan, nan}), points_a, kRefineAffine, 5);
    EXPECT_FALSE(r.cap.ok);
    EXPECT_EQ(r.cap.err,
              "ERROR: Input array/arrays should have more than 4 points! \nERROR: corrset_seed() return false! \n");

    // Points that nearly coincide still have a shape: not refused.
    std::vector<morph::MatchPoint> small;
    // With a factor of 1e-9 the squared distances shrink by 1e-18, still well within the range of
    // a double, so normalization works and the run must finish with finite points.
    for (const morph::MatchPoint& p : points_a) small.push_back({p.x * 1e-9, p.y * 1e-9, p.z * 1e-9});
    r = run_corrset(points_a, small, kRefineAffine, 5);
    EXPECT_TRUE(r.cap.ok) << r.cap.err;
    for (const morph::MatchPoint& p : r.invp)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

// A run's text, kept apart from every other run's.
struct KeepSink final : morph::MessageSink {
    std::string out, err;
    void progress(const char* text, size_t n) override { out.append(text, n); }
    void message(const char* text, size_t n) override { err.append(text, n); }
};

// Carries the text as copied strings, so a result outlives the sink that gathered it.
struct SeededRun {
    bool ok = false;
    std::vector<int> match;
    std::vector<morph::MatchPoint> invp;
    std::string out, err;
};

// One affine run with its own generator and sink. No newmat object is made
// here: the engine's own newmat calls are the ones that must take turns.
void run_seeded(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                unsigned seed, SeededRun& r)
{
    const Settings s;
    KeepSink sink;
    morph::RunContext run;
    run.sink = &sink;
    run.random.reseed(seed);
    // With nullptr the fitted matrix is not handed out. r.match and r.invp are written directly,
    // so two threads must not share one SeededRun.
    r.ok = corrset(points_a, points_b, 0, s.voter, 10, 14, kRefineAffine, 300, 10, s.constrainter, 50, 15, 20, r.match,
                   r.invp, nullptr, run);
    r.out = sink.out;
    r.err = sink.err;
}

void expect_same_run(const SeededRun& a, const SeededRun& b)
{
    // Exact equality is wanted, also for the coordinates: the same seed must give the same values,
    // whether or not another run is under way.
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.match, b.match);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    ASSERT_EQ(a.invp.size(), b.invp.size());
    for (size_t i = 0; i < a.invp.size(); i++) {
        EXPECT_EQ(a.invp[i].x, b.invp[i].x) << i;
        EXPECT_EQ(a.invp[i].y, b.invp[i].y) << i;
        EXPECT_EQ(a.invp[i].z, b.invp[i].z) << i;
    }
}

TEST(CorrsetRuns, TwoRunsAtOnceInTwoThreadsEqualTheRunsOneAfterTheOther)
{
    const std::vector<morph::MatchPoint> points_a = real_points("neocortex_rat_c010398b.swc", 9);
    // points_b1 has every tenth node and is smaller than A, so this run swaps; points_b2 is as
    // large as A and does not. The two threads thus take different paths at the same time.
    const std::vector<morph::MatchPoint> points_b1 =
        moved_by(moving_map(), real_points("neocortex_rat_c010398b.swc", 10));
    const std::vector<morph::MatchPoint> points_b2 = moved_by(moving_map(), points_a);
    SeededRun first, second;
    run_seeded(points_a, points_b1, 5, first);
    run_seeded(points_a, points_b2, 9, second);
    ASSERT_TRUE(first.ok) << first.err;
    ASSERT_TRUE(second.ok) << second.err;
    // The RANSAC lines of each run went to its own sink.
    EXPECT_NE(first.out.find("err_invp_min="), std::string::npos);

    SeededRun first_again, second_again;
    // The threads only read the shared point sets, and each writes to its own result. Both are
    // joined before the comparison, which would otherwise read results still being written.
    std::thread one([&] { run_seeded(points_a, points_b1, 5, first_again); });
    std::thread two([&] { run_seeded(points_a, points_b2, 9, second_again); });
    one.join();
    two.join();
    expect_same_run(first, first_again);
    expect_same_run(second, second_again);
}

} // namespace
