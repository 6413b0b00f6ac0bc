/*
 * Checks the registration and pruning pictures from the figure down to pixels and files. A figure
 * is built from trees as layers and legend entries, a frame is planned for it, and the layers or
 * the whole image are rendered into that frame. Registration is tried on a real neuron moved by a
 * known affine map and brought back by its inverse, so the right overlap is known beforehand. The
 * last test goes through the drawing calls that write files.
 */
#include "picture/tree_pictures.h"

#include "picture/palette.h"
#include "picture/tree_layers.h"
#include "tests/lib/picture/picture_checks.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using morph::picture::Point3;
using namespace picture_checks;

// A known affine map: rotations about z and x, a scale, a translation.
struct Affine {
    double m[3][3];
    double t[3];
};

Affine known_map()
{
    const double a = 0.6, b = 0.35, k = 1.2;
    const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
    // Zeroed because the loop below adds the products into m.
    Affine f{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) f.m[i][j] += k * rz[i][l] * rx[l][j];
    f.t[0] = 300, f.t[1] = -150, f.t[2] = 80;
    return f;
}

Point3 apply(const Affine& f, const Point3& p)
{
    const double v[3] = {p.x, p.y, p.z};
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = f.m[i][0] * v[0] + f.m[i][1] * v[1] + f.m[i][2] * v[2] + f.t[i];
    return {r[0], r[1], r[2]};
}

// The inverse of a rotation times a scale: the transpose divided by the
// scale squared.
Point3 apply_inverse(const Affine& f, const Point3& p)
{
    // The squared length of the first column, which is the scale squared since a rotation has unit
    // columns: 1.2 gives 1.44.
    const double k2 = f.m[0][0] * f.m[0][0] + f.m[1][0] * f.m[1][0] + f.m[2][0] * f.m[2][0];
    const double v[3] = {p.x - f.t[0], p.y - f.t[1], p.z - f.t[2]};
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = (f.m[0][i] * v[0] + f.m[1][i] * v[1] + f.m[2][i] * v[2]) / k2;
    return {r[0], r[1], r[2]};
}

} // namespace

TEST(ChooseEvenly, AtMostTwoHundredSpreadOverAll)
{
    // The counts lie around the limit of 200: none, fewer, exactly as many, one more, and some
    // that do not divide evenly.
    for (const size_t count : {size_t(0), size_t(1), size_t(5), size_t(200), size_t(201), size_t(1000), size_t(1401)}) {
        std::vector<size_t> chosen;
        morph::picture::choose_evenly(count, chosen);
        ASSERT_EQ(chosen.size(), std::min(count, morph::picture::kMaxPairLines)) << count;
        for (size_t i = 0; i < chosen.size(); ++i) {
            EXPECT_LT(chosen[i], count);
            // Strictly rising indices also rule out choosing a pair twice.
            if (i > 0) {
                EXPECT_GT(chosen[i], chosen[i - 1]);
            }
        }
        if (count > morph::picture::kMaxPairLines) {
            EXPECT_EQ(chosen.front(), 0u);
            // The last choice may fall short of the end by about one step: for 1000 pairs the step
            // is 5, so it must be at least 994.
            EXPECT_GE(chosen.back(), count - count / morph::picture::kMaxPairLines - 1) << count; // reaches the end
        }
    }
}

