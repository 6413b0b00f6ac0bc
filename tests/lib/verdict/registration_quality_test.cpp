// The quality figures: distance summaries, the reading of a matrix, and the
// verdict's rules on a real neuron placed right, partly, nearly and wrongly.
#include "verdict/registration_quality.h"

#include "morphology/morphfiles.h"
#include "run/tree_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

TEST(RegistrationQuality, DistanceSummary)
{
    struct Case {
        std::vector<double> d;
        double rms, median, max;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0, 0},
        {{3}, 3, 3, 3},
        {{4, 0, 3}, std::sqrt(25.0 / 3), 3, 4},
        {{1, 4, 2, 3}, std::sqrt(30.0 / 4), 2.5, 4},
    };
    for (const Case& c : cases) {
        const morph::DistanceSummary s = morph::summarize_distances(c.d);
        EXPECT_EQ(s.count, static_cast<int>(c.d.size()));
        EXPECT_DOUBLE_EQ(s.rms, c.rms);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.max, c.max);
    }
}

// L = R(axis z, angle) * diag(s) * (I + U) [* diag(-1, 1, 1)], read back.
TEST(RegistrationQuality, MatrixReadingRecoversItsParts)
{
    struct Case {
        double angle_deg;
        double s[3];
        double u[3];
        bool mirror;
    };
    const std::vector<Case> cases = {
        {0, {1, 1, 1}, {0, 0, 0}, false},
        {30, {1.2, 0.9, 1.1}, {0.05, -0.02, 0.08}, false},
        {120, {0.8, 1.3, 1}, {0, 0.1, 0}, true},
        {180, {1, 1, 1}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const double a = c.angle_deg * kPi / 180;
        const double rotation[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
        const double upper[3][3] = {
            {c.s[0], c.s[0] * c.u[0], c.s[0] * c.u[1]}, {0, c.s[1], c.s[1] * c.u[2]}, {0, 0, c.s[2]}};
        double m[4][4] = {};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                for (int k = 0; k < 3; k++) m[i][j] += rotation[i][k] * upper[k][j];
                if (c.mirror && j == 0) m[i][j] = -m[i][j];
            }
            m[i][3] = 10.0 * (i + 1);
        }
        m[3][3] = 1;
        const morph::MatrixReading r = morph::read_matrix(m);
        SCOPED_TRACE(c.angle_deg);
        EXPECT_EQ(r.mirror, c.mirror);
        EXPECT_NEAR(r.rotation_deg, c.angle_deg, 1e-9);
        if (c.angle_deg > 0) {
            EXPECT_NEAR(std::fabs(r.rotation_axis[2]), 1, 1e-9);
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(r.scales[k], c.s[k], 1e-12);
            EXPECT_NEAR(r.shear[k], c.u[k], 1e-12);
            EXPECT_EQ(r.translation[k], 10.0 * (k + 1));
        }
        EXPECT_NEAR(r.determinant, (c.mirror ? -1 : 1) * c.s[0] * c.s[1] * c.s[2], 1e-12);
    }
}

// A line of points one unit apart, so that the unit is 1.
morph::PointSet line_points(int n)
{
    morph::PointSet p;
    for (int i = 0; i < n; i++) p.push_back({double(i), 0, 0});
    return p;
}

morph::RegistrationResult result_with(const morph::PointSet& moved)
{
    morph::RegistrationResult r;
    r.moved = moved;
    for (int k = 0; k < 4; k++) r.ransac_matrix[k][k] = r.matrix[k][k] = 1;
    for (size_t i = 0; i < moved.size(); i++) r.matches.emplace_back(static_cast<int>(i), static_cast<int>(i));
    return r;
}

TEST(RegistrationQuality, SeedPairsAndUnit)
{
    const morph::PointSet fixed = line_points(100);
    morph::PointSet off = fixed;
    for (size_t i = 0; i < fixed.size(); i++) off[i].y = i < 30 ? 1.5 : 10; // 30 seed pairs within 2 units
    const morph::RegistrationOptions options;
    const morph::RegistrationQuality q =
        morph::assess_registration(fixed, {}, fixed, {}, result_with(off), options, 1, {});
    EXPECT_EQ(q.seed_pairs.count, 30);
    EXPECT_DOUBLE_EQ(q.seed_pairs.rms, 1.5);
    // A unit that is no length falls back to 1.
    for (double unit : {0.0, static_cast<double>(NAN)})
        EXPECT_EQ(morph::assess_registration(fixed, {}, fixed, {}, result_with(fixed), options, unit, {}).unit, 1);
}

