/*
 * Draws small trees and checks the result by its pixels, its SVG elements and the files left on
 * disk. figure_of makes one coloured layer per tree, plan_figure_frame fixes the panels and the
 * scale, and render_image, encode_picture or write_picture produces the output. The pixel tests
 * project tree points through the same frame to learn where to look, so figure and frame must stay
 * paired.
 */
#include "picture/render.h"

#include "picture/palette.h"
#include "picture/tree_layers.h"
#include "tests/lib/picture/picture_checks.h"
#include "tests/tools/testkit.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using morph::picture::View;
using namespace picture_checks;

// An L in the xy plane, lifted in z at its far end: 0,0,0 - 40,0,0 - 40,30,10.
QList<morph::NeuronSWC> l_tree(double dx = 0)
{
    // dx shifts the whole tree along x, so that two of them can stand side by side.
    return {node(1, 3, dx, 0, 0, -1), node(2, 3, dx + 40, 0, 0, 1), node(3, 3, dx + 40, 30, 10, 2)};
}

morph::picture::Figure figure_of(const std::vector<QList<morph::NeuronSWC>>& trees)
{
    morph::picture::Figure fig;
    // Layer t belongs to tree t and has file_colour(t); the tests rely on this match.
    for (size_t t = 0; t < trees.size(); ++t) {
        morph::picture::TreeShape shape;
        morph::picture::tree_shape(trees[t], shape);
        morph::picture::TreeStyle style;
        style.color = morph::picture::file_colour(int(t));
        morph::picture::add_tree_layer(shape, style, {}, fig);
    }
    return fig;
}

} // namespace

TEST(PictureFormat, ByExtensionInAnyCase)
{
    // Only what follows the last dot of the file's own name counts: the folder "dir.svg" does not
    // matter, and "png" without a dot is unknown.
    const struct {
        const char* name;
        morph::picture::PictureFormat format;
    } cases[] = {{"a.png", morph::picture::PictureFormat::png},   {"dir.svg/a.PNG", morph::picture::PictureFormat::png},
                 {"a.Svg", morph::picture::PictureFormat::svg},   {"a.swc", morph::picture::PictureFormat::unknown},
                 {"png", morph::picture::PictureFormat::unknown}, {"a.png.txt", morph::picture::PictureFormat::unknown},
                 {"", morph::picture::PictureFormat::unknown}};
    for (const auto& c : cases) EXPECT_EQ(morph::picture::picture_format_of(c.name), c.format) << c.name;
}

TEST(RenderImage, SegmentsCarryTheTreeColourAndTheRestIsBackground)
{
    const morph::picture::Figure fig = figure_of({l_tree()});
    morph::picture::PictureOptions options;
    options.width = 500;
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    QImage image;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, false, image, run));
    ASSERT_EQ(image.width(), frame.width);
    ASSERT_EQ(image.height(), frame.height);

    const QColor colour = morph::picture::file_colour(0), white = morph::picture::background_colour();
    const auto segments = projected_segments(fig, frame);
    ASSERT_EQ(segments.size(), 6u); // two segments in three panels
    // along every projected segment the pixels take the tree's colour
    for (const auto& s : segments)
        for (double t = 0.1; t < 0.95; t += 0.1) {
            // The samples run from a tenth to nine tenths of the segment and so stay off its ends.
            const QPointF p = s.first + t * (s.second - s.first);
            // a thin antialiased line spreads over neighbouring pixels: the best of them
            bool found = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    found |= nearest_colour(image.pixel(int(p.x()) + dx, int(p.y()) + dy), {white, colour}) == 1;
            // One pixel of the 3 by 3 block nearer to the tree's colour than to white is enough.
            EXPECT_TRUE(found) << p.x() << "," << p.y();
        }
    // and every pixel farther than 2 pixels from all of them is background
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Pixel x covers x to x + 1, so its centre lies half a pixel further on.
            const QPointF c(x + 0.5, y + 0.5);
            double d = 1e9;
            for (const auto& s : segments) d = std::min(d, distance_to_segment(c, s.first, s.second));
            const QRgb px = image.pixel(x, y);
            // Within 2 pixels either colour is allowed, because the line's soft edge ends
            // somewhere in that band.
            if (d > 2)
                EXPECT_EQ(px, white.rgb()) << x << "," << y;
            else if (px != white.rgb())
                ++coloured;
        }
    // An empty picture would pass the background check; this count makes sure that something was
    // drawn.
    EXPECT_GT(coloured, 100);
}

