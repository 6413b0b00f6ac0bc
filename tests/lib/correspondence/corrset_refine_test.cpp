/*
 * Checks the trimmed ICP refinement, which improves a 4x4 map M carrying point set B onto a
 * reference set A. Most tests grow a synthetic tree or read a real one, move it by a known map G,
 * add jitter or drop points, and start the refinement from a disturbed inverse of G. Because the
 * true position of each B point is kept, the result is judged by its real error and not by the
 * cost the refinement reports about itself. The remaining tests feed degenerate, non-finite, huge
 * or invalid input and check the return value, the printed text and that M stays untouched bit for
 * bit.
 */
#include "correspondence/corrset_refine.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

NEWMAT::Matrix identity4()
{
    NEWMAT::Matrix m(4, 4);
    // NEWMAT leaves the elements of a new matrix unset, so they are cleared before the diagonal is
    // written. Its indices start at 1.
    m = 0.0;
    for (int i = 1; i <= 4; i++) m(i, i) = 1;
    return m;
}

// Uses only the top three rows. There is no division by a fourth coordinate, so m must have the
// last row 0 0 0 1 for the result to be the full map.
morph::MatchPoint apply(const NEWMAT::Matrix& m, const morph::MatchPoint& p)
{
    morph::MatchPoint q;
    q.x = m(1, 1) * p.x + m(1, 2) * p.y + m(1, 3) * p.z + m(1, 4);
    q.y = m(2, 1) * p.x + m(2, 2) * p.y + m(2, 3) * p.z + m(2, 4);
    q.z = m(3, 1) * p.x + m(3, 2) * p.y + m(3, 3) * p.z + m(3, 4);
    return q;
}

double dist(const morph::MatchPoint& a, const morph::MatchPoint& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Rotation by angle (radians) about a unit axis, then diag(scale) and an
// upper shear, then a translation: the kind of map the test pairs are made of.
NEWMAT::Matrix make_affine(double ax, double ay, double az, double angle, const double scale[3], double shear,
                           const double t[3])
{
    // The rotation formula below holds for a unit axis only, so callers may pass any axis but the
    // zero vector, which would divide by zero.
    double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    double c = std::cos(angle), s = std::sin(angle), one_minus_cos = 1 - c;
    double rotation[3][3] = {
        {c + ax * ax * one_minus_cos, ax * ay * one_minus_cos - az * s, ax * az * one_minus_cos + ay * s},
        {ay * ax * one_minus_cos + az * s, c + ay * ay * one_minus_cos, ay * az * one_minus_cos - ax * s},
        {az * ax * one_minus_cos - ay * s, az * ay * one_minus_cos + ax * s, c + az * az * one_minus_cos}};
    // The linear part is the product rotation * scale * shear, so a point is sheared first and
    // rotated last. Rotation and shear both have determinant 1, which leaves the product of the
    // three scales as the determinant of the whole.
    double shear_part[3][3] = {{1, shear, -shear}, {0, 1, shear}, {0, 0, 1}};
    NEWMAT::Matrix m = identity4();
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) {
            double v = 0;
            for (int j = 0; j < 3; j++) v += rotation[r][j] * scale[j] * shear_part[j][k];
            m(r + 1, k + 1) = v;
        }
    for (int r = 0; r < 3; r++) m(r + 1, 4) = t[r];
    return m;
}

// A tree-like point set: branching random walks of unit steps.
morph::PointSet make_tree(int n, unsigned seed, std::vector<int>* parents = nullptr)
{
    // One generator feeds every draw, so a seed fixes the whole tree. Adding, removing or
    // reordering a draw changes all later points and with them the data of each test that uses
    // that seed.
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    morph::PointSet pts(1);
    std::vector<morph::MatchPoint> heading(1, morph::MatchPoint{1, 0, 0});
    if (parents) parents->assign(1, -1);
    int tip = 0;
    for (int i = 1; i < n; i++) {
        // With probability 0.97 the walk goes on from the newest point, otherwise it branches from
        // an earlier one. The draw lies in [0, 1), so the index stays within 0 to i - 1: for i =
        // 10 a draw of 0.37 picks point 3. A parent therefore precedes its child.
        int from = unit(rng) < 0.97 ? tip : static_cast<int>(unit(rng) * i);
        morph::MatchPoint h = heading[from];
        h.x += 0.5 * gauss(rng), h.y += 0.5 * gauss(rng), h.z += 0.5 * gauss(rng);
        // The disturbed heading is brought back to length 1, so each edge has unit length and
        // jitter given as a share of the mean edge equals jitter in coordinates.
        double len = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
        h.x /= len, h.y /= len, h.z /= len;
        morph::MatchPoint p{pts[from].x + h.x, pts[from].y + h.y, pts[from].z + h.z};
        pts.push_back(p);
        heading.push_back(h);
        if (parents) parents->push_back(from);
        tip = i;
    }
    return pts;
}

