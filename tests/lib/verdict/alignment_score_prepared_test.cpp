// The fixed tree's half of a score prepared once: every figure of the
// evidence and the score bit for bit as when each call prepares it, on
// random trees with ties, duplicates, NaNs, broken links and extents that
// leave the fixed tree unscaled.
#include "verdict/alignment_score.h"

#include "tests/oracles/exact_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using exact::same_bits;
using exact::same_values;
using morph::AlignmentEvidence;
using morph::MatchPoint;
using morph::PointSet;
using morph::RefitFigures;

// parents[i] is the index of node i's parent, -1 for a root. Here it may also be out of range,
// point at the node itself, or be empty while the points are not.
struct Tree {
    PointSet points;
    std::vector<int> parents;
};

// A random tree of n nodes: a walk from random parents in file order, its
// coordinates from the pool scaled by `unit`; some links broken (out of
// range, self) and, for kind 3, no links at all.
Tree random_tree(size_t n, exact::Pool pool, double unit, int kind, std::mt19937& rng)
{
    Tree t;
    std::uniform_int_distribution<int> pick(0, 99);
    for (size_t i = 0; i < n; i++) {
        // Taken from the nodes before i, so the parent's point exists when the walk reads it
        // below.
        const int parent = i == 0 ? -1 : static_cast<int>(std::uniform_int_distribution<size_t>(0, i - 1)(rng));
        // Of 100 rolls, 0 and 1 cut the link, 2 points past the end, 3 points at the node itself,
        // and the other 96 keep the parent. The position is still walked from the true parent, so
        // a broken link leaves the shape alone.
        const int roll = pick(rng);
        t.parents.push_back(roll < 2   ? -1
                            : roll < 3 ? static_cast<int>(n + 5)
                            : roll < 4 ? static_cast<int>(i)
                                       : parent);
        const MatchPoint base = parent >= 0 ? t.points[static_cast<size_t>(parent)] : MatchPoint{0, 0, 0};
        // Duplicates of the parent make zero-length links and tied distances.
        if (pick(rng) < 5 && parent >= 0) {
            t.points.push_back(base);
            continue;
        }
        // Braces evaluate their elements from left to right, so x, y and z take their draws in a
        // fixed order; function arguments would not promise that.
        t.points.push_back({base.x + unit * exact::draw(pool, rng), base.y + unit * exact::draw(pool, rng),
                            base.z + unit * exact::draw(pool, rng)});
    }
    // Kind 3 is the one kind that matters in here; the first test gives kinds 1 and 2 their
    // meaning.
    if (kind == 3) t.parents.clear();
    return t;
}

struct Matrix {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Close to the identity: each entry of the 3 by 3 part moves by at most 0.3, so the diagonal stays
// between 0.7 and 1.3. The shift is at most one `unit` per axis, which keeps it in proportion to
// the tree, and the last row stays 0 0 0 1.
Matrix random_matrix(std::mt19937& rng, double unit)
{
    std::uniform_real_distribution<double> u(-1, 1);
    Matrix a;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) a.m[r][c] += 0.3 * u(rng);
        a.m[r][3] = unit * u(rng);
    }
    return a;
}

// Keeps the order of the points, so the moving tree's parent indices hold for the moved points as
// well.
PointSet moved_by(const PointSet& points, const Matrix& a)
{
    PointSet out;
    for (const MatchPoint& p : points)
        out.push_back({a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
                       a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
                       a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]});
    return out;
}

::testing::AssertionResult same_refit(const RefitFigures& a, const RefitFigures& b)
{
    // Bit for bit, since two refits can take the same number of rounds and still end a last digit
    // apart.
    if (a.ran != b.ran || a.rounds != b.rounds || !same_bits(a.shift, b.shift) || !same_bits(a.residual, b.residual))
        return ::testing::AssertionFailure() << "refits differ";
    return ::testing::AssertionSuccess();
}

// Figures are listed by hand, so one added to AlignmentEvidence goes unchecked until it is added
// here. In the long pair of lists it must stand at the same place in both.
void expect_same(const AlignmentEvidence& a, const AlignmentEvidence& b)
{
    EXPECT_EQ(a.fixed_samples, b.fixed_samples);
    EXPECT_EQ(a.moved_samples, b.moved_samples);
    EXPECT_TRUE(same_values({a.fixed_scale, a.moved_scale, a.scale,         a.fixed_roughness, a.moved_roughness,
                             a.tolerance,   a.region,      a.moved_judged,  a.moved_close,     a.fixed_judged,
                             a.fixed_close, a.closeness,   a.chance_median, a.chance_ratio,    a.singular_ratio,
                             a.max_shear,   a.size_ratio,  a.imaging_scale, a.matrix_scale,    a.trees_size_ratio},
                            {b.fixed_scale, b.moved_scale, b.scale,         b.fixed_roughness, b.moved_roughness,
                             b.tolerance,   b.region,      b.moved_judged,  b.moved_close,     b.fixed_judged,
                             b.fixed_close, b.closeness,   b.chance_median, b.chance_ratio,    b.singular_ratio,
                             b.max_shear,   b.size_ratio,  b.imaging_scale, b.matrix_scale,    b.trees_size_ratio}));
    EXPECT_TRUE(same_values(a.moved_distances, b.moved_distances));
    EXPECT_TRUE(same_values(a.fixed_distances, b.fixed_distances));
    EXPECT_EQ(a.moved_nodes, b.moved_nodes);
    EXPECT_EQ(a.nearest_fixed_nodes, b.nearest_fixed_nodes);
    EXPECT_EQ(a.fixed_nodes, b.fixed_nodes);
    EXPECT_EQ(a.imaging, b.imaging);
    EXPECT_TRUE(same_refit(a.affine_refit, b.affine_refit));
    EXPECT_TRUE(same_refit(a.model_refit, b.model_refit));
    EXPECT_EQ(a.mirror_measured, b.mirror_measured);
    EXPECT_TRUE(same_refit(a.mirror_refit, b.mirror_refit));
    EXPECT_TRUE(same_refit(a.mirror_own, b.mirror_own));
}

} // namespace

