// The whole-tree score: a tree on itself, moved copies that lie right and
// wrong, an unrelated neuron, and matrices that squash the tree.
#include "verdict/alignment_score.h"

#include "morphology/morphfiles.h"
#include "run/tree_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using morph::AlignmentScore;
using morph::PointSet;

constexpr double kPi = 3.14159265358979323846;

// The two run in parallel: parents[i] is the index of the parent of points[i], negative for a
// root.
struct Tree {
    morph::PointSet points;
    std::vector<int> parents;
};

Tree read_tree(const char* name)
{
    // MORPH_TEST_DATA_DIR has to be a string literal, as it is joined with "/real/" at compile
    // time.
    const morph::NeuronTree nt = morph::read_swc_file(QString(MORPH_TEST_DATA_DIR "/real/") + name);
    return {morph::tree_points(nt), morph::tree_parents(nt)};
}

// The identity unless changed; column 3 holds the shift, and moved_by does not read the last row.
struct Affine {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

morph::PointSet moved_by(const morph::PointSet& points, const Affine& a)
{
    morph::PointSet out;
    for (const morph::MatchPoint& p : points)
        out.push_back({a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
                       a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
                       a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]});
    return out;
}

// A turn about z by deg about the point c.
Affine turn_about(double deg, const morph::MatchPoint& c)
{
    const double a = deg * kPi / 180, co = std::cos(a), si = std::sin(a);
    Affine t;
    t.m[0][0] = co;
    t.m[0][1] = -si;
    t.m[1][0] = si;
    t.m[1][1] = co;
    // The shift is c minus the turned c, which keeps c in place. For 90 degrees and c = (2, 1) it
    // is (3, -1): the point (2, 1) turns to (-1, 2) and the shift brings it back to (2, 1).
    t.m[0][3] = c.x - co * c.x + si * c.y;
    t.m[1][3] = c.y - si * c.x - co * c.y;
    return t;
}

// All nodes weigh the same whatever the length of their edges, so finely sampled parts pull the
// centre towards them.
morph::MatchPoint centroid(const morph::PointSet& points)
{
    morph::MatchPoint c;
    for (const morph::MatchPoint& p : points) {
        c.x += p.x / static_cast<double>(points.size());
        c.y += p.y / static_cast<double>(points.size());
        c.z += p.z / static_cast<double>(points.size());
    }
    return c;
}

// The points jittered by sigma per axis (a fixed generator: the same
// points on every run).
morph::PointSet jittered(const morph::PointSet& points, double sigma, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0, sigma);
    morph::PointSet out;
    for (const morph::MatchPoint& p : points) out.push_back({p.x + noise(gen), p.y + noise(gen), p.z + noise(gen)});
    return out;
}

// The node whose subtree holds the share of the nodes closest to `share`.
size_t branch_of_share(const std::vector<int>& parents, double share)
{
    // Each node adds one to itself and to all its ancestors, which leaves the size of every
    // subtree: parents {-1, 0, 1} give 3, 2, 1. The walk ends at a negative parent, so the links
    // must not form a loop.
    std::vector<size_t> size(parents.size(), 0);
    for (size_t i = 0; i < parents.size(); i++)
        for (int j = static_cast<int>(i); j >= 0; j = parents[static_cast<size_t>(j)]) size[static_cast<size_t>(j)]++;
    size_t best = 0;
    const double want = share * static_cast<double>(parents.size());
    // Strictly closer, so the lowest index wins a tie. With sizes 3, 2, 1 and a share of 0.6 the
    // wanted size is 1.8, and node 1 with its 2 nodes is chosen.
    for (size_t i = 0; i < size.size(); i++)
        if (std::fabs(static_cast<double>(size[i]) - want) < std::fabs(static_cast<double>(size[best]) - want))
            best = i;
    return best;
}

// The points with the subtree of `root` shifted by `shift` along x.
morph::PointSet branch_shifted(const morph::PointSet& points, const std::vector<int>& parents, size_t root,
                               double shift)
{
    morph::PointSet out = points;
    // The walk up starts at the node itself, so `root` moves along with its subtree; nodes that
    // reach the top without meeting it stay where they are.
    for (size_t i = 0; i < parents.size(); i++)
        for (int j = static_cast<int>(i); j >= 0; j = parents[static_cast<size_t>(j)])
            if (static_cast<size_t>(j) == root) {
                out[i].x += shift;
                break;
            }
    return out;
}

// Roots have no edge and are left out of both sum and count. The tree needs at least one link, as
// the sum is divided by their number.
double mean_edge(const Tree& tree)
{
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < tree.parents.size(); i++) {
        if (tree.parents[i] < 0) continue;
        const morph::MatchPoint& a = tree.points[i];
        const morph::MatchPoint& b = tree.points[static_cast<size_t>(tree.parents[i])];
        sum += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        n++;
    }
    return sum / n;
}

} // namespace