// Node positions and parent indices of a real SWC file (plain columns).
morph::PointSet read_swc_points(const std::string& path, std::vector<int>& parents)
{
    std::istringstream in(testkit::read_file(path));
    std::string line;
    std::vector<long> numbers, parent_numbers;
    morph::PointSet pts;
    while (std::getline(in, line)) {
        // A leading carriage return marks a blank line in a file with Windows line ends, since
        // getline strips only the newline.
        if (line.empty() || line[0] == '#' || line[0] == '\r') continue;
        std::istringstream fields(line);
        long n, type, parent;
        double x, y, z, r;
        if (!(fields >> n >> type >> x >> y >> z >> r >> parent)) continue;
        pts.push_back(morph::MatchPoint{x, y, z});
        numbers.push_back(n);
        parent_numbers.push_back(parent);
    }
    parents.assign(pts.size(), -1);
    // Parents are looked up by node number, not by row, so the numbers need neither start at 1 nor
    // be consecutive. The first row with the number wins, and a root, whose parent number matches
    // no row, keeps -1. The search is quadratic in the number of points.
    for (size_t i = 0; i < pts.size(); i++)
        for (size_t j = 0; j < pts.size(); j++)
            if (numbers[j] == parent_numbers[i]) {
                parents[i] = static_cast<int>(j);
                break;
            }
    return pts;
}

double bbox_diagonal(const morph::PointSet& pts)
{
    // Starting from opposite infinities lets the first finite point set both bounds. A NaN
    // coordinate fails the comparisons inside min and max and leaves the bounds as they were. An
    // empty set gives an infinite diagonal.
    double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const morph::MatchPoint& p : pts) {
        double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

bool all_finite(const NEWMAT::Matrix& m)
{
    for (int r = 1; r <= m.Nrows(); r++)
        for (int c = 1; c <= m.Ncols(); c++)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

// Compares the stored bytes instead of using ==, so a NaN equals an identical NaN while 0.0 and
// -0.0 differ. The tests for an untouched M need this, as one of their matrices holds a NaN.
bool same_bits(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b)
{
    if (a.Nrows() != b.Nrows() || a.Ncols() != b.Ncols()) return false;
    for (int r = 1; r <= a.Nrows(); r++)
        for (int c = 1; c <= a.Ncols(); c++) {
            double x = a(r, c), y = b(r, c);
            if (std::memcmp(&x, &y, sizeof(double)) != 0) return false;
        }
    return true;
}

// Runs the refinement with standard output captured.
bool refine_captured(const morph::PointSet& points_a, const morph::PointSet& points_b, NEWMAT::Matrix& m,
                     morph::TrimmedICPStats& stats, std::string& out)
{
    // Text still waiting in the stdout buffer has to go out before the redirection, or it would
    // turn up in the captured text and break the exact comparisons.
    fflush(stdout);
    testing::internal::CaptureStdout();
    bool ok = morph::refine_affine_trimmed_icp(points_a, points_b, m, stats);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    return ok;
}

const char kHeader[] = "(6). refine affine transform (trimmed ICP) \n";
const char kKeepLine[] = "\tthe refinement does not lower the cost: keep the starting transform\n";

// A registration case: A the reference, B = G(A subset + jitter), and a start
// M near the truth G^-1; truth[i] is B[i]'s position in A's frame.
struct Case {
    // points_b and truth run in step: dropped points are missing from both, so index i means the
    // same point in each but not in points_a.
    morph::PointSet points_a, points_b, truth;
    // The two maps run in opposite directions: true_map takes A's frame to B's, start takes B's
    // frame to A's. Comparing a result with the truth therefore needs true_map.i().
    NEWMAT::Matrix start, true_map;
    // floor_rms is the RMS length of the jitter actually drawn, which is the error the exact
    // inverse of true_map would leave. size is the bounding box diagonal of A and serves as the
    // unit for tolerances.
    double floor_rms = 0, size = 0;
};

// Declared ahead of its definition because make_case measures its own start with it.
double rms_error(const Case& c, const NEWMAT::Matrix& m);

// parents serves only to find the mean edge length. The start has its own seed, so the disturbance
// can be changed without changing which points are dropped or how they are jittered.
Case make_case(const morph::PointSet& points_a, const std::vector<int>& parents, double dropout, double jitter,
               unsigned seed, double start_error = 0.02, unsigned start_seed = 1)
{
    Case c;
    c.points_a = points_a;
    c.size = bbox_diagonal(points_a);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    double edge_sum = 0;
    int edges = 0;
    for (size_t i = 0; i < points_a.size(); i++)
        if (parents[i] >= 0) {
            edge_sum += dist(points_a[i], points_a[parents[i]]);
            edges++;
        }
    // The spread applies to each axis, so the error in space is about sqrt(3) times larger: unit
    // edges and a jitter of 0.05 give a floor near 0.087. A set without edges falls back to a
    // length of 1.
    double sigma = jitter * (edges ? edge_sum / edges : 1.0);
    const double scale[3] = {1.1, 0.9, 1.05}, t[3] = {0.7 * c.size, -0.3 * c.size, 0.2 * c.size};
    c.true_map = make_affine(0.3, -0.8, 0.5, 2.4, scale, 0.08, t);
    double err2 = 0;
    for (size_t i = 0; i < points_a.size(); i++) {
        // The dropout draw is made even when dropout is 0, where it never drops a point. A dropped
        // point takes no jitter draws, so changing the dropout also changes the jitter of the
        // points after it.
        if (unit(rng) < dropout) continue;
        // Braced initialisers are evaluated from left to right, so the three draws go to x, y and
        // z in a fixed order.
        morph::MatchPoint e{sigma * gauss(rng), sigma * gauss(rng), sigma * gauss(rng)};
        morph::MatchPoint p{points_a[i].x + e.x, points_a[i].y + e.y, points_a[i].z + e.z};
        // The jitter is added in A's frame before the map, so mapping B back with the exact
        // inverse leaves exactly e as the error.
        c.points_b.push_back(apply(c.true_map, p));
        c.truth.push_back(points_a[i]);
        err2 += e.x * e.x + e.y * e.y + e.z * e.z;
    }
    c.floor_rms = std::sqrt(err2 / static_cast<double>(c.points_b.size()));
    // A start off by random linear and translation errors about A's
    // centroid, scaled to an RMS error of start_error times the tree's size
    // (RANSAC leaves about 2 %).
    morph::MatchPoint centre;
    for (const morph::MatchPoint& p : points_a)
        centre = morph::MatchPoint{centre.x + p.x / points_a.size(), centre.y + p.y / points_a.size(),
                                   centre.z + p.z / points_a.size()};
    // Moving the centroid to the origin first keeps the linear noise from acting as a large shift
    // when the tree lies far from the origin.
    NEWMAT::Matrix to_centre = identity4(), from_centre = identity4(), noise(4, 4);
    to_centre(1, 4) = -centre.x, to_centre(2, 4) = -centre.y, to_centre(3, 4) = -centre.z;
    from_centre(1, 4) = centre.x, from_centre(2, 4) = centre.y, from_centre(3, 4) = centre.z;
    // The fourth row of the noise stays zero, so the disturbed start keeps the last row 0 0 0 1.
    noise = 0.0;
    std::mt19937 rng_start(start_seed);
    for (int r = 1; r <= 3; r++) {
        for (int k = 1; k <= 3; k++) noise(r, k) = gauss(rng_start);
        // Linear noise moves a point in proportion to its distance from the centroid, so the shift
        // is scaled by the tree's size to be of comparable weight.
        noise(r, 4) = c.size * gauss(rng_start);
    }
    // Without jitter the error is proportional to f, and one correction reaches the target: an
    // error of 0.5 at f = 0.01 with a target of 2 gives f = 0.04. Jitter adds a part that does not
    // scale with f, so the step is repeated and closes in on the target.
    double f = 0.01;
    for (int it = 0; it < 4; it++) {
        c.start = from_centre * (identity4() + f * noise) * to_centre * c.true_map.i();
        f *= start_error * c.size / rms_error(c, c.start);
    }
    return c;
}

// Measures against the known partner of each point and not the nearest one. A map that collapses B
// onto some part of A may have a small nearest-point distance but still shows a large error here.
double rms_error(const Case& c, const NEWMAT::Matrix& m)
{
    double s = 0;
    for (size_t i = 0; i < c.points_b.size(); i++) {
        double d = dist(apply(m, c.points_b[i]), c.truth[i]);
        s += d * d;
    }
    return std::sqrt(s / static_cast<double>(c.points_b.size()));
}

TEST(TrimmedICP, RecoversAnExactAffineMapToRounding)
{
    std::vector<int> parents;
    struct Source {
        const char* name;
        morph::PointSet points;
    };
    std::vector<Source> sources;
    sources.push_back({"synthetic tree", make_tree(1500, 5, &parents)});
    std::vector<int> real_parents;
    sources.push_back({"neocortex_rat_c010398b",
                       read_swc_points(testkit::real_data_dir() + "/neocortex_rat_c010398b.swc", real_parents)});
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.points.size(), 1000u);
        // The first letter of the name picks the parent list: 's' stands for the synthetic tree,
        // anything else for the file. A further source would need its own parent list here.
        Case c = make_case(s.points, s.name[0] == 's' ? parents : real_parents, 0.0, 0.0, 1);
        NEWMAT::Matrix m = c.start;
        morph::TrimmedICPStats stats;
        std::string out;
        ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
        EXPECT_TRUE(stats.b_refined);
        // Guards the test itself: the start, set to about 2 % of the size, must be clearly wrong,
        // or the small final error would prove nothing.
        EXPECT_GT(rms_error(c, c.start), 1e-3 * c.size);
        EXPECT_LT(rms_error(c, m), 1e-10 * c.size) << out;
        NEWMAT::Matrix truth = c.true_map.i();
        // Linear entries are pure ratios and get an absolute tolerance of 1e-10, while the shifts
        // in column 4 are lengths and get it times the tree's size.
        for (int r = 1; r <= 3; r++)
            for (int k = 1; k <= 4; k++)
                EXPECT_NEAR(m(r, k), truth(r, k), (k == 4 ? c.size : 1.0) * 1e-10) << r << "," << k;
        // The last row is compared exactly, because it must be written as constants and not come
        // out of arithmetic.
        EXPECT_EQ(m(4, 1), 0);
        EXPECT_EQ(m(4, 2), 0);
        EXPECT_EQ(m(4, 3), 0);
        EXPECT_EQ(m(4, 4), 1);
        // Only pairs whose rounding error stands out are cut.
        EXPECT_GE(stats.n_pairs_final, 0.99 * static_cast<double>(c.points_b.size()));
    }
}

