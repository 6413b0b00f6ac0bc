// The picture of a real registration: on a truth-known pair the moved tree
// is drawn on top of the fixed one, far more than the moving tree as read.
#include "run/registration_picture.h"

#include "picture/tree_pictures.h"
#include "run/tree_points.h"
#include "search/registration.h"
#include "tests/lib/picture/picture_checks.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <string>

using namespace picture_checks;

TEST(RegistrationPicture, TheRegisteredTreeLiesOnTheFixedOne)
{
    const std::string examples = std::string(MORPH_SOURCE_DIR) + "/examples/";
    morph::NeuronTree fixed = morph::read_swc_file(QString::fromStdString(examples + "neocortex_rat_c010398b.swc"));
    morph::NeuronTree moving = morph::read_swc_file(QString::fromStdString(examples + "registration_pair/moving.swc"));
    // An unread example would leave an empty tree, so the test stops here rather than failing
    // later in the registration.
    ASSERT_FALSE(fixed.nodes.isEmpty());
    ASSERT_FALSE(moving.nodes.isEmpty());

    morph::RunContext run;
    // The run holds only a pointer to this sink, so the sink has to live as long as the run is
    // used.
    morph::NullSink quiet;
    run.sink = &quiet;
    morph::RegistrationOptions options;
    options.refine = true;
    // A fixed seed keeps the measured shares below comparable from one execution to the next.
    options.seed = 1;
    morph::RegistrationResult result;
    const morph::PointSet a = morph::tree_points(fixed), b = morph::tree_points(moving);
    ASSERT_TRUE(morph::register_point_sets(a, b, options, run, result));
    // The figure and the written pictures below take their matched pairs from this assessment, not
    // from the registration result directly.
    const morph::RegistrationQuality quality =
        morph::assess_registration(a, morph::tree_parents(fixed), b, morph::tree_parents(moving), result, options,
                                   morph::mean_edge_length(fixed), {});

    std::vector<morph::picture::Point3> moved;
    for (const morph::MatchPoint& p : result.moved) moved.push_back({p.x, p.y, p.z});
    morph::picture::Figure fig;
    ASSERT_TRUE(morph::picture::registration_figure({"fixed", fixed.nodes}, {"moving", moving.nodes}, moved,
                                                    quality.final_pairs, fig, run));
    // One frame serves all three layers, so their pixel masks have the same size and the same
    // mapping and can be compared position by position.
    morph::picture::Frame frame;
    morph::picture::plan_figure_frame(fig, morph::picture::PictureOptions{}, frame);
    // Layer 0 is the fixed tree, layer 1 the moving tree as read and layer 3 the moved tree; the
    // fixed tree's pixels are the reference for both shares.
    const std::vector<char> fixed_px = drawn(render_layer(fig, 0, frame));
    const double as_read = share_near(drawn(render_layer(fig, 1, frame)), fixed_px, frame.width, frame.height);
    const double registered = share_near(drawn(render_layer(fig, 3, frame)), fixed_px, frame.width, frame.height);
    EXPECT_GE(registered, 0.60);
    // The absolute floor alone could pass if the trees already overlapped as read. With a share of
    // 0.45 as read, the moved tree must reach 0.65; below 0.40 as read, the 0.60 floor is the
    // stricter test.
    EXPECT_GE(registered, as_read + 0.20) << "as read " << as_read << ", moved " << registered;

    // The file itself: written whole, or a failure of kind output.
    testkit::TempDir dir;
    // A default Ambiguity stands for a result with one placement, so the picture must not mention
    // another.
    const morph::Ambiguity none;
    EXPECT_TRUE(morph::write_registration_picture(fixed, moving, result.moved, quality, none, dir.file("r.svg"), run));
    const std::string svg = testkit::read_file(dir.file("r.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(svg.find("other placement"), std::string::npos);
    // The directory no/such does not exist, so the write has to fail and leave its kind in the
    // run.
    EXPECT_FALSE(
        morph::write_registration_picture(fixed, moving, result.moved, quality, none, dir.file("no/such/r.png"), run));
    EXPECT_EQ(run.failure, morph::Failure::output);

    // An ambiguous result draws its other placement (here the moving tree as
    // read) under the moved tree, and names it.
    morph::Ambiguity other;
    other.ambiguous = true;
    other.other = "start 3";
    other.turn_deg = 180;
    other.matrix = 0.0;
    // The matrix is indexed from 1; zeros with ones on the diagonal give the identity, which
    // leaves the moving tree where it was read.
    for (int k = 1; k <= 4; k++) other.matrix(k, k) = 1;
    morph::picture::RegistrationCaption caption;
    // These are the points the identity above would produce, given directly because
    // registration_figure takes points rather than a matrix.
    for (const morph::NeuronSWC& s : moving.nodes) caption.other.push_back({s.x, s.y, s.z});
    caption.other_label = "other placement";
    morph::picture::Figure with_other;
    ASSERT_TRUE(morph::picture::registration_figure({"fixed", fixed.nodes}, {"moving", moving.nodes}, moved,
                                                    quality.final_pairs, with_other, run, caption));
    // The other placement adds exactly one layer and one legend entry to the figure built earlier
    // without it.
    EXPECT_EQ(with_other.layers.size(), fig.layers.size() + 1);
    EXPECT_EQ(with_other.legend.size(), fig.legend.size() + 1);
    EXPECT_TRUE(morph::write_registration_picture(fixed, moving, result.moved, quality, other, dir.file("a.svg"), run));
    // The label is put together from the fields set above: the start's name and the turn in
    // degrees.
    EXPECT_NE(testkit::read_file(dir.file("a.svg")).find("other placement (start 3, turned 180 degrees), as good"),
              std::string::npos);
}