struct Tree {
    morph::PointSet points;
    std::vector<int> parents;
};

Tree read_real(const char* name)
{
    const morph::NeuronTree nt = morph::read_swc_file(QString(MORPH_TEST_DATA_DIR "/real/") + name);
    return {morph::tree_points(nt), morph::tree_parents(nt)};
}

// The first n nodes of a tree whose parents come before their children: a
// connected part, as a partial tracing is.
Tree first_nodes(const Tree& t, size_t n)
{
    Tree out{{t.points.begin(), t.points.begin() + static_cast<long>(n)}, {}};
    for (size_t j = 0; j < n; j++) out.parents.push_back(t.parents[j] < static_cast<int>(n) ? t.parents[j] : -1);
    return out;
}

// Each coordinate moved by up to +-amount, the same on every run.
morph::PointSet jittered(const morph::PointSet& points, double amount)
{
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 4294967296.0 * 2 - 1;
    };
    morph::PointSet out;
    for (const morph::MatchPoint& p : points) {
        const double dx = next(), dy = next(), dz = next();
        out.push_back({p.x + amount * dx, p.y + amount * dy, p.z + amount * dz});
    }
    return out;
}

// The points carried by m about their centroid (m's linear part only).
morph::PointSet about_centroid(const morph::PointSet& points, const double m[3][3], double result[4][4])
{
    morph::MatchPoint c;
    for (const morph::MatchPoint& p : points) {
        c.x += p.x / static_cast<double>(points.size());
        c.y += p.y / static_cast<double>(points.size());
        c.z += p.z / static_cast<double>(points.size());
    }
    const double cc[3] = {c.x, c.y, c.z};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) result[i][j] = i == j ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        result[i][3] = cc[i];
        for (int j = 0; j < 3; j++) {
            result[i][j] = m[i][j];
            result[i][3] -= m[i][j] * cc[j];
        }
    }
    morph::PointSet out;
    for (const morph::MatchPoint& p : points)
        out.push_back({result[0][0] * p.x + result[0][1] * p.y + result[0][2] * p.z + result[0][3],
                       result[1][0] * p.x + result[1][1] * p.y + result[1][2] * p.z + result[1][3],
                       result[2][0] * p.x + result[2][1] * p.y + result[2][2] * p.z + result[2][3]});
    return out;
}