TEST(TrimmedICP, ReachesTheJitterFloorWithThirtyPercentDropped)
{
    std::vector<int> parents;
    morph::PointSet points_a = read_swc_points(testkit::real_data_dir() + "/pyramidal_rat_ca1_a.swc", parents);
    // Pins the contents of the data file, as the bounds below were set for this tree. A changed
    // file stops the test here instead of failing further down.
    ASSERT_EQ(points_a.size(), 2630u);
    const double kDropouts[] = {0.0, 0.1, 0.3};
    for (double dropout : kDropouts) {
        SCOPED_TRACE(dropout);
        Case c = make_case(points_a, parents, dropout, 0.05, 2);
        NEWMAT::Matrix m = c.start;
        morph::TrimmedICPStats stats;
        std::string out;
        ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
        double before = rms_error(c, c.start), after = rms_error(c, m);
        // The start has to be at least ten times worse than the floor, so that ending within 1.2
        // times the floor shows real convergence.
        EXPECT_GT(before, 10 * c.floor_rms);
        EXPECT_LE(after, 1.2 * c.floor_rms) << out;
        EXPECT_TRUE(stats.b_refined);
        EXPECT_LT(stats.d_mean_final, stats.d_mean_start);
    }
}

// Pairing only from B lets the fit squeeze B onto a dense part of A (the
// trimmed mean falls while the error grows); pairs from A prevent it.
TEST(TrimmedICP, DoesNotShrinkTheMovedSetOntoPartOfTheReference)
{
    // The true partners are known, so a collapse shows up in two ways: in the error against the
    // floor and in the volume factor of the map.
    std::vector<int> parents;
    morph::PointSet points_a = read_swc_points(testkit::real_data_dir() + "/entorhinal_ec3_a.swc", parents);
    ASSERT_EQ(points_a.size(), 13070u);
    // A start 3 % off, in a direction where pairs from B alone end with the
    // volume of B shrunk 200-fold and 400 times the jitter floor.
    Case c = make_case(points_a, parents, 0.3, 0.05, 2, 0.03, 1);
    NEWMAT::Matrix m = c.start;
    morph::TrimmedICPStats stats;
    std::string out;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
    EXPECT_LE(rms_error(c, m), 1.2 * c.floor_rms);
    NEWMAT::Matrix truth = c.true_map.i();
    // The ratio of the two determinants is the volume of the refined B relative to the true one. A
    // 200-fold shrink would give 0.005, far outside 1 ± 0.001.
    EXPECT_NEAR(NEWMAT::Matrix(m.SubMatrix(1, 3, 1, 3)).Determinant() /
                    NEWMAT::Matrix(truth.SubMatrix(1, 3, 1, 3)).Determinant(),
                1.0, 1e-3);
}

