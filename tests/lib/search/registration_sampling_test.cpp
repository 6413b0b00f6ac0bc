// Registration with --max-points, or under refine by default: trees larger
// than the budget are matched on samples and refined on every node; at or
// under it nothing changes. Also the
// refusals before the matching: too little memory for the exact path, and
// too few distinct positions.
#include "search/registration.h"
#include "support/message_sink.h"
#include "tests/tools/fixtures.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// Keeps what a run printed.
class KeepSink final : public morph::MessageSink
{
  public:
    void progress(const char* text, size_t n) override { out.append(text, n); }
    void message(const char* text, size_t n) override { err.append(text, n); }
    std::string out, err;
};

struct Tree {
    morph::PointSet points;
    std::vector<int> parents;
};

// A real neuron's nodes and parent indices.
Tree real_tree(const std::string& file)
{
    const std::vector<fixtures::SwcNode> nodes = fixtures::read_nodes(testkit::real_data_dir() + "/" + file);
    std::map<int, int> at;
    for (size_t i = 0; i < nodes.size(); i++) at[nodes[i].n] = static_cast<int>(i);
    Tree t;
    for (const fixtures::SwcNode& d : nodes) {
        t.points.push_back({d.x, d.y, d.z});
        t.parents.push_back(at.count(d.parent) != 0 ? at[d.parent] : -1);
    }
    return t;
}

// Rotation of 40 degrees about z, scales 1.15, 0.9, 1.05, a shear and a shift.
morph::PointSet moved(const morph::PointSet& points)
{
    const double c = std::cos(40 * M_PI / 180), s = std::sin(40 * M_PI / 180);
    morph::PointSet out;
    for (const morph::MatchPoint& p : points) {
        const double x = c * p.x - s * p.y + 0.08 * p.z, y = s * p.x + c * p.y, z = p.z;
        out.push_back({1.15 * x + 120, 0.9 * y - 45, 1.05 * z + 30});
    }
    return out;
}

struct Outcome {
    bool ok = false;
    morph::RegistrationResult result;
    std::string out, err;
    morph::Failure failure = morph::Failure::none;
};

Outcome registered(const Tree& fixed, const Tree& moving, int max_points, bool refine = false, bool exact = false)
{
    Outcome r;
    KeepSink sink;
    morph::RunContext run;
    run.sink = &sink;
    morph::RegistrationOptions options;
    options.max_points = max_points;
    options.refine = refine;
    options.exact = exact;
    options.seed = 1;
    r.ok = morph::register_trees(fixed.points, fixed.parents, moving.points, moving.parents, options, run, r.result);
    r.out = sink.out;
    r.err = sink.err;
    r.failure = run.failure;
    return r;
}

double rms_to(const morph::PointSet& a, const morph::PointSet& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const double dx = a[i].x - b[i].x, dy = a[i].y - b[i].y, dz = a[i].z - b[i].z;
        sum += dx * dx + dy * dy + dz * dz;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

} // namespace

TEST(RegistrationSampling, LargerTreesAreMatchedOnSamplesAndRefinedOnEveryNode)
{
    const Tree fixed = real_tree("pyramidal_rat_ca1_a.swc");
    ASSERT_GT(fixed.points.size(), 1500u);
    const Tree moving{moved(fixed.points), fixed.parents};
    const Outcome r = registered(fixed, moving, 400);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.result.sample.sampled);
    EXPECT_LE(r.result.sample.fixed_points, 400);
    EXPECT_GT(r.result.sample.fixed_points, 300);
    EXPECT_EQ(r.result.sample.fixed_total, static_cast<int>(fixed.points.size()));
    EXPECT_EQ(r.result.sample.moving_total, static_cast<int>(moving.points.size()));
    EXPECT_NE(r.out.find("\t>>sampled " + std::to_string(r.result.sample.fixed_points) + " of " +
                         std::to_string(fixed.points.size()) + " nodes of the fixed tree: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(6). refine affine transform (trimmed ICP) "), std::string::npos) << "always refined";
    EXPECT_TRUE(r.result.refine.ran);
    // Every node moved, back where the fixed tree has it.
    ASSERT_EQ(r.result.moved.size(), moving.points.size());
    EXPECT_LT(rms_to(r.result.moved, fixed.points), 1e-6);
    // Matches name nodes of the whole trees.
    ASSERT_FALSE(r.result.matches.empty());
    for (const auto& [f, m] : r.result.matches) {
        EXPECT_LT(static_cast<size_t>(f), fixed.points.size());
        EXPECT_LT(static_cast<size_t>(m), moving.points.size());
    }
}