// A reason that holds the text and ends as said.
bool has_reason(const morph::RegistrationQuality& q, const std::string& text, const std::string& end)
{
    for (const std::string& r : q.reasons)
        if (r.find(text) != std::string::npos && r.size() >= end.size() &&
            r.compare(r.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

// Each rule on results placed by hand (the moving tree is its own truth):
// the verdict and a reason that names what decided it.
TEST(RegistrationQuality, VerdictRules)
{
    const Tree whole = read_real("neocortex_rat_c010398b.swc");
    const Tree part = first_nodes(whole, whole.points.size() * 6 / 10);
    const Tree other = read_real("pyramidal_rat_ca1_a.swc");
    const double jitter = 0.05; // about a twentieth of an edge
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double turn = 0.02; // a small turn about z, a near miss of many jitters at the tips
    const double turned[3][3] = {{std::cos(turn), -std::sin(turn), 0}, {std::sin(turn), std::cos(turn), 0}, {0, 0, 1}};
    const double flat[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0.05}};
    const double scaled[3][3] = {{1.25, 0, 0}, {0, 1.25, 0}, {0, 0, 1.25}};
    // Imaging squashed the moving tree along z to 0.3 (about its centroid);
    // the fit stretches it back.
    Tree squashed = whole;
    double mean_z = 0;
    for (const morph::MatchPoint& p : whole.points) mean_z += p.z / static_cast<double>(whole.points.size());
    for (morph::MatchPoint& p : squashed.points) p.z = mean_z + 0.3 * (p.z - mean_z);
    const double unsquash[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1 / 0.3}};
    // A map 40 times larger than the trees' size ratio.
    const double blown[3][3] = {{40, 0, 0}, {0, 40, 0}, {0, 0, 40}};
    struct Case {
        const char* what;
        const Tree& fixed;
        const Tree& moving;
        const double (*linear)[3];
        morph::Model model;
        int refine_rounds; // -1: unrefined
        morph::Verdict verdict;
        const char* reason; // a text of a failed reason, or of a passed one for a good verdict
    };
    const Case cases[] = {
        {"right", whole, whole, identity, morph::Model::affine, -1, morph::Verdict::good, "overlap"},
        {"partial template", part, whole, identity, morph::Model::affine, -1, morph::Verdict::good, "overlap"},
        {"partial moving", whole, part, identity, morph::Model::affine, -1, morph::Verdict::good, "overlap"},
        {"near miss", whole, whole, turned, morph::Model::affine, -1, morph::Verdict::doubtful,
         "refit: moves the tree"},
        {"flattened", whole, whole, flat, morph::Model::affine, -1, morph::Verdict::failed, "matrix: "},
        {"too narrow a model", whole, whole, scaled, morph::Model::rigid, -1, morph::Verdict::doubtful,
         "the model may be too narrow"},
        {"at the round cap", whole, whole, identity, morph::Model::affine, morph::kRefineRoundCap,
         morph::Verdict::doubtful, "stopped at its cap"},
        {"another neuron", whole, other, identity, morph::Model::affine, -1, morph::Verdict::failed, "chance: "},
        {"imaging anisotropy", whole, squashed, unsquash, morph::Model::affine, -1, morph::Verdict::good,
         "an imaging axis scale of 3.33 measured along (0, 0, 1)"},
        {"absurd scale", whole, whole, blown, morph::Model::affine, -1, morph::Verdict::failed,
         "matrix scale: the map scales by 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        morph::RegistrationResult r;
        const morph::PointSet moving = jittered(c.moving.points, jitter);
        r.moved = about_centroid(moving, c.linear, r.matrix);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) r.ransac_matrix[i][j] = r.matrix[i][j];
        r.refine.ran = c.refine_rounds >= 0;
        r.refine.rounds = c.refine_rounds;
        r.refine.hit_round_cap = c.refine_rounds >= morph::kRefineRoundCap;
        morph::RegistrationOptions options;
        options.model = c.model;
        options.refine = r.refine.ran;
        const morph::RegistrationQuality q =
            morph::assess_registration(c.fixed.points, c.fixed.parents, moving, c.moving.parents, r, options, 1, {});
        EXPECT_EQ(morph::verdict_name(q.verdict), std::string(morph::verdict_name(c.verdict))) << q.main_reason;
        EXPECT_TRUE(has_reason(q, c.reason, c.verdict == morph::Verdict::good ? ": passed" : ": failed"))
            << q.main_reason;
        EXPECT_EQ(q.main_reason.empty(), c.verdict == morph::Verdict::good);
        // The residuals are those of the final correspondence.
        EXPECT_EQ(q.residuals.count, static_cast<int>(q.final_pairs.size()));
        EXPECT_GT(q.residuals.count, 0);
    }
}

TEST(RegistrationQuality, VerdictOrder)
{
    using morph::Verdict;
    EXPECT_TRUE(morph::verdict_below(Verdict::doubtful, Verdict::good));
    EXPECT_TRUE(morph::verdict_below(Verdict::failed, Verdict::doubtful));
    EXPECT_FALSE(morph::verdict_below(Verdict::good, Verdict::doubtful));
    EXPECT_FALSE(morph::verdict_below(Verdict::doubtful, Verdict::doubtful));
    Verdict v = Verdict::good;
    EXPECT_TRUE(morph::parse_verdict("doubtful", v) && v == Verdict::doubtful);
    EXPECT_FALSE(morph::parse_verdict("fine", v));
}

} // namespace
