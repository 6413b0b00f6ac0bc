/*
 * Checks the two steps from SWC nodes to drawable lines. tree_shape turns node numbers into parent
 * indices, and add_tree_layer then cuts that shape into polylines and a soma disc according to a
 * style and an include list. Trees lie along x, so a line can be compared by its x coordinates
 * alone.
 */
#include "picture/tree_layers.h"

#include "picture/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

morph::NeuronSWC node(int n, int type, double x, int parent, double radius = 1)
{
    morph::NeuronSWC s;
    s.n = n;
    s.type = type;
    s.x = float(x);
    s.radius = float(radius);
    s.parent = parent;
    return s;
}

// The x coordinates of each line's points, for short expectations.
std::vector<std::vector<double>> xs(const morph::picture::Layer& layer)
{
    std::vector<std::vector<double>> out;
    for (const morph::picture::Polyline& line : layer.lines) {
        out.emplace_back();
        for (const morph::picture::Point3& p : line.points) out.back().push_back(p.x);
    }
    return out;
}

} // namespace

// Parent numbers are looked up to list indices. The third node names parent 2, which stands at
// indices 1 and 3, and the later one wins, hence 3 in the expected list.
TEST(TreeShape, ParentsByLastNumberAndRootsForUnknownOrOwnNumbers)
{
    // 7 names no node, 4 is its own parent, number 2 occurs twice
    const QList<morph::NeuronSWC> nodes = {node(1, 1, 0, -1), node(2, 3, 1, 1), node(3, 3, 2, 2),
                                           node(2, 3, 3, 1),  node(5, 3, 4, 7), node(4, 3, 5, 4)};
    morph::picture::TreeShape shape;
    morph::picture::tree_shape(nodes, shape);
    EXPECT_EQ(shape.parent, (std::vector<int>{-1, 0, 3, 0, -1, -1}));
    EXPECT_EQ(shape.type, (std::vector<int>{1, 3, 3, 3, 3, 3}));
}

TEST(TreeLayer, StylesSplitStretchesAndBadPointsAreLeftOut)
{
    const double nan = std::nan("");
    // soma 0 - 1 - 2 - 3 - 4 in a line, types 1 3 3 2 2, radii 5 1 1 4 4
    QList<morph::NeuronSWC> nodes = {node(1, 1, 0, -1, 5), node(2, 3, 1, 1), node(3, 3, 2, 2), node(4, 2, 3, 3, 4),
                                     node(5, 2, 4, 4, 4)};
    morph::picture::TreeShape shape;
    morph::picture::tree_shape(nodes, shape);
    const QColor c = morph::picture::file_colour(2);
    struct Case {
        const char* what;
        bool by_type, radius;
        std::vector<char> include;
        std::vector<std::vector<double>> lines;
    };
    // A segment takes the style of its child: 2-3 ends in a node of type 2 and radius 4, so the
    // line breaks at node 2, which both lines share. An empty include list draws all nodes.
    // Leaving out node 2 drops only the segment 1-2, while 2-3 still starts there.
    const std::vector<Case> cases = {
        {"one colour", false, false, {}, {{0, 1, 2, 3, 4}}},
        {"by type", true, false, {}, {{0, 1, 2}, {2, 3, 4}}},
        {"by radius", false, true, {}, {{0, 1, 2}, {2, 3, 4}}},
        {"some left out", false, false, {1, 1, 0, 1, 1}, {{0, 1}, {2, 3, 4}}},
    };
    for (const Case& k : cases) {
        morph::picture::Figure fig;
        morph::picture::TreeStyle style;
        style.color = c;
        style.by_type = k.by_type;
        style.radius_width = k.radius;
        morph::picture::add_tree_layer(shape, style, k.include, fig);
        // Fatal, because the checks below index into the layer and would read past the end.
        ASSERT_EQ(fig.layers.size(), 1u);
        EXPECT_EQ(xs(fig.layers[0]), k.lines) << k.what;
        ASSERT_EQ(fig.layers[0].discs.size(), 1u) << k.what;
        EXPECT_EQ(fig.layers[0].discs[0].radius_units, 5) << k.what;
        if (k.by_type) {
            EXPECT_EQ(fig.layers[0].lines[0].color, morph::picture::type_colour(3));
            EXPECT_EQ(fig.layers[0].lines[1].color, morph::picture::type_colour(2));
            EXPECT_EQ(fig.layers[0].discs[0].color, morph::picture::type_colour(1));
        } else {
            for (const morph::picture::Polyline& line : fig.layers[0].lines) EXPECT_EQ(line.color, c) << k.what;
        }
        if (k.radius) {
            // as wide as the diameter, to within the band of the radius
            EXPECT_NEAR(fig.layers[0].lines[0].width_units, 2, 2 * 0.25);
            EXPECT_NEAR(fig.layers[0].lines[1].width_units, 8, 8 * 0.25);
        } else {
            EXPECT_EQ(fig.layers[0].lines[0].width_units, 0);
        }
    }

    // a node at NaN loses both its segments and nothing else
    nodes[2].y = float(nan);
    // The layer is built from the shape and not from the nodes, so the shape must be made again
    // after the change.
    morph::picture::tree_shape(nodes, shape);
    morph::picture::Figure fig;
    morph::picture::add_tree_layer(shape, morph::picture::TreeStyle{c}, {}, fig);
    EXPECT_EQ(xs(fig.layers[0]), (std::vector<std::vector<double>>{{0, 1}, {3, 4}}));
}