TEST(RenderImage, TwoFilesTwoColours)
{
    // The first tree spans x from 0 to 40 and the second from 100 to 140, so their lines cannot
    // overlap in the xy view.
    const morph::picture::Figure fig = figure_of({l_tree(), l_tree(100)});
    morph::picture::PictureOptions options;
    options.width = 600;
    options.views = {View::xy};
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    QImage image;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, false, image, run));
    // Entry 0 is the background, so tree t has entry t + 1.
    const std::vector<QColor> palette = {morph::picture::background_colour(), morph::picture::file_colour(0),
                                         morph::picture::file_colour(1)};
    ASSERT_NE(palette[1], palette[2]);
    for (size_t t = 0; t < 2; ++t) {
        // the middle of the first segment of tree t (thicker than a line's edge)
        const morph::picture::Polyline& line = fig.layers[t].lines[0];
        // The first segment of either tree lies on the x axis, so y and z are 0: the middles are
        // at x = 20 and x = 120.
        const morph::picture::Point3 mid{(line.points[0].x + line.points[1].x) / 2, 0, 0};
        const QPointF p = morph::picture::project(frame.panels[0], frame.scale, mid);
        int own = 0;
        // The line is horizontal here and may fall between two pixel rows, so the rows above and
        // below are tried too.
        for (int dy = -1; dy <= 1; ++dy)
            if (nearest_colour(image.pixel(int(p.x()), int(p.y()) + dy), palette) == t + 1) ++own;
        EXPECT_GE(own, 1) << "tree " << t;
    }
}

TEST(RenderImage, SomaIsAFilledDisc)
{
    QList<morph::NeuronSWC> tree = {node(1, 1, 0, 0, 0, -1), node(2, 3, 100, 0, 0, 1)};
    // The node helper gives radius 1; the soma needs a larger one for its inside to be told from
    // the line.
    tree[0].radius = 8;
    const morph::picture::Figure fig = figure_of({tree});
    morph::picture::PictureOptions options;
    options.width = 400;
    options.views = {View::xy};
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    QImage image;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::render_image(fig, frame, false, image, run));
    const QPointF c = morph::picture::project(frame.panels[0], frame.scale, {0, 0, 0});
    const double r = 8 * frame.scale;
    // With r above 4, the points halfway to the rim are more than 2 pixels from the centre and
    // from the line, which leaves to the right. Otherwise the line could colour them even if the
    // disc were hollow.
    ASSERT_GT(r, 4);
    // filled: points halfway to the rim, off the line, carry the colour
    for (const QPointF d : {QPointF(0, r / 2), QPointF(0, -r / 2), QPointF(-r / 2, 0)})
        EXPECT_EQ(image.pixel((c + d).toPoint()), morph::picture::file_colour(0).rgb());
    // Three pixels past the rim is beyond its soft edge, so the exact background is expected.
    EXPECT_EQ(image.pixel((c + QPointF(0, r + 3)).toPoint()), morph::picture::background_colour().rgb());
}