TEST(AlignmentScorePrepared, TheSameAsPreparedOnEveryCall)
{
    // One generator runs through all the cases, so each tree depends on those drawn before it:
    // adding or dropping a size or unit changes the later cases.
    std::mt19937 rng(36);
    // Units: an extent in [1, 2) leaves the fixed tree unscaled (the moved
    // tree's extent then scales both), others scale it.
    const double units[] = {1e-6, 0.07, 1, 40, 3e5};
    // From a lone node up to 2600. A moving tree drawn on its own has n / 2 + 3 nodes, so it is
    // the larger one at first (3 against 1) and about half as large at the end (1303 against
    // 2600).
    const size_t sizes[] = {1, 4, 60, 700, 2600};
    const morph::Model models[] = {morph::Model::affine, morph::Model::rigid, morph::Model::similarity};
    const morph::VerdictSettings settings;
    int cases = 0;
    for (size_t n : sizes)
        for (exact::Pool pool : exact::kPools)
            for (double unit : units) {
                // Kind 0 is a plain pair, 1 moves the fixed tree itself, 2 keeps the identity
                // matrix and 3 has no links in either tree. The counter also picks the model by
                // thirds, so kind and model meet in all pairings within 12 cases.
                const int kind = cases % 4;
                const Tree fixed = random_tree(n, pool, unit, kind, rng);
                // Sometimes the moving tree is the fixed one, moved: ties between the two trees.
                const Tree moving = kind == 1 ? fixed : random_tree(n / 2 + 3, pool, unit, kind, rng);
                const Matrix matrix = kind == 2 ? Matrix() : random_matrix(rng, unit);
                const PointSet moved = moved_by(moving.points, matrix);
                // Made from the very points and parents that are passed beside it below; a record
                // of another tree would not describe them.
                const morph::PreparedFixed prepared = morph::prepare_fixed(fixed.points, fixed.parents);
                const morph::ModelChoice model{models[cases % 3], cases % 5 == 0};
                // Follows the same parity as the kind: kinds 0 and 2 run with the mirror, 1 and 3
                // without.
                const bool mirror = cases % 2 == 0;
                SCOPED_TRACE("n " + std::to_string(n) + " unit " + std::to_string(unit) + " case " +
                             std::to_string(cases));
                // Two separate results, one for each way, so that nothing measured by the first
                // call can stand in for a figure the second left out.
                AlignmentEvidence each, once;
                morph::measure_alignment(fixed.points, fixed.parents, moved, moving.parents, matrix.m, model, settings,
                                         mirror, each, 2);
                morph::measure_alignment(fixed.points, fixed.parents, prepared, moved, moving.parents, matrix.m, model,
                                         settings, mirror, once, 2);
                expect_same(each, once);
                const morph::AlignmentScore a =
                    morph::score_alignment(fixed.points, fixed.parents, moved, moving.parents, matrix.m);
                const morph::AlignmentScore b =
                    morph::score_alignment(fixed.points, fixed.parents, prepared, moved, moving.parents, matrix.m);
                // The verdict and its wording are compared beside the score, as an equal score
                // alone would not show that the same rule decided.
                EXPECT_TRUE(same_bits(a.score, b.score));
                EXPECT_EQ(a.good, b.good);
                EXPECT_EQ(a.reason, b.reason);
                cases++;
            }
}

TEST(AlignmentScorePrepared, ARecordNotMadeIsPreparedAfresh)
{
    std::mt19937 rng(7);
    const Tree fixed = random_tree(300, exact::Pool::kContinuous, 3, 0, rng);
    const Tree moving = random_tree(200, exact::Pool::kContinuous, 3, 0, rng);
    const Matrix matrix = random_matrix(rng, 3);
    const PointSet moved = moved_by(moving.points, matrix);
    const morph::AlignmentScore a =
        morph::score_alignment(fixed.points, fixed.parents, moved, moving.parents, matrix.m);
    // A default-built record has not been through prepare_fixed and knows nothing of this tree.
    // The call must come to the same result as the overload without a record, not score against an
    // empty tree.
    const morph::AlignmentScore b =
        morph::score_alignment(fixed.points, fixed.parents, morph::PreparedFixed(), moved, moving.parents, matrix.m);
    EXPECT_TRUE(same_bits(a.score, b.score));
    EXPECT_EQ(a.reason, b.reason);
}
