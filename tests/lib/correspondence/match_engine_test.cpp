// The engine call with its settings record: the same run as the flag arrays
// that say the same, the refinement switch, and refused settings.
#include "correspondence/match_engine.h"

#include "tests/oracles/pipeline/corrset.h"

#include "tests/tools/fixtures.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using testkit::capture;
using testkit::Captured;

// Every step-th node position of a real neuron.
morph::PointSet real_points(const char* file, size_t step)
{
    // Point k of the result is node k * step of the file, so match indices refer to the thinned
    // set and not to the nodes. A step of 0 would never leave the loop.
    morph::PointSet points;
    const std::vector<fixtures::SwcNode> nodes = fixtures::read_nodes(testkit::real_data_dir() + "/" + file);
    for (size_t i = 0; i < nodes.size(); i += step) points.push_back({nodes[i].x, nodes[i].y, nodes[i].z});
    return points;
}

// The points turned by 30 degrees about z, stretched in y and shifted.
morph::PointSet moved(const morph::PointSet& points)
{
    // The stretch acts after the turn, so it lies along the fixed y axis, and the shift comes
    // last. The point (10, 0, 0) goes to about (28.66, -1.5, 3). Because of the stretch no rigid
    // transform can undo the move exactly.
    const double c = std::cos(0.5236), s = std::sin(0.5236);
    morph::PointSet out;
    for (const morph::MatchPoint& p : points)
        out.push_back({c * p.x - s * p.y + 20, 1.1 * (s * p.x + c * p.y) - 7, p.z + 3});
    return out;
}

// Keeps what the tests compare after the run context is gone: the captured text and return value,
// the result, and the kind and stage of a failure.
struct EngineRun {
    Captured cap;
    morph::MatchResult result;
    morph::Failure failure = morph::Failure::none;
    std::string stage;
};

EngineRun run_engine(const morph::PointSet& points_a, const morph::PointSet& points_b,
                     const morph::MatchSettings& settings)
{
    EngineRun r;
    morph::RunContext run;
    // The flag-array run below reseeds with the same 3. Both runs must draw the same random
    // numbers, or their samples and everything after them would differ.
    run.random.reseed(3);
    r.cap = capture([&] { return morph::match_point_sets(points_a, points_b, settings, r.result, run); });
    // Failure and stage are read only after the call has returned, since the engine reports them
    // through the context and that is local to this function.
    r.failure = run.failure;
    r.stage = morph::stage_name(run.failed_stage);
    return r;
}

// The order is nearest-neighbour, linear, histogram, then the number of histogram bins.
const morph::ContextVoters kAllVoters = {true, true, true, 10};

} // namespace

// The record and the flag arrays that say the same give the same run, line
// for line and bit for bit.
TEST(MatchEngine, SettingsRunAsTheFlagArraysThatSayTheSame)
{
    // The cases vary the voters, the bin count, the refinement and the model; the third is the one
    // that asks for a rigid fit.
    const struct {
        const char* name;
        morph::ContextVoters voters;
        morph::MatchRefinement refinement;
        morph::Model model;
    } cases[] = {
        {"the registration's", kAllVoters, morph::MatchRefinement::affine, morph::Model::affine},
        {"nearest-neighbour voter only",
         {true, false, false, 10},
         morph::MatchRefinement::affine,
         morph::Model::affine},
        {"linear and histogram, 6 bins", {false, true, true, 6}, morph::MatchRefinement::affine, morph::Model::rigid},
        {"no refinement", kAllVoters, morph::MatchRefinement::none, morph::Model::affine},
    };
    // Both sets come from one neuron, but point k is node 17k in A and node 19k in B, so they
    // share only every 323rd node and the right match is not simply equal indices.
    const morph::PointSet points_a = real_points("neocortex_rat_c010398b.swc", 17);
    const morph::PointSet points_b = moved(real_points("neocortex_rat_c010398b.swc", 19));
    // The smaller step leaves A with more points, which is what makes the engine exchange the
    // sets. Without this the swapped path would go untested.
    ASSERT_GT(points_a.size(), points_b.size()) << "the case should swap";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings not assigned here keep their defaults, and those have to agree with the literal
        // numbers in the corrset call below. Changing a default on one side alone breaks the
        // comparison.
        morph::MatchSettings settings;
        settings.voters = c.voters;
        settings.refinement = c.refinement;
        settings.model.model = c.model;
        settings.ransac_iterations = 300;
        const EngineRun engine = run_engine(points_a, points_b, settings);
        ASSERT_TRUE(engine.cap.ok) << engine.cap.err;

        // Entries beyond the three given, if kFlagCount is larger, are set to zero, which leaves
        // them switched off.
        int voter[morph::kFlagCount] = {c.voters.nn, c.voters.linear, c.voters.histogram};
        const bool constrainter[morph::kFlagCount] = {true, true, true};
        std::vector<int> match;
        morph::PointSet invp;
        NEWMAT::Matrix pipeline_fit;
        CorrsetStages stages;
        morph::RunContext run;
        run.random.reseed(3);
        // Method 0 is the flag form of no refinement.
        const int method = c.refinement == morph::MatchRefinement::affine ? kRefineAffine : 0;
        const Captured flags = capture([&] {
            return corrset(points_a, points_b, 0, voter, c.voters.n_bin, 14, method, 300, 10, constrainter, 50, 15, 20,
                           match, invp, &pipeline_fit, settings.model, stages, run);
        });
        ASSERT_TRUE(flags.ok) << flags.err;
        // The printed text is compared as well as the results, so a difference in a printed
        // intermediate value is caught even when the final match agrees.
        EXPECT_EQ(engine.cap.out, flags.out);
        EXPECT_EQ(engine.cap.err, flags.err);
        EXPECT_EQ(engine.result.match, match);
        EXPECT_EQ(engine.result.initial, stages.initial);
        EXPECT_TRUE(engine.result.swapped && stages.swapped);
        // The moved points and the transform are compared only when a refinement ran; the next
        // test checks that both stay empty without one.
        if (method == kRefineAffine) {
            ASSERT_EQ(engine.result.moved.size(), invp.size());
            for (size_t i = 0; i < invp.size(); i++) {
                EXPECT_EQ(engine.result.moved[i].x, invp[i].x) << i;
                EXPECT_EQ(engine.result.moved[i].z, invp[i].z) << i;
            }
            for (int row = 1; row <= 4; row++)
                for (int col = 1; col <= 4; col++)
                    EXPECT_EQ(engine.result.x4x4_b_to_a(row, col), pipeline_fit(row, col));
        }
    }
}