TEST(RegistrationPicture, TheMovedTreeLiesOnTheFixedOne)
{
    const morph::NeuronTree tree =
        morph::read_swc_file(QString::fromStdString(testkit::real_data_dir() + "/pyramidal_rat_ca1_a.swc"));
    ASSERT_FALSE(tree.nodes.isEmpty());
    const Affine f = known_map();
    morph::picture::NamedTree fixed{"fixed.swc", tree.nodes}, moving{"moving.swc", tree.nodes};
    std::vector<Point3> moved;
    std::vector<std::pair<int, int>> pairs;
    unsigned s = 11;
    for (qsizetype i = 0; i < moving.nodes.size(); ++i) {
        morph::NeuronSWC& m = moving.nodes[i];
        // the moving tree: the fixed one moved by f, with a little jitter
        s = s * 1103515245u + 12345u;
        // Between -0.2 and just under 0.2, added to x and taken from y before the map is applied.
        const double jitter = (double((s >> 8) % 1000) / 1000 - 0.5) * 0.4;
        const Point3 p = apply(f, {m.x + jitter, m.y - jitter, m.z});
        m.x = float(p.x), m.y = float(p.y), m.z = float(p.z);
        // Inverted from the coordinates already rounded to float, so the moved points carry the
        // same rounding as the moving tree.
        moved.push_back(apply_inverse(f, {m.x, m.y, m.z}));
        pairs.push_back({int(i), int(i)});
    }
    morph::picture::Figure fig;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::registration_figure(fixed, moving, moved, pairs, fig, run));
    // Layer 0 is the fixed tree, 1 the moving tree as read, 2 the matched pairs, 3 the moved tree
    // and 4 the fixed tree again on top. The indices used below depend on this order.
    ASSERT_EQ(fig.layers.size(), 5u);
    // On this good fit the pairs are a jitter long, too short to be seen:
    // neither drawn nor in the legend.
    EXPECT_EQ(fig.layers[2].lines.size(), 0u);
    ASSERT_EQ(fig.legend.size(), 3u);
    EXPECT_EQ(fig.legend[2].label, "moved: moving.swc");
    // Registered onto the tree as read, they are long: all named.
    morph::picture::Figure far;
    // The trees change places while the moved points stay, so these points lie near the original
    // tree and far from the one now taken as fixed. The pairs therefore span the whole
    // displacement.
    ASSERT_TRUE(morph::picture::registration_figure(moving, fixed, moved, pairs, far, run));
    EXPECT_EQ(far.layers[2].lines.size(), morph::picture::kMaxPairLines);
    ASSERT_EQ(far.legend.size(), 4u);
    EXPECT_EQ(far.legend[3].label, QStringLiteral("matched pairs (200 of %1)").arg(pairs.size()));

    morph::picture::PictureOptions options;
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    const int w = frame.width, h = frame.height;
    // The layers are rendered one by one into the same frame, so a pixel position means the same
    // place in each mask and the masks can be compared.
    const std::vector<char> fixed_px = drawn(render_layer(fig, 0, frame));
    const double as_read = share_near(drawn(render_layer(fig, 1, frame)), fixed_px, w, h);
    const double registered = share_near(drawn(render_layer(fig, 3, frame)), fixed_px, w, h);
    EXPECT_GE(registered, 0.60);
    // The gain over the unregistered tree is asked for as well, since a high share alone could
    // come from trees that overlap already.
    EXPECT_GE(registered, as_read + 0.20) << "as read " << as_read << ", moved " << registered;

    // the whole picture shows the moved tree in its strong colour, around the
    // thin fixed line drawn over it
    QImage whole;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, true, whole, run));
    long strong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) strong += whole.pixel(x, y) == morph::picture::moved_colour().rgb();
    EXPECT_GT(strong, 400);

    // The fixed tree is drawn over the moved one, thin and dark, and the
    // legend says the verdict and a similarity figure, without swatches.
    morph::picture::RegistrationCaption caption;
    caption.verdict = "verdict: good";
    caption.similarity = "similarity: 0.9";
    morph::picture::Figure judged;
    ASSERT_TRUE(morph::picture::registration_figure(fixed, moving, moved, pairs, judged, run, caption));
    ASSERT_EQ(judged.layers.size(), 5u);
    // The three entries seen without a caption come first, so the verdict and the similarity take
    // places 3 and 4.
    ASSERT_EQ(judged.legend.size(), 5u);
    EXPECT_EQ(judged.legend[3].label, caption.verdict);
    EXPECT_EQ(judged.legend[4].label, caption.similarity);
    EXPECT_EQ(judged.legend[4].color.alpha(), 0);
    // Uses the frame planned for the first figure, which keeps this layer comparable with
    // fixed_px.
    const double over = share_near(drawn(render_layer(judged, 4, frame)), fixed_px, w, h);
    EXPECT_GE(over, 0.95); // the fixed tree itself, drawn thin
    QImage bare;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, false, bare, run));
    long dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dark += qGray(bare.pixel(x, y)) < 0x40;
    // Dark means a grey value below 64 of 255.
    EXPECT_GT(dark, 1000); // and seen on top
}

TEST(RegistrationPicture, MovedPointsMustMatchTheMovingTree)
{
    const morph::picture::NamedTree tree{"t", {node(1, 1, 0, 0, 0, -1), node(2, 3, 1, 0, 0, 1)}};
    morph::picture::Figure fig;
    morph::RunContext run;
    morph::NullSink quiet;
    run.sink = &quiet;
    // One moved point for a tree of two nodes is refused.
    EXPECT_FALSE(morph::picture::registration_figure(tree, tree, {{0, 0, 0}}, {}, fig, run));
    // pairs that name no node are skipped
    ASSERT_TRUE(morph::picture::registration_figure(tree, tree, {{0, 0, 0}, {1, 0, 0}},
                                                    {{0, 1}, {-1, 0}, {5, 0}, {1, 9}}, fig, run));
    EXPECT_EQ(fig.layers[2].lines.size(), 1u);
}