TEST(AlignmentScore, ABranchOffIsNotGoodWhereJitterAloneIs)
{
    // Right over most of the tree but off along one branch: the medians
    // cannot see it, the tail of the distances does.
    const Tree ca1 = read_tree("pyramidal_rat_ca1_a.swc");
    // The jitter and the shift are both given in mean edges, so the cases do not depend on the
    // unit of the file.
    const double edge = mean_edge(ca1);
    const morph::PointSet noisy = jittered(ca1.points, 0.2 * edge, 7);
    const size_t branch = branch_of_share(ca1.parents, 0.08);
    const struct Case {
        const char* what;
        morph::PointSet moved;
        bool good;
    } cases[] = {
        {"jittered", noisy, true},
        {"jittered, a branch of 8 % shifted by 8 edges", branch_shifted(noisy, ca1.parents, branch, 8 * edge), false},
    };
    for (const Case& k : cases) {
        // The identity goes in though the points have moved: jitter and shift are in the points
        // alone, so the matrix gives no ground for a refusal. The temporary Affine lives until the
        // call has returned.
        const AlignmentScore s = morph::score_alignment(ca1.points, ca1.parents, k.moved, ca1.parents, Affine().m);
        EXPECT_EQ(s.good, k.good) << k.what << ": " << s.reason;
        if (!k.good) {
            // rfind from position 0 matches at the very start alone, so the branch must be refused
            // by the tail check and not by some other one.
            EXPECT_EQ(s.reason.rfind("tail: ", 0), 0u) << s.reason;
        }
    }
}

TEST(AlignmentScore, RightPlacementsAreGoodAndWrongOnesAreNot)
{
    const Tree ca1 = read_tree("pyramidal_rat_ca1_a.swc");
    const Tree l5 = read_tree("neocortex_rat_c010398b.swc");
    // Turning about the centroid leaves the tree where it was, so the case fails for its direction
    // and not for a tree carried far away.
    const morph::MatchPoint c = centroid(ca1.points);
    Affine flat; // squashes z twenty times
    flat.m[2][2] = 0.05;
    const struct Case {
        const char* what;
        // The trees are held by reference and must outlive the table; the moved points are a copy,
        // made for the case.
        const Tree& fixed;
        morph::PointSet moved;
        const Tree& moved_tree;
        // Must be the matrix that made the moved points, as the score takes both. The other neuron
        // was not moved and so has the identity.
        Affine matrix;
        bool good;
    } cases[] = {
        {"itself", ca1, ca1.points, ca1, Affine(), true},
        {"turned 90 degrees", ca1, moved_by(ca1.points, turn_about(90, c)), ca1, turn_about(90, c), false},
        {"flattened", ca1, moved_by(ca1.points, flat), ca1, flat, false},
        {"another neuron", ca1, l5.points, l5, Affine(), false},
    };
    for (const Case& k : cases) {
        const AlignmentScore s =
            morph::score_alignment(k.fixed.points, k.fixed.parents, k.moved, k.moved_tree.parents, k.matrix.m);
        EXPECT_EQ(s.good, k.good) << k.what << ": " << s.reason << " score " << s.score;
        // A reason goes with a refusal and with nothing else: it is empty exactly when the
        // placement is good.
        EXPECT_EQ(s.reason.empty(), k.good) << k.what;
    }
}

TEST(AlignmentScore, TheSameOnAnyThreadCount)
{
    // Trees large enough for the two trees to be prepared on threads of
    // their own: every figure bit for bit as on one thread.
    const Tree ec3 = read_tree("entorhinal_ec3_a.swc");
    // An ASSERT, since with a smaller tree both calls might take the same path and the comparisons
    // below would show nothing.
    ASSERT_GT(ec3.points.size(), 10000u);
    const morph::PointSet moved = jittered(ec3.points, 0.5, 3);
    const Affine same;
    const morph::VerdictSettings settings;
    morph::AlignmentEvidence one, two;
    morph::measure_alignment(ec3.points, ec3.parents, moved, ec3.parents, same.m, morph::ModelChoice{}, settings, true,
                             one, 1);
    morph::measure_alignment(ec3.points, ec3.parents, moved, ec3.parents, same.m, morph::ModelChoice{}, settings, true,
                             two, 2);
    EXPECT_EQ(one.fixed_samples, two.fixed_samples);
    EXPECT_EQ(one.moved_samples, two.moved_samples);
    // Compared with no tolerance: adding the same terms in another order on two threads could
    // change the last digit and would fail here.
    EXPECT_EQ(one.fixed_scale, two.fixed_scale);
    EXPECT_EQ(one.moved_scale, two.moved_scale);
    EXPECT_EQ(one.fixed_roughness, two.fixed_roughness);
    EXPECT_EQ(one.moved_roughness, two.moved_roughness);
    EXPECT_EQ(one.moved_distances, two.moved_distances);
    EXPECT_EQ(one.fixed_distances, two.fixed_distances);
    EXPECT_EQ(one.chance_median, two.chance_median);
    // The score is measured afresh for each thread count, as score_alignment takes the trees and
    // not the evidence gathered above.
    EXPECT_EQ(morph::score_alignment(ec3.points, ec3.parents, moved, ec3.parents, same.m, 1).score,
              morph::score_alignment(ec3.points, ec3.parents, moved, ec3.parents, same.m, 2).score);
}
