/*
 * Checks the rule on sample size and the exact option at two levels. The first test runs tables of
 * values through validate and max_points_usable; the second hands bad options to
 * register_point_sets and expects a refusal that names the options stage. A size of 0 passes with
 * or without exact, 5 is the smallest other size accepted, and such a size may not be combined
 * with exact.
 */
#include "search/registration.h"
#include "search/registration_options.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

using morph::OptionProblem;

TEST(RegistrationOptions, ValidateStatesEachConflictOnce)
{
    const struct {
        int max_points;
        bool exact, refine;
        OptionProblem problem;
    } cases[] = {
        {0, false, false, OptionProblem::none},
        {0, true, true, OptionProblem::none},
        {5, false, true, OptionProblem::none},
        {INT_MAX, false, false, OptionProblem::none},
        {4, false, true, OptionProblem::sample_too_small},
        {1, true, true, OptionProblem::sample_too_small}, // the size is wrong before the pair conflicts
        {-1, false, false, OptionProblem::sample_too_small},
        {5, true, true, OptionProblem::exact_with_max_points},
        {3000, true, false, OptionProblem::exact_with_max_points},
    };
    for (const auto& c : cases) {
        morph::RegistrationOptions options;
        options.max_points = c.max_points;
        options.exact = c.exact;
        options.refine = c.refine;
        EXPECT_EQ(morph::validate(options), c.problem) << c.max_points << " " << c.exact;
    }
    // Held as long long so that INT_MAX + 1 does not overflow; 5 and INT_MAX are usable, 4 and
    // INT_MAX + 1 are not.
    for (long long v : {4LL, 5LL, static_cast<long long>(INT_MAX), static_cast<long long>(INT_MAX) + 1})
        EXPECT_EQ(morph::max_points_usable(v), v >= 5 && v <= INT_MAX) << v;
}

// A library caller that skips the front ends' checks meets the same rule.
TEST(RegistrationOptions, TheRegistrationRefusesWhatValidateRefuses)
{
    morph::PointSet points;
    // x counts up, so the eight positions are distinct.
    for (int i = 0; i < 8; i++) points.push_back(morph::MatchPoint{double(i), double(i * i % 5), double(i % 3)});
    for (int max_points : {4, 6}) {
        morph::RegistrationOptions options;
        options.max_points = max_points;
        // 4 is refused as too small, 6 because exact is set beside it.
        options.exact = max_points == 6;
        morph::NullSink drop;
        morph::RunContext run;
        run.sink = &drop;
        morph::RegistrationResult result;
        EXPECT_FALSE(morph::register_point_sets(points, points, options, run, result)) << max_points;
        EXPECT_EQ(run.failure, morph::Failure::input);
        EXPECT_EQ(run.failed_stage, morph::Stage::options);
    }
}

} // namespace