TEST(PruningPicture, KeptBlackDeletedRed)
{
    // a main branch along x and a short twig up from node 3
    const QList<morph::NeuronSWC> all = {node(1, 1, 0, 0, 0, -1),  node(2, 3, 50, 0, 0, 1),  node(3, 3, 100, 0, 0, 2),
                                         node(4, 3, 150, 0, 0, 3), node(5, 3, 200, 0, 0, 4), node(6, 3, 100, 10, 0, 3),
                                         node(7, 3, 100, 20, 0, 6)};
    // Nodes 1 to 5, the main branch. Nodes 6 and 7 form the twig and count as deleted because they
    // are missing here.
    const QList<morph::NeuronSWC> kept = all.mid(0, 5);
    morph::picture::Figure fig;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::pruning_figure({"cell.swc", all}, kept, fig, run));
    morph::picture::PictureOptions options;
    options.width = 600;
    // With a single view, panels[0] below is the xy panel.
    options.views = {morph::picture::View::xy};
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    QImage image;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, false, image, run));
    const std::vector<QColor> palette = {morph::picture::background_colour(), morph::picture::kept_colour(),
                                         morph::picture::deleted_colour()};
    // Points halfway along segments, and one beside the twig, each with the index of its expected
    // colour in the palette.
    const struct {
        Point3 at;
        size_t colour;
    } cases[] = {{{75, 0, 0}, 1}, {{175, 0, 0}, 1}, {{100, 5, 0}, 2}, {{100, 15, 0}, 2}, {{50, 15, 0}, 0}};
    for (const auto& c : cases) {
        const QPointF p = morph::picture::project(frame.panels[0], frame.scale, c.at);
        bool found = false;
        // Cutting the projected point to whole pixels can miss a thin line by one, so three pixels
        // across the line are tried: along x for the upright twig, along y for the level branch.
        for (int d = -1; d <= 1; ++d)
            found |=
                nearest_colour(image.pixel(int(p.x()) + (c.colour == 2 ? d : 0), int(p.y()) + (c.colour == 2 ? 0 : d)),
                               palette) == c.colour;
        EXPECT_TRUE(found) << c.at.x << "," << c.at.y;
    }

    // kept nodes that are not the tree's, or out of order
    morph::NullSink quiet;
    run.sink = &quiet;
    QList<morph::NeuronSWC> reordered = kept;
    // The same nodes in another order are refused too: kept nodes must follow the order of the
    // tree.
    std::swap(reordered[1], reordered[2]);
    EXPECT_FALSE(morph::picture::pruning_figure({"cell.swc", all}, reordered, fig, run));
}

TEST(DrawPictures, WriteWholeFilesOrFailAsOutput)
{
    testkit::TempDir dir;
    const morph::picture::NamedTree tree{"t",
                                         {node(1, 1, 0, 0, 0, -1), node(2, 3, 10, 0, 0, 1), node(3, 3, 10, 10, 5, 2)}};
    // One moved point for each of the three nodes, as the registration requires.
    const std::vector<Point3> moved = {{1, 1, 0}, {11, 1, 0}, {11, 11, 5}};
    morph::RunContext run;
    morph::picture::PictureOptions options;
    ASSERT_TRUE(
        morph::picture::draw_registration(tree, tree, moved, {{0, 0}, {1, 1}}, options, dir.file("r.svg"), run));
    EXPECT_NE(testkit::read_file(dir.file("r.svg")).find("<svg"), std::string::npos);
    ASSERT_TRUE(morph::picture::draw_pruning(tree, tree.nodes.mid(0, 2), options, dir.file("p.png"), run));
    // The ending of the file name picks the format. A PNG file starts with one non-text byte, so
    // the letters begin at offset 1.
    EXPECT_EQ(testkit::read_file(dir.file("p.png")).substr(1, 3), "PNG");

    morph::NullSink quiet;
    run.sink = &quiet;
    // The folder "none" was not made in the temporary directory, so the file cannot be opened and
    // the failure must be classed as output.
    EXPECT_FALSE(morph::picture::draw_pruning(tree, tree.nodes, options, dir.file("none/p.png"), run));
    EXPECT_EQ(run.failure, morph::Failure::output);
}