// Refitting a rigid or similarity model keeps M exactly of the model while
// it converges to the jitter floor from a start a few degrees off.
TEST(TrimmedICP, NarrowModelsStayOfTheirModelAndReachTheFloor)
{
    // The flag inside the model choice has to agree with the mirror column, since the column
    // builds the true map and the flag tells the refinement which handedness to fit.
    const struct {
        const char* name;
        morph::ModelChoice model;
        double scale;
        bool mirror;
    } cases[] = {
        {"rigid", {morph::Model::rigid, false}, 1.0, false},
        {"similarity", {morph::Model::similarity, false}, 1.25, false},
        {"rigid mirror", {morph::Model::rigid, true}, 1.0, true},
    };
    const morph::PointSet points_a = make_tree(1500, 4);
    const double kJitter = 0.05;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double scale[3] = {c.scale, c.scale, c.scale}, t[3] = {30, -12, 7};
        NEWMAT::Matrix true_map = make_affine(1, 2, -1, 1.1, scale, 0, t);
        // Negating the first column reflects x before the rotation. Lengths and angles are
        // unchanged, but the determinant turns negative, which no rotation can produce.
        if (c.mirror)
            for (int r = 1; r <= 3; r++) true_map(r, 1) = -true_map(r, 1);
        std::mt19937 rng(9);
        std::normal_distribution<double> gauss(0.0, kJitter);
        morph::PointSet points_b;
        double floor2 = 0;
        for (const morph::MatchPoint& a : points_a) {
            const morph::MatchPoint e{gauss(rng), gauss(rng), gauss(rng)};
            floor2 += e.x * e.x + e.y * e.y + e.z * e.z;
            points_b.push_back(apply(true_map, {a.x + e.x, a.y + e.y, a.z + e.z}));
        }
        const double floor_rms = std::sqrt(floor2 / static_cast<double>(points_a.size()));
        // The start: the true inverse turned by 3 degrees and shifted by a unit.
        const double one[3] = {1, 1, 1}, shift[3] = {1, 0, 0};
        // The disturbance is multiplied on the left, so it acts in A's frame after the exact
        // inverse. It is itself rigid with determinant 1, so the start already belongs to the
        // model being fitted, mirrored or not.
        NEWMAT::Matrix m = make_affine(0, 1, 1, 3 * M_PI / 180, one, 0, shift) * true_map.i();

        morph::TrimmedICPStats stats;
        morph::RunContext run;
        morph::NullSink sink;
        run.sink = &sink;
        ASSERT_TRUE(morph::refine_affine_trimmed_icp(points_a, points_b, m, stats, c.model, run));
        EXPECT_TRUE(stats.b_refined);
        double sum2 = 0;
        // No point was dropped here, so points_b[i] belongs to points_a[i] and no separate list of
        // true positions is needed.
        for (size_t i = 0; i < points_a.size(); i++) sum2 += std::pow(dist(apply(m, points_b[i]), points_a[i]), 2);
        EXPECT_LE(std::sqrt(sum2 / static_cast<double>(points_a.size())), 1.05 * floor_rms);

        const NEWMAT::Matrix linear = m.SubMatrix(1, 3, 1, 3);
        // For a linear part made of a scale s and a rotation or reflection, the transposed matrix
        // times itself is s squared times the identity. The mean of its diagonal gives s squared:
        // a true scale of 1.25 leads to s = 0.8 and 0.64.
        const NEWMAT::Matrix gram = linear.t() * linear;
        const double s2 = (gram(1, 1) + gram(2, 2) + gram(3, 3)) / 3;
        // The fitted scale depends on the jitter, so it is held to 1e-3 only. The shape of the
        // matrix does not, and is held to 1e-9 below.
        EXPECT_NEAR(std::sqrt(s2), 1 / c.scale, 1e-3);
        if (c.model.model == morph::Model::rigid) {
            EXPECT_NEAR(s2, 1.0, 1e-9);
        }
        // Equal diagonal entries and zero off-diagonal ones rule out stretch and shear.
        for (int i = 1; i <= 3; i++)
            for (int j = 1; j <= 3; j++) EXPECT_NEAR(gram(i, j) / s2, i == j ? 1 : 0, 1e-9);
        // The product above is the same for a rotation and a reflection, so the handedness has to
        // be read from the sign of the determinant.
        EXPECT_EQ(NEWMAT::Matrix(linear).Determinant() < 0, c.mirror);
    }
}