// A is the larger set, so the sets are exchanged and the initial match has one entry for each
// point of B. The final match must be turned round again to be indexed by A.
TEST(MatchEngine, WithoutRefinementTheInitialMatchIsMappedBackAndNothingMoves)
{
    const morph::PointSet points_a = real_points("pyramidal_rat_ca1_a.swc", 15);
    const morph::PointSet points_b = moved(real_points("pyramidal_rat_ca1_a.swc", 19));
    morph::MatchSettings settings;
    settings.refinement = morph::MatchRefinement::none;
    const EngineRun r = run_engine(points_a, points_b, settings);
    ASSERT_TRUE(r.cap.ok) << r.cap.err;
    EXPECT_EQ(r.cap.out.find("(3). refine"), std::string::npos);
    EXPECT_EQ(r.cap.out.find("RANSAC"), std::string::npos);
    ASSERT_TRUE(r.result.swapped);
    ASSERT_EQ(r.result.initial.size(), points_b.size());
    std::vector<int> expected;
    // The size of A is passed in because the initial match, indexed by B, cannot tell how many
    // entries the result needs.
    ASSERT_TRUE(morph::swap_match_back(r.result.initial, static_cast<int>(points_a.size()), expected));
    EXPECT_EQ(r.result.match, expected);
    EXPECT_TRUE(r.result.moved.empty());
    EXPECT_EQ(r.result.x4x4_b_to_a.Nrows(), 0);
}

// A refused setting fails the run with its lines and its stage; a refusal
// after the initial matching leaves that matching in the result.
TEST(MatchEngine, RefusedSettingsFailWithTheirLinesAndStage)
{
    // The line that the calling step adds after the cause; the first two cases share it.
    const std::string seed_failed = "ERROR: corrset_seed() return false! \n";
    const struct {
        const char* name;
        morph::ContextVoters voters;
        int ransac_iterations;
        std::string err;
        morph::Failure failure;
        const char* stage;
        // Tells whether the run gets past the initial matching: bad voters stop it there, while
        // zero RANSAC iterations are noticed only in the refinement.
        bool initial_done;
    } cases[] = {
        {"no voter",
         {false, false, false, 10},
         300,
         "ERROR: At least 1 voter needed! \n" + seed_failed,
         morph::Failure::input,
         "initial matching",
         false},
        {"one histogram bin",
         {false, false, true, 1},
         300,
         "ERROR: n_bin should > 1! \n" + seed_failed,
         morph::Failure::input,
         "initial matching",
         false},
        {"no RANSAC iteration", kAllVoters, 0,
         "ERROR: Invalid input parameters! \nERROR: corrset_warpfit() return false! \n", morph::Failure::input,
         "affine refinement", true},
    };
    const morph::PointSet points_a = real_points("neocortex_rat_c010398b.swc", 40);
    // Both sets have the same number of points, so the size expected of the initial match is the
    // same whichever set it is indexed by.
    const morph::PointSet points_b = moved(points_a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        morph::MatchSettings settings;
        settings.voters = c.voters;
        settings.ransac_iterations = c.ransac_iterations;
        const EngineRun r = run_engine(points_a, points_b, settings);
        EXPECT_FALSE(r.cap.ok);
        EXPECT_EQ(r.cap.err, c.err);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.stage, c.stage);
        EXPECT_EQ(r.result.initial.size(), c.initial_done ? points_a.size() : 0u);
        // The final match stays empty even when the initial one exists, so a caller cannot mistake
        // an unrefined match for a finished result.
        EXPECT_TRUE(r.result.match.empty());
        EXPECT_TRUE(r.result.moved.empty());
    }
}
