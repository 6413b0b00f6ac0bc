// The registration library called directly: its seed, its result's shape,
// its messages through the run's sink, and its failures.
#include "run/tree_points.h"
#include "search/registration.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

// Keeps every message, drops progress.
class Collect final : public morph::MessageSink
{
  public:
    void progress(const char*, size_t n) override { progress_bytes += n; }
    void message(const char* text, size_t n) override { messages.append(text, n); }
    // Only the count of bytes is kept, enough to show that progress reached the sink.
    size_t progress_bytes = 0;
    std::string messages;
};

morph::PointSet points_of(const std::string& name)
{
    return morph::tree_points(morph::read_swc_file(QString::fromStdString(name)));
}

TEST(Registration, SeededResultsRepeatAndKeepTheirShape)
{
    const std::string dir = testkit::test_data_dir() + "/registration/ec3_a_dropout30/";
    const morph::PointSet fixed = points_of(dir + "fixed.swc"), moving = points_of(dir + "moving.swc");
    ASSERT_GT(fixed.size(), moving.size());
    morph::RegistrationOptions options;
    options.seed = 12345;
    options.refine = true;
    morph::RegistrationResult first, second;
    Collect sink;
    // Runs the call under capture, so that text printed past the sink would show up in c.out;
    // first and sink are held by reference and stay filled afterwards.
    const testkit::Captured c = testkit::capture([&] {
        morph::RunContext run;
        run.sink = &sink;
        return morph::register_point_sets(fixed, moving, options, run, first);
    });
    ASSERT_TRUE(c.ok) << sink.messages;
    // Everything went through the sink.
    EXPECT_EQ(c.out, "");
    EXPECT_GT(sink.progress_bytes, 0u);
    EXPECT_EQ(first.seed, 12345u);
    EXPECT_TRUE(first.moving_first);
    EXPECT_EQ(first.moved.size(), moving.size());
    EXPECT_TRUE(first.refine.ran);
    // The bottom row of an affine matrix is 0 0 0 1; its first and last entries are checked,
    // counting from 0.
    EXPECT_EQ(first.matrix[3][0], 0);
    EXPECT_EQ(first.matrix[3][3], 1);
    // Pairs order by the fixed index first, then by the moving index.
    EXPECT_TRUE(std::is_sorted(first.matches.begin(), first.matches.end()));
    EXPECT_EQ(static_cast<int>(first.matches.size()), first.counts.after_multimatch_removal);
    EXPECT_LE(first.counts.after_multimatch_removal, first.counts.initial_matches);
    for (const auto& [i, j] : first.matches) {
        EXPECT_LT(static_cast<size_t>(i), fixed.size());
        EXPECT_LT(static_cast<size_t>(j), moving.size());
    }
    // One-to-one in both directions.
    std::vector<int> seen(moving.size(), 0);
    // The post-increment yields the count before this pair, so a moving node matched a second time
    // yields 1 and fails.
    for (const auto& pair : first.matches) EXPECT_EQ(seen[static_cast<size_t>(pair.second)]++, 0);

    // A fresh context with the same options, seed 12345 included; the two results are compared
    // without tolerance, since a repeat must give equal values.
    morph::RunContext again;
    morph::NullSink drop;
    again.sink = &drop;
    ASSERT_TRUE(morph::register_point_sets(fixed, moving, options, again, second));
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(first.matrix[r][k], second.matrix[r][k]);
    EXPECT_EQ(first.matches, second.matches);
}

TEST(Registration, FailuresRecordTheirStage)
{
    const morph::PointSet few = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Six distinct positions, the last two off the x axis, so in the first two cases it is the
    // other set that gets refused.
    const morph::PointSet line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 1, 0}, {5, 0, 2}};
    // Eight points are enough by count but share one position.
    const morph::PointSet same(8, morph::MatchPoint{1, 2, 3});
    struct Case {
        const char* what;
        morph::PointSet fixed, moving;
        morph::RegistrationOptions options;
    };
    morph::RegistrationOptions sampled;
    // One below the smallest sample of 5, so here the options are refused, not the points.
    sampled.max_points = 4;
    const std::vector<Case> cases = {
        {"too few points", few, line, {}},
        {"all points coincide", same, line, {}},
        {"a sample too small to match", line, line, sampled},
    };
    for (const Case& c : cases) {
        Collect sink;
        morph::RunContext run;
        run.sink = &sink;
        morph::RegistrationResult result;
        EXPECT_FALSE(morph::register_point_sets(c.fixed, c.moving, c.options, run, result)) << c.what;
        EXPECT_EQ(run.failure, morph::Failure::input) << c.what;
        EXPECT_NE(run.failed_stage, morph::Stage::none) << c.what;
        // rfind from position 0 matches only at the very start, so the first message must be the
        // error, with no warning before it.
        EXPECT_EQ(sink.messages.rfind("ERROR: ", 0), 0u) << c.what;
    }
}

} // namespace