// A partial tracing: B holds only the first points of A in file order (the
// trunk and the branches grown first), moved by G with jitter; the rest of
// A has no counterpart. Each model refits its own truth from a start a few
// per cent off, and the scale of a similarity neither shrinks nor grows.
TEST(TrimmedICP, PartialTreesReachTheFloorAndFindTheirOverlap)
{
    const struct {
        const char* name;
        morph::Model model;
        // The case names give the share left out and this field the share kept, so 40 % trimmed
        // goes with 0.6.
        double kept; // share of A traced in B
        double scale;
    } cases[] = {
        {"affine, 40 % trimmed", morph::Model::affine, 0.6, 1.1},
        {"affine, 60 % trimmed", morph::Model::affine, 0.4, 1.1},
        {"similarity 1.3, 40 % trimmed", morph::Model::similarity, 0.6, 1.3},
        {"similarity 1.3, 60 % trimmed", morph::Model::similarity, 0.4, 1.3},
    };
    std::vector<int> parents;
    const morph::PointSet points_a = read_swc_points(testkit::real_data_dir() + "/neocortex_rat_c010398b.swc", parents);
    const double kJitter = 0.05;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double scale[3] = {c.scale, c.scale, c.scale}, t[3] = {40, -25, 12};
        const NEWMAT::Matrix true_map = make_affine(1, -2, 0.5, 2.2, scale, 0, t);
        std::mt19937 rng(17);
        std::normal_distribution<double> gauss(0.0, kJitter);
        morph::PointSet points_b, truth;
        double floor2 = 0;
        // Taking a prefix of the file, not a random sample, leaves whole regions of A without a
        // partner. That is harder than dropout, where a missing point still has near neighbours in
        // B.
        for (size_t i = 0; i < static_cast<size_t>(c.kept * static_cast<double>(points_a.size())); i++) {
            const morph::MatchPoint e{gauss(rng), gauss(rng), gauss(rng)};
            floor2 += e.x * e.x + e.y * e.y + e.z * e.z;
            points_b.push_back(apply(true_map, {points_a[i].x + e.x, points_a[i].y + e.y, points_a[i].z + e.z}));
            truth.push_back(points_a[i]);
        }
        const double floor_rms = std::sqrt(floor2 / static_cast<double>(points_b.size()));
        // The start: the truth turned by 4 degrees, shifted, and (for the
        // similarity) 5 % too small.
        const double shrink[3] = {0.95, 0.95, 0.95}, shift[3] = {3, -2, 1};
        // The disturbance acts about the origin of A's frame, so its effect grows with distance:
        // the 5 % shrink alone moves a point 100 units out by 5. It is applied in the affine cases
        // as well.
        NEWMAT::Matrix m = make_affine(1, 1, 0, 4 * M_PI / 180, shrink, 0, shift) * true_map.i();

        morph::TrimmedICPStats stats;
        morph::RunContext run;
        morph::NullSink sink;
        run.sink = &sink;
        ASSERT_TRUE(morph::refine_affine_trimmed_icp(points_a, points_b, m, stats, {c.model, false}, run));
        EXPECT_TRUE(stats.b_refined);
        // Ending at the round cap could still give a good error by chance, so convergence is
        // checked on its own.
        EXPECT_FALSE(stats.hit_round_cap);
        double sum2 = 0;
        for (size_t i = 0; i < points_b.size(); i++) sum2 += std::pow(dist(apply(m, points_b[i]), truth[i]), 2);
        EXPECT_LE(std::sqrt(sum2 / static_cast<double>(points_b.size())), 1.1 * floor_rms);
        // The two shares differ by design: nearly all of B has a partner in A, while only the
        // traced part of A has one in B, so a kept share of 0.6 must be reported as 0.55 to 0.65.
        EXPECT_GT(stats.share_b_final, 0.95);
        EXPECT_NEAR(stats.share_a_final, c.kept, 0.05);
        // The map from B to A undoes the scale, so its determinant is 1 / scale cubed: for 1.3
        // that is 0.455, its cube root is 0.769, and times 1.3 gives 1.
        const double det = NEWMAT::Matrix(m.SubMatrix(1, 3, 1, 3)).Determinant();
        EXPECT_NEAR(std::cbrt(det) * c.scale, 1.0, 1e-3);
    }
}

// Keeps what a run printed.
class KeepSink final : public morph::MessageSink
{
  public:
    // The text arrives with its length, so exactly n characters are appended and no terminating
    // zero is relied on.
    void progress(const char* text, size_t n) override { out.append(text, n); }
    void message(const char* text, size_t n) override { err.append(text, n); }
    std::string out, err;
};