TEST(RegistrationSampling, RefineSamplesByDefaultUnlessExact)
{
    const struct {
        int max_points;
        bool refine, exact;
        int budget;
    } cases[] = {
        {0, false, false, 0},     {0, true, false, morph::kDefaultSamplePoints},
        {0, true, true, 0},       {0, false, true, 0},
        {400, false, false, 400}, {400, true, false, 400},
    };
    for (const auto& c : cases) {
        morph::RegistrationOptions options;
        options.max_points = c.max_points;
        options.refine = c.refine;
        options.exact = c.exact;
        EXPECT_EQ(morph::sample_budget(options), c.budget) << c.max_points << " " << c.refine << " " << c.exact;
        // A set above the default budget is sampled smaller; a given budget is the sample's size too.
        const int size = c.max_points == 0 && c.budget > 0 ? morph::kDefaultSampleSize : c.budget;
        EXPECT_EQ(morph::sample_size(options), size) << c.max_points << " " << c.refine << " " << c.exact;
    }

    // A tree of more nodes than the default budget, refined: one line says
    // the budget was chosen, then the samples' lines as with --max-points.
    const Tree fixed = real_tree("pyramidal_rat_ca1_b.swc");
    ASSERT_GT(fixed.points.size(), static_cast<size_t>(morph::kDefaultSamplePoints));
    const Tree moving{moved(fixed.points), fixed.parents};
    const Outcome r = registered(fixed, moving, 0, true);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.result.sample.sampled);
    EXPECT_LE(r.result.sample.fixed_points, morph::kDefaultSampleSize);
    EXPECT_GT(r.result.sample.fixed_points, morph::kDefaultSampleSize * 9 / 10);
    const std::string line =
        "\t>>refine matches samples of at most 800 nodes of each tree of more than 3000 (--exact: every node) \n";
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos);
    EXPECT_EQ(r.out.compare(at + line.size(), 10, "\t>>sampled"), 0);
    EXPECT_TRUE(r.result.refine.ran);
    EXPECT_FALSE(r.result.refine.hit_round_cap);
    // The trimmed share the refinement settles on; the placement itself is exact.
    EXPECT_GT(r.result.refine.overlap_moving, 0.9);
    EXPECT_LT(rms_to(r.result.moved, fixed.points), 1e-6);

    // A part within the default budget beside the larger whole is matched
    // whole (the samples are taken before the matching, which the cancel stops).
    Tree part;
    part.points.assign(moving.points.begin(), moving.points.begin() + 2500);
    for (size_t j = 0; j < part.points.size(); j++)
        part.parents.push_back(moving.parents[j] < 2500 ? moving.parents[j] : -1);
    morph::NullSink drop;
    const std::atomic<bool> cancelled(true);
    morph::RunContext run;
    run.sink = &drop;
    run.cancel = &cancelled;
    morph::RegistrationOptions options;
    options.refine = true;
    morph::RegistrationResult mixed;
    morph::register_trees(fixed.points, fixed.parents, part.points, part.parents, options, run, mixed);
    EXPECT_TRUE(mixed.sample.sampled);
    EXPECT_LE(mixed.sample.fixed_points, morph::kDefaultSampleSize);
    EXPECT_EQ(mixed.sample.moving_points, static_cast<int>(part.points.size()));
}

TEST(RegistrationSampling, TreesAtOrUnderTheBudgetTakeTheExactPath)
{
    const Tree full = real_tree("neocortex_rat_c010398b.swc");
    Tree fixed;
    for (size_t j = 0; j < full.points.size(); j += 8) fixed.points.push_back(full.points[j]);
    fixed.parents.assign(fixed.points.size(), -1);
    const Tree moving{moved(fixed.points), fixed.parents};
    const int n = static_cast<int>(fixed.points.size());
    for (bool refine : {false, true}) {
        const Outcome exact = registered(fixed, moving, 0, refine);
        ASSERT_TRUE(exact.ok) << exact.err;
        for (int budget : {n, n + 1000}) {
            const Outcome r = registered(fixed, moving, budget, refine);
            EXPECT_FALSE(r.result.sample.sampled);
            EXPECT_EQ(r.out, exact.out);
            EXPECT_EQ(r.err, exact.err);
            EXPECT_EQ(std::memcmp(r.result.matrix, exact.result.matrix, sizeof exact.result.matrix), 0);
            EXPECT_EQ(r.result.matches, exact.result.matches);
        }
    }
}

TEST(RegistrationSampling, RefusalsBeforeTheMatching)
{
    // 9,999 of 10,000 points in one place and 3 more: 4 distinct positions.
    Tree lump;
    lump.points.assign(10000, morph::MatchPoint{1, 1, 1});
    lump.points[17] = {2, 0, 0};
    lump.points[4000] = {0, 3, 0};
    lump.points[9999] = {0, 0, 4};
    lump.parents.assign(lump.points.size(), -1);
    const Tree good = real_tree("neocortex_rat_c010398b.swc");
    for (int budget : {0, 3000}) {
        const Outcome r = registered(good, lump, budget);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, morph::Failure::input);
        EXPECT_NE(r.err.find("has only 4 distinct positions, fewer than 5: there is no shape to match!"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("\t1. normalize"), std::string::npos) << "no matching step ran";
        // Sampled or not, the refused run's report names its seed.
        EXPECT_EQ(r.result.seed, 1u) << budget;
    }

    // The exact path on two sets of 400,000 points needs terabytes: refused,
    // with a sample size that fits.
    Tree huge;
    huge.points.assign(400000, morph::MatchPoint{});
    const Outcome r = registered(huge, huge, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, morph::Failure::memory);
    EXPECT_EQ(r.err.rfind("ERROR: matching trees of 400000 and 400000 nodes on every node needs about ", 0), 0u)
        << r.err;
    // The proposal is a budget whose matching takes seconds, not the largest that fits.
    EXPECT_NE(r.err.find("ERROR: --max-points 3000 matches samples of at most that many nodes per tree and fits. \n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");

    const Outcome small_budget = registered(good, good, 4);
    EXPECT_FALSE(small_budget.ok);
    EXPECT_EQ(small_budget.err, "ERROR: a sample needs at least 5 points. \n");
}
