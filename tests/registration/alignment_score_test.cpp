// The whole-tree score: a tree on itself, moved copies that lie right and
// wrong, an unrelated neuron, and matrices that squash the tree.
#include "registration/alignment_score.h"

#include "morphology/morphfiles.h"
#include "registration/tree_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using morph::AlignmentScore;
using morph::PointSet;

// Each case hands the scorer a fixed tree, a point set already placed, its parent list and the
// matrix that placed it, then compares the verdict and the reason with what is expected. Trees
// come from SWC files; the placed copies are computed here by applying a small affine matrix to
// every point. Points and matrix must describe the same movement, so each is built from the same
// helper call or constant.
constexpr double kPi = 3.14159265358979323846;

struct Tree {
    PointSet points;
    std::vector<int> parents;
};

Tree read_tree(const char* name)
{
    const NeuronTree nt = readSWC_file(QString(MORPH_TEST_DATA_DIR "/real/") + name);
    return {morph::tree_points(nt), morph::tree_parents(nt)};
}

struct Affine {
    // Starts as the identity, so Affine() means no movement and callers set only the entries they
    // change.
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

PointSet moved_by(const PointSet& points, const Affine& a)
{
    // Column 3 holds the translation; the bottom row is not read. Point order is kept, so the
    // original parent list still fits the result.
    PointSet out;
    for (const Coord3D_PCM& p : points)
        out.push_back({a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
                       a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
                       a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]});
    return out;
}

// A turn about z by deg about the point c.
Affine turn_about(double deg, const Coord3D_PCM& c)
{
    const double a = deg * kPi / 180, co = std::cos(a), si = std::sin(a);
    Affine t;
    t.m[0][0] = co;
    t.m[0][1] = -si;
    t.m[1][0] = si;
    t.m[1][1] = co;
    // The translation is c minus the rotated c, which keeps c in place. For 90 degrees about (1,
    // 0, 0) it is (1, -1), and (1, 0) turns to (0, 1), then shifts back to (1, 0).
    t.m[0][3] = c.x - co * c.x + si * c.y;
    t.m[1][3] = c.y - si * c.x - co * c.y;
    return t;
}

Coord3D_PCM centroid(const PointSet& points)
{
    Coord3D_PCM c;
    for (const Coord3D_PCM& p : points) {
        // Dividing inside the loop means an empty set causes no division by zero.
        c.x += p.x / static_cast<double>(points.size());
        c.y += p.y / static_cast<double>(points.size());
        c.z += p.z / static_cast<double>(points.size());
    }
    return c;
}

} // namespace

TEST(AlignmentScore, RightPlacementsAreGoodAndWrongOnesAreNot)
{
    const Tree ca1 = read_tree("pyramidal_rat_ca1_a.swc");
    const Tree l5 = read_tree("neocortex_rat_c010398b.swc");
    const Coord3D_PCM c = centroid(ca1.points);
    Affine flat; // squashes z twenty times
    flat.m[2][2] = 0.05;
    const struct Case {
        const char* what;
        const Tree& fixed;
        // Held by value because moved_by returns a temporary, while the tree references point at
        // locals that outlive the array.
        PointSet moved;
        const Tree& moved_tree;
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
        // A reason must be present exactly when the placement is rejected.
        EXPECT_EQ(s.reason.empty(), k.good) << k.what;
    }
}