// Sets of some ten thousand points are refined on every 16th point first;
// the result is the same bits on any thread count, and at the floor.
TEST(TrimmedICP, CoarseToFineGivesTheSameResultOnAnyThreadCount)
{
    std::vector<int> parents;
    // make_case takes parents by reference, so it sees the list that make_tree fills whichever
    // argument is evaluated first. Passing it by value could copy the list while it is still
    // empty.
    Case c = make_case(make_tree(40000, 12, &parents), parents, 0.1, 0.05, 7);
    NEWMAT::Matrix first;
    morph::TrimmedICPStats first_stats;
    std::string first_out;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        KeepSink sink;
        morph::RunContext run;
        run.sink = &sink;
        run.threads = threads;
        NEWMAT::Matrix m = c.start;
        morph::TrimmedICPStats stats;
        ASSERT_TRUE(morph::refine_affine_trimmed_icp(c.points_a, c.points_b, m, stats, morph::ModelChoice(), run));
        EXPECT_EQ(stats.n_levels, 2);
        // 40000 points taken every 16th give 2500. Only the count of the fixed set is pinned,
        // because the number of moving points depends on the random dropout.
        EXPECT_NE(sink.out.find("\t>>every 16th point: 2500 fixed, "), std::string::npos) << sink.out;
        EXPECT_NE(sink.out.find("\t>>all points: 40000 fixed, "), std::string::npos) << sink.out;
        EXPECT_FALSE(stats.hit_round_cap);
        EXPECT_LE(rms_error(c, m), 1.05 * c.floor_rms);
        // A default-constructed matrix has no rows, which marks the first pass. That run becomes
        // the reference for the other thread counts.
        if (first.Nrows() == 0) {
            first = m;
            first_stats = stats;
            first_out = sink.out;
        } else {
            // Bitwise equality is stricter than a tolerance: floating-point sums depend on the
            // order of the additions, so splitting them differently per thread count would show up
            // here.
            EXPECT_TRUE(same_bits(m, first));
            EXPECT_EQ(stats.n_rounds, first_stats.n_rounds);
            EXPECT_EQ(sink.out, first_out);
        }
    }
}

// A refinement cut short by its round cap says so; one that converged does not.
TEST(TrimmedICP, TellsWhetherItStoppedAtItsRoundCap)
{
    std::vector<int> parents;
    Case c = make_case(make_tree(1500, 3, &parents), parents, 0.1, 0.05, 2, 0.05);
    morph::RunContext run;
    morph::NullSink sink;
    run.sink = &sink;
    morph::TrimmedICPSettings short_run;
    short_run.max_rounds = 2;
    NEWMAT::Matrix m = c.start;
    morph::TrimmedICPStats stats;
    ASSERT_TRUE(
        morph::refine_affine_trimmed_icp(c.points_a, c.points_b, m, stats, morph::ModelChoice(), short_run, run));
    EXPECT_TRUE(stats.hit_round_cap);
    EXPECT_EQ(stats.n_rounds, 4); // two on the generous pairs, two on the overlap's
    // The capped run has already changed m, so the full run needs the start again to be
    // comparable.
    m = c.start;
    ASSERT_TRUE(morph::refine_affine_trimmed_icp(c.points_a, c.points_b, m, stats, morph::ModelChoice(), run));
    EXPECT_FALSE(stats.hit_round_cap);
    EXPECT_GT(stats.n_rounds, 4);
}

TEST(TrimmedICP, PrintsItsProgressInTheFixedFormat)
{
    std::vector<int> parents;
    Case c = make_case(make_tree(400, 9, &parents), parents, 0.1, 0.05, 4);
    NEWMAT::Matrix m = c.start;
    morph::TrimmedICPStats stats;
    std::string out;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
    // The size of the array counts the terminating zero, hence the minus one.
    ASSERT_EQ(out.compare(0, sizeof(kHeader) - 1, kHeader), 0) << out;
    std::istringstream lines(out.substr(sizeof(kHeader) - 1));
    std::string line;
    int expected_round = 0;
    // Round lines, with the line that starts the rounds on the overlap's
    // pairs between them.
    while (std::getline(lines, line) && (line.compare(0, 2, "\t(") == 0 || line == "\t>>overlap pairs ")) {
        // Both accepted kinds of line start with a tab, and the second character tells them apart.
        // The overlap line carries no numbers and does not advance the round count.
        if (line[1] == '>') continue;
        int round, kept;
        double mean, share_moving, share_fixed, cost;
        // Catches text after the cost: a line that ends there fills six fields, and one more
        // character would make it seven.
        char tail;
        ASSERT_EQ(sscanf(line.c_str(),
                         "\t(%d). pairs kept=%d, trimmed mean distance=%lf, overlap %lf of moving, %lf of fixed, "
                         "cost=%lf%c",
                         &round, &kept, &mean, &share_moving, &share_fixed, &cost, &tail),
                  6)
            << line;
        // sscanf ignores padding and the number of decimals, so the parsed values are printed
        // again and compared as text. Round 7 must appear as "(  7)", which the parsing alone
        // would not enforce.
        char expect[160];
        snprintf(expect, sizeof expect,
                 "\t(%3d). pairs kept=%d, trimmed mean distance=%f, overlap %.3f of moving, %.3f of fixed, cost=%f",
                 round, kept, mean, share_moving, share_fixed, cost);
        EXPECT_EQ(line, expect);
        EXPECT_EQ(round, expected_round++);
    }
    // Round lines count from 0 without restarting at the overlap line, so there is one more line
    // than rounds.
    EXPECT_EQ(expected_round, stats.n_rounds + 1);
    char last[160];
    // The loop ends on the first line that is not a round line and leaves it in line, which must
    // be the closing summary.
    snprintf(last, sizeof last, "\tkeep the refined transform: cost %f -> %f, trimmed mean distance %f -> %f",
             stats.cost_start, stats.cost_final, stats.d_mean_start, stats.d_mean_final);
    EXPECT_EQ(line, last);
    EXPECT_FALSE(std::getline(lines, line));
}

