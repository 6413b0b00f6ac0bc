/*
 * Checks the predicates that judge match vectors, row lengths, finite values and matrix shape,
 * mostly at their edges: empty input, the first index out of range, and a single bad value.
 */
#include "correspondence/corrset_checks.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CorrsetChecks, MatchEntries)
{
    // An entry is valid if it is -1, meaning no partner, or from 0 to n_targets - 1. With three
    // targets 2 passes and 3 fails; with none, only -1 can pass.
    const struct {
        std::vector<int> match;
        size_t n_targets;
        bool valid;
    } cases[] = {
        {{}, 0, true}, {{-1, -1}, 0, true}, {{0, 2, -1}, 3, true}, {{3}, 3, false}, {{-2}, 3, false}, {{0}, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(morph::match_entries_valid(c.match, c.n_targets), c.valid);
}

TEST(CorrsetChecks, RowLengths)
{
    EXPECT_TRUE(morph::all_rows_have(morph::ValueMatrix{}, 3));
    EXPECT_TRUE(morph::all_rows_have(morph::ValueMatrix{{1, 2}, {3, 4}}, 2));
    EXPECT_FALSE(morph::all_rows_have(morph::ValueMatrix{{1, 2}, {3}}, 2));
    EXPECT_FALSE(morph::all_rows_have(morph::IndexMatrix{{1, 2}}, 3));
}

TEST(CorrsetChecks, FiniteValues)
{
    for (double bad : {kNaN, kInf, -kInf}) {
        EXPECT_FALSE(morph::finite_point({0, 0, bad}));
        EXPECT_FALSE(morph::all_points_finite({{1, 2, 3}, {bad, 0, 0}}));
        EXPECT_FALSE(morph::all_values_finite({{1, 2}, {3, bad}}));
        NEWMAT::Matrix m(4, 4);
        m = 0.0;
        // The bad value sits in row 4, so a check limited to the three affine rows would miss it.
        m(4, 1) = bad;
        EXPECT_FALSE(morph::all_entries_finite(m));
    }
    EXPECT_TRUE(morph::all_points_finite({}));
    // These values are finite although their squares would overflow.
    EXPECT_TRUE(morph::all_points_finite({{1e308, -1e308, 0}}));
    EXPECT_TRUE(morph::all_values_finite({{}, {0, -0.0}}));
}

TEST(CorrsetChecks, Shape4x4)
{
    EXPECT_TRUE(morph::is_4x4(NEWMAT::Matrix(4, 4)));
    EXPECT_FALSE(morph::is_4x4(NEWMAT::Matrix(4, 3)));
    EXPECT_FALSE(morph::is_4x4(NEWMAT::Matrix()));
}

} // namespace
