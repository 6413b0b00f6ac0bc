// The geodesic distance matrix.
#include "correspondence_extra/corrset_geodesic.h"

#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_sort.h"
#include "tests/lib/correspondence/seed_cases.h"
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

using seed_cases::euclidean;
using seed_cases::scattered;

// With nine points the neighbour count K is accepted up to the number of points: 8 and 9 pass, 10
// does not, and neither does 1. The matrices are compared exactly, so a direct distance has to
// come through unchanged, not summed again from shorter steps.
TEST(Geodesic, NeighbourCountLimits)
{
    const std::vector<morph::MatchPoint> pts = scattered(9, 11);
    const morph::ValueMatrix euclidean_distances = euclidean(pts);
    struct Case {
        int neighbour_count;
        bool ok;
    };
    const Case cases[] = {{1, false}, {0, false}, {-3, false}, {10, false}, {8, true}, {9, true}};
    for (const Case& c : cases) {
        morph::ValueMatrix geodesic;
        Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, c.neighbour_count, geodesic); });
        EXPECT_EQ(r.ok, c.ok) << "K=" << c.neighbour_count;
        if (c.ok) {
            // Nothing is cut: the straight segment is always a shortest path.
            EXPECT_EQ(geodesic, euclidean_distances) << "K=" << c.neighbour_count;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n")
                << "K=" << c.neighbour_count;
            EXPECT_TRUE(geodesic.empty());
        }
    }
    // A matrix that already holds data is no error: its single entry is dropped with a warning,
    // and the result has one row for each of the nine points.
    morph::ValueMatrix geodesic{{1}};
    Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, 3, geodesic); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
                     "deleted! \n");
    EXPECT_EQ(geodesic.size(), 9u);
}

TEST(Geodesic, PathsFollowTheNeighbourGraph)
{
    const std::vector<morph::MatchPoint> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    morph::ValueMatrix geodesic;
    // Unit steps add up without rounding, 1 + 1 + 1 = 3 from end to end, so exact equality with
    // the straight distances can be asked for.
    ASSERT_TRUE(morph::geodesic_distance_matrix(line, 2, geodesic));
    EXPECT_EQ(geodesic, euclidean(line));

    // An L: the far ends are reached around the corner, not across.
    const std::vector<morph::MatchPoint> ell{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                                             {3, 1, 0}, {3, 2, 0}, {3, 3, 0}};
    // Without this the result of the first call would draw the warning about a non-empty matrix.
    geodesic.clear();
    ASSERT_TRUE(morph::geodesic_distance_matrix(ell, 2, geodesic));
    // Three steps along x and three along y give 6, where the straight line is about 4.24. Points
    // 1 and 5 are 2 + 2 = 4 apart instead of about 2.83.
    EXPECT_EQ(geodesic[0][6], 6.0);
    EXPECT_EQ(geodesic[6][0], 6.0);
    EXPECT_EQ(geodesic[1][5], 4.0);
}

TEST(Geodesic, FarClustersAreJoinedAtTheirClosestPair)
{
    // Two clusters of three; K = 2 links each point only inside its cluster.
    const std::vector<morph::MatchPoint> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {100, 0, 0}, {101, 0, 0}, {100, 1, 0}};
    morph::ValueMatrix geodesic;
    Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, 2, geodesic); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const morph::ValueMatrix euclidean_distances = euclidean(pts);
    // Closest pair: point 1 (1, 0, 0) and point 3 (100, 0, 0), 99 apart.
    for (size_t p = 0; p < 3; p++) {
        for (size_t q = 3; q < 6; q++) {
            // The path goes from p to point 1, over the bridge to point 3 and on to q. For p = 2
            // and q = 4 that is 1.414 + 99 + 1 = 101.414. The tolerance allows for sums taken in
            // another order.
            EXPECT_NEAR(geodesic[p][q], euclidean_distances[p][1] + 99.0 + euclidean_distances[3][q], 1e-12)
                << p << "," << q;
            EXPECT_NEAR(geodesic[q][p], geodesic[p][q], 1e-12);
        }
        // Joining must leave the distances inside a cluster exactly as they were.
        for (size_t q = 0; q < 3; q++) EXPECT_EQ(geodesic[p][q], euclidean_distances[p][q]);
    }
}

TEST(Geodesic, TiedClosestPairsTakeTheFirstFound)
{
    // Two parallel lines of three, 10 apart: (0,3), (1,4), (2,5) tie; (0,3) is first.
    const std::vector<morph::MatchPoint> pts{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {10, 0, 0}, {10, 1, 0}, {10, 2, 0}};
    morph::ValueMatrix geodesic;
    ASSERT_TRUE(morph::geodesic_distance_matrix(pts, 2, geodesic));
    EXPECT_EQ(geodesic[0][3], 10.0);
    // Only 0 and 3 are linked, so 1 to 4 costs 1 + 10 + 1 = 12 and 2 to 5 costs 2 + 10 + 2 = 14.
    // Linking all tied pairs would give 10 each time.
    EXPECT_EQ(geodesic[1][4], 12.0);
    EXPECT_EQ(geodesic[2][5], 14.0);
}

TEST(Geodesic, UnjoinableComponentsEndWithAnError)
{
    // Distances above the unreachable threshold, or NaN ones, can never be
    // joined; this must end instead of looping.
    const std::vector<morph::MatchPoint> huge{{0, 0, 0}, {1e100, 0, 0}, {2e100, 0, 0}};
    morph::ValueMatrix geodesic;
    Captured r = capture([&] { return morph::geodesic_distance_matrix(huge, 2, geodesic); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");

    std::vector<morph::MatchPoint> with_nan = scattered(6, 3);
    with_nan[2].y = std::numeric_limits<double>::quiet_NaN();
    // The matrix is reused without a clear. The message must match in full, with no warning before
    // it, so the failed call above has to leave the matrix empty.
    r = capture([&] { return morph::geodesic_distance_matrix(with_nan, 2, geodesic); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");
}

} // namespace