// Both runs begin from the same start in one process, so any state carried over from the first
// call would show as a difference in the second.
TEST(TrimmedICP, IsDeterministic)
{
    std::vector<int> parents;
    Case c = make_case(make_tree(800, 21, &parents), parents, 0.3, 0.05, 6);
    NEWMAT::Matrix m1 = c.start, m2 = c.start;
    morph::TrimmedICPStats s1, s2;
    std::string out1, out2;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m1, s1, out1));
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m2, s2, out2));
    EXPECT_TRUE(same_bits(m1, m2));
    EXPECT_EQ(out1, out2);
}

// The never-worse rule: M is replaced only by a lower trimmed mean distance.
TEST(TrimmedICP, KeepsAStartThatCannotBeImproved)
{
    // Identical sets under the identity: every pair distance is 0.
    morph::PointSet points_a = make_tree(300, 2);
    NEWMAT::Matrix m = identity4(), before = m;
    morph::TrimmedICPStats stats;
    std::string out;
    // The same set is passed as both sides, so the cost starts at its lowest possible value and no
    // fit can beat it.
    ASSERT_TRUE(refine_captured(points_a, points_a, m, stats, out));
    EXPECT_TRUE(same_bits(m, before));
    EXPECT_FALSE(stats.b_refined);
    EXPECT_EQ(stats.d_mean_start, 0);
    EXPECT_NE(out.find(kKeepLine), std::string::npos) << out;

    // A converged result refined again never gets worse, and when it is
    // kept it is kept bit for bit.
    std::vector<int> parents;
    Case c = make_case(make_tree(1000, 8, &parents), parents, 0.3, 0.05, 3);
    NEWMAT::Matrix first = c.start;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, first, stats, out));
    NEWMAT::Matrix second = first;
    morph::TrimmedICPStats again;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, second, again, out));
    EXPECT_LE(again.cost_final, stats.cost_final);
    // Exact equality is intended: scoring a start must give the very number the first run reported
    // for the same matrix, or the never-worse comparison would rest on two different measures.
    EXPECT_EQ(again.cost_start, stats.cost_final);
    EXPECT_EQ(again.d_mean_start, stats.d_mean_final);
    // A second run may still find a small gain, so both outcomes are allowed and the bitwise check
    // applies only when M was kept.
    if (!again.b_refined) {
        EXPECT_TRUE(same_bits(second, first));
        EXPECT_NE(out.find(kKeepLine), std::string::npos) << out;
    }
}

