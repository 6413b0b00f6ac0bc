// Straight-line distance matrices.
#include "correspondence/corrset_distance.h"

#include "correspondence/corrset_sort.h"
#include "correspondence_extra/corrset_geodesic.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace
{

using testkit::capture;
using testkit::Captured;

// ------------------------------------------------------------ distances

TEST(DistanceMatrix, EuclideanAndSortedSquared)
{
    // The matrix is shared by the calls below on purpose: the first leaves it filled, so the
    // second must print the warning about deleting old data and still succeed.
    morph::ValueMatrix m;
    ASSERT_TRUE(morph::euclidean_distance_matrix({{1, 2, 3}}, m));
    EXPECT_EQ(m, (morph::ValueMatrix{{0}}));

    const std::vector<morph::MatchPoint> pts{{0, 0, 0}, {3, 4, 0}, {0, 0, 1}};
    Captured c = capture([&] { return morph::euclidean_distance_matrix(pts, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "WARNING: q_compute_dismatrix_euclidian: arr_dismatrix is not empty, original data will be "
                     "deleted! \n");
    // Entry (1,2) is the distance from (3,4,0) to (0,0,1), sqrt(9 + 16 + 1) = sqrt(26). The table
    // is symmetric with a zero diagonal.
    EXPECT_EQ(m, (morph::ValueMatrix{{0, 5, 1}, {5, 0, std::sqrt(26.0)}, {1, std::sqrt(26.0), 0}}));

    c = capture([&] { return morph::sorted_distance_matrix(pts, m); });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, ""); // the sorted variant clears silently
    // Each row holds squared distances in ascending order, so a column no longer names a point:
    // row 1 turns from 25, 0, 26 into 0, 25, 26.
    EXPECT_EQ(m, (morph::ValueMatrix{{0, 1, 25}, {0, 25, 26}, {0, 1, 26}}));
}

TEST(DistanceMatrix, EmptySetsAreRefused)
{
    morph::ValueMatrix m;
    struct Case {
        std::function<bool()> f;
        const char* err;
    };
    // The matrix starts out empty, so no warning about old data can mix with the error line. Each
    // function reports under its own prefix, hence one expected text per case.
    const Case cases[] = {
        {[&] { return morph::euclidean_distance_matrix({}, m); },
         "ERROR: q_compute_dismatrix_euclidian: Input array is null! \n"},
        {[&] { return morph::sorted_distance_matrix({}, m); }, "ERROR: q_compute_dismatrix: Input array is null! \n"},
        {[&] { return morph::geodesic_distance_matrix({}, 2, m); },
         "ERROR: q_compute_dismatrix_geodesic: Input array is empty! \n"},
    };
    for (const Case& c : cases) {
        Captured r = capture(c.f);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