TEST(EncodePicture, SvgHoldsOnePathPerUnbranchedStretchPerPanel)
{
    // soma 1, a stretch 1-2-3 to the branch point 3, then 3-4-5 and 3-6-7-8
    const QList<morph::NeuronSWC> tree = {
        node(1, 1, 0, 0, 0, -1),  node(2, 3, 10, 1, 0, 1),   node(3, 3, 20, 0, 1, 2),    node(4, 3, 30, 10, 2, 3),
        node(5, 3, 40, 20, 3, 4), node(6, 3, 30, -10, 0, 3), node(7, 3, 40, -20, -1, 6), node(8, 3, 50, -25, -2, 7)};
    const morph::picture::Figure fig = figure_of({tree});
    morph::picture::PictureOptions options;
    options.width = 800;
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, options, frame);
    QByteArray svg;
    morph::RunContext run;
    ASSERT_TRUE(morph::picture::encode_picture(fig, frame, morph::picture::PictureFormat::svg, svg, run));

    const QString colour = morph::picture::file_colour(0).name(); // "#0072b2"
    std::map<int, int> paths_per_panel;
    int circles = 0;
    QXmlStreamReader xml(svg);
    std::vector<QString> strokes; // inherited stroke of each open element
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // The stack stays in step with the open elements: the reader reports a start and an end
        // even for an element closed in its own tag, so each push has its pop.
        if (token == QXmlStreamReader::EndElement) strokes.pop_back();
        if (token != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes at = xml.attributes();
        // An element without a stroke of its own takes its parent's, so a colour set on a group
        // reaches the paths inside it.
        strokes.push_back(at.hasAttribute("stroke") ? at.value("stroke").toString()
                                                    : (strokes.empty() ? QString() : strokes.back()));
        if (xml.name() == QLatin1String("circle") || xml.name() == QLatin1String("ellipse")) ++circles;
        if (xml.name() != QLatin1String("path")) continue;
        EXPECT_EQ(strokes.back(), colour);
        // "M x,y L ...": the panel the path starts in
        const QStringList first = at.value("d").toString().mid(1).section(' ', 0, 0).split(',');
        // The two parts are read by index next, so anything but "x,y" has to stop the test here.
        ASSERT_EQ(first.size(), 2);
        const QPointF start(first[0].toDouble(), first[1].toDouble());
        // A path that starts outside every panel is counted under -1, and that extra key makes the
        // comparison below fail.
        int panel = -1;
        for (size_t i = 0; i < frame.panels.size(); ++i)
            if (frame.panels[i].rect.contains(start)) panel = int(i);
        ++paths_per_panel[panel];
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The three stretches are 1-2-3, 3-4-5 and 3-6-7-8, once per panel, which makes nine paths in
    // all.
    EXPECT_EQ(paths_per_panel, (std::map<int, int>{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_EQ(circles, 3); // the soma in each panel
}

TEST(WritePicture, AFailedWriteKeepsTheOldFile)
{
    testkit::TempDir dir;
    const morph::picture::Figure fig = figure_of({l_tree()});
    morph::picture::PictureOptions options;
    options.width = 300;
    morph::RunContext run;
    morph::NullSink quiet;
    run.sink = &quiet;
    const std::string good = dir.file("a.png");
    ASSERT_TRUE(morph::picture::write_picture(fig, options, good, run));
    // Kept to show later that the failed writes to other names leave this file unchanged.
    const std::string bytes = testkit::read_file(good);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(run.failure, morph::Failure::none);

    // a folder in the way of the rename, and a folder that does not exist
    ASSERT_EQ(::mkdir(dir.file("b.svg").c_str(), 0755), 0);
    for (const std::string& bad : {dir.file("b.svg"), dir.file("no/such/c.png")}) {
        // A fresh context per attempt, so that the failure recorded for one path cannot stand in
        // for the next.
        morph::RunContext r;
        r.sink = &quiet;
        EXPECT_FALSE(morph::picture::write_picture(fig, options, bad, r)) << bad;
        EXPECT_EQ(r.failure, morph::Failure::output) << bad;
    }
    EXPECT_EQ(testkit::read_file(good), bytes);
    // a device is written directly, and a replaced file keeps its permissions
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.png").c_str()), 0);
    // The link leads to the null device, so success here means that writing through it works.
    EXPECT_TRUE(morph::picture::write_picture(fig, options, dir.file("null.png"), run));
    ASSERT_EQ(::chmod(good.c_str(), 0640), 0);
    // Another width changes the picture, so the comparison of bytes below can show that the file
    // was really replaced.
    options.width = 400;
    ASSERT_TRUE(morph::picture::write_picture(fig, options, good, run));
    struct stat st;
    ASSERT_EQ(::stat(good.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(testkit::read_file(good), bytes);
    // The target is relative and is looked up in the link's own folder, so it names the a.png
    // written above.
    ASSERT_EQ(::symlink("a.png", dir.file("link.png").c_str()), 0);
    ASSERT_TRUE(morph::picture::write_picture(fig, options, dir.file("link.png"), run));
    struct stat lst;
    // lstat describes the link itself; stat would follow it and report a regular file even if the
    // link had been replaced by one.
    ASSERT_EQ(::lstat(dir.file("link.png").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    // nothing but what was written is left behind
    int entries = 0;
    // Hidden names longer than ".." are counted too, so a temporary file left behind would show up
    // even if its name began with a dot.
    if (DIR* d = ::opendir(dir.path().c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) ++entries;
        ::closedir(d);
    }
    EXPECT_EQ(entries, 4); // a.png, the folder b.svg and the links null.png and link.png
}