TEST(TrimmedICP, KeepsTheStartWhenTheSystemIsDegenerate)
{
    struct Degenerate {
        const char* name;
        morph::PointSet points_a, points_b;
        const char* stop; // the stop line expected
    };
    morph::PointSet plane, line_pts, few{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, one{{1, 2, 3}};
    for (int i = 0; i < 50; i++) {
        // Fills a flat grid seven points wide: i = 9 gives (2, 1, 0).
        plane.push_back(morph::MatchPoint{double(i % 7), double(i / 7), 0});
        line_pts.push_back(morph::MatchPoint{double(i), 2.0 * i, -1.0 * i});
    }
    // One bad coordinate is enough to make a point unusable, so these sets are not empty but offer
    // no pair at all.
    morph::PointSet B_all_nan(20, morph::MatchPoint{kNaN, 0, 0}), B_all_inf(20, morph::MatchPoint{0, kInf, 0});
    morph::PointSet shifted_plane = plane;
    // The shift of 0.3 plus the 0.01 of the start stays under half the grid spacing, so each point
    // is still nearest to its own partner. The stop thus comes from the flat shape and not from
    // wrong pairs.
    for (morph::MatchPoint& p : shifted_plane) p.x += 0.3;
    const std::vector<Degenerate> cases = {
        {"coplanar points", plane, shifted_plane, "\tstop: singular system (coplanar points)\n"},
        {"collinear points", line_pts, line_pts, "\tstop: singular system (coplanar points)\n"},
        {"three points", few, few, "\tstop: singular system (coplanar points)\n"},
        {"one point each", one, one, "\tstop: fewer than 4 pairs kept\n"},
        {"B all NaN", plane, B_all_nan, "\tstop: fewer than 4 pairs kept\n"},
        {"B all infinite", plane, B_all_inf, "\tstop: fewer than 4 pairs kept\n"},
        {"A all NaN", B_all_nan, plane, "\tstop: fewer than 4 pairs kept\n"},
    };
    for (const Degenerate& d : cases) {
        SCOPED_TRACE(d.name);
        NEWMAT::Matrix m = identity4();
        // A small shift keeps the start from being a perfect fit on identical sets, so M is kept
        // because the system cannot be solved and not because the cost is already 0.
        m(1, 4) = 0.01;
        NEWMAT::Matrix before = m;
        morph::TrimmedICPStats stats;
        std::string out;
        // Input that cannot be refined is not an error: the call returns true and M is a valid,
        // unchanged result.
        ASSERT_TRUE(refine_captured(d.points_a, d.points_b, m, stats, out));
        EXPECT_TRUE(same_bits(m, before));
        EXPECT_FALSE(stats.b_refined);
        EXPECT_EQ(stats.n_rounds, 0);
        EXPECT_NE(out.find(d.stop), std::string::npos) << out;
        EXPECT_NE(out.find(kKeepLine), std::string::npos) << out;
    }
}

TEST(TrimmedICP, ToleratesNonFiniteAndHugeCoordinates)
{
    std::vector<int> parents;
    Case c = make_case(make_tree(1000, 13, &parents), parents, 0.0, 0.0, 5);
    // Scattered NaN and infinite coordinates in both sets are left out.
    for (size_t i = 0; i < c.points_a.size(); i += 37) c.points_a[i].y = i % 2 ? kNaN : -kInf;
    // The points are spoiled only after make_case has run, so truth keeps the good positions.
    // Parity mixes the two kinds of bad value: in B, point 5 gets infinity and point 46 NaN.
    for (size_t i = 5; i < c.points_b.size(); i += 41) c.points_b[i].z = i % 2 ? kInf : kNaN;
    NEWMAT::Matrix m = c.start;
    morph::TrimmedICPStats stats;
    std::string out;
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
    EXPECT_TRUE(all_finite(m));
    EXPECT_TRUE(stats.b_refined);
    for (size_t i = 0; i < c.points_b.size(); i++) {
        // Only points spoiled in B itself are skipped. Those whose partner was spoiled in A are
        // still checked, since the map has to be right for them too.
        if (std::isfinite(c.points_b[i].z)) {
            EXPECT_LT(dist(apply(m, c.points_b[i]), c.truth[i]), 1e-8 * c.size) << i;
        }
    }

    // Coordinates near the top of the double range overflow every sum; the
    // refinement stops without a NaN and keeps a finite M.
    morph::PointSet huge = make_tree(200, 4);
    // The square of 1e306 is beyond the double range, so squared distances overflow to infinity,
    // and differences of infinities would then become NaN.
    for (morph::MatchPoint& p : huge) p = morph::MatchPoint{p.x * 1e306, p.y * 1e306, p.z * 1e306};
    NEWMAT::Matrix mh = identity4();
    mh(1, 4) = 1e305;
    ASSERT_TRUE(refine_captured(huge, huge, mh, stats, out));
    EXPECT_TRUE(all_finite(mh));
    // The printed numbers are searched as well, because a NaN in a mean or cost might never reach
    // the matrix. Infinity in the text is accepted.
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
}

TEST(TrimmedICP, RefusesInvalidInput)
{
    morph::PointSet points_a = make_tree(50, 1), empty;
    NEWMAT::Matrix nan_m = identity4();
    nan_m(2, 3) = kNaN;
    NEWMAT::Matrix inf_m = identity4();
    inf_m(1, 4) = kInf;
    struct Invalid {
        const char* name;
        morph::PointSet points_a, points_b;
        NEWMAT::Matrix m;
        const char* message;
    };
    // The set that is empty differs between the first two rows, while the rest pair valid points
    // with a bad matrix, so each row breaks a single condition.
    const std::vector<Invalid> cases = {
        {"A empty", empty, points_a, identity4(), "ERROR: Invalid input parameters! \n"},
        {"B empty", points_a, empty, identity4(), "ERROR: Invalid input parameters! \n"},
        {"M 3x3", points_a, points_a, NEWMAT::Matrix(3, 3), "ERROR: Input affine matrix is invalid! \n"},
        {"M with NaN", points_a, points_a, nan_m, "ERROR: Input affine matrix is invalid! \n"},
        {"M with inf", points_a, points_a, inf_m, "ERROR: Input affine matrix is invalid! \n"},
    };
    for (const Invalid& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix m = c.m;
        // The 3x3 matrix was created without values, so it is filled here to give the comparison
        // afterwards defined contents.
        if (m.Nrows() == 3) m = 0.0;
        NEWMAT::Matrix before = m;
        morph::TrimmedICPStats stats;
        fflush(stdout);
        testing::internal::CaptureStdout();
        // refine_captured takes only stdout, so both streams are captured by hand here: the
        // message has to go to stderr and nothing at all to stdout.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(morph::refine_affine_trimmed_icp(c.points_a, c.points_b, m, stats));
        fflush(stdout);
        fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // A refused call must leave M alone, including the NaN and infinite entries that caused
        // the refusal.
        EXPECT_TRUE(same_bits(m, before));
    }
}

TEST(TrimmedICP, TakesWellUnderASecondAtTwoThousandPoints)
{
    std::vector<int> parents;
    morph::PointSet points_a = read_swc_points(testkit::real_data_dir() + "/pyramidal_rat_ca1_a.swc", parents);
    // Both lists are cut together because make_case reads them by the same index. It also uses
    // parents[i] as an index into the points, so a parent must stand before its child in the file
    // for the cut to keep it in range.
    points_a.resize(2000);
    parents.resize(2000);
    Case c = make_case(points_a, parents, 0.3, 0.05, 9);
    NEWMAT::Matrix m = c.start;
    morph::TrimmedICPStats stats;
    std::string out;
    // Only the refinement is timed, with building the case left out. The clock is a steady one, so
    // an adjustment of the system time cannot distort the result.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(refine_captured(c.points_a, c.points_b, m, stats, out));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("rounds", stats.n_rounds);
    // This is elapsed time and not processor time, so a slow build or a busy machine counts
    // against the limit.
    EXPECT_LT(seconds, 1.0);
}

} // namespace
