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

TEST(Geodesic, NeighbourCountLimits)
{
    const std::vector<morph::MatchPoint> pts = scattered(9, 11);
    const morph::ValueMatrix E = euclidean(pts);
    struct Case {
        int K;
        bool ok;
    };
    const Case cases[] = {{1, false}, {0, false}, {-3, false}, {10, false}, {8, true}, {9, true}};
    for (const Case& c : cases) {
        morph::ValueMatrix G;
        Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, c.K, G); });
        EXPECT_EQ(r.ok, c.ok) << "K=" << c.K;
        if (c.ok) {
            // Nothing is cut: the straight segment is always a shortest path.
            EXPECT_EQ(G, E) << "K=" << c.K;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n") << "K=" << c.K;
            EXPECT_TRUE(G.empty());
        }
    }
    morph::ValueMatrix G{{1}};
    Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, 3, G); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
                     "deleted! \n");
    EXPECT_EQ(G.size(), 9u);
}

TEST(Geodesic, PathsFollowTheNeighbourGraph)
{
    const std::vector<morph::MatchPoint> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    morph::ValueMatrix G;
    ASSERT_TRUE(morph::geodesic_distance_matrix(line, 2, G));
    EXPECT_EQ(G, euclidean(line));

    // An L: the far ends are reached around the corner, not across.
    const std::vector<morph::MatchPoint> ell{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                                             {3, 1, 0}, {3, 2, 0}, {3, 3, 0}};
    G.clear();
    ASSERT_TRUE(morph::geodesic_distance_matrix(ell, 2, G));
    EXPECT_EQ(G[0][6], 6.0);
    EXPECT_EQ(G[6][0], 6.0);
    EXPECT_EQ(G[1][5], 4.0);
}

TEST(Geodesic, FarClustersAreJoinedAtTheirClosestPair)
{
    // Two clusters of three; K = 2 links each point only inside its cluster.
    const std::vector<morph::MatchPoint> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {100, 0, 0}, {101, 0, 0}, {100, 1, 0}};
    morph::ValueMatrix G;
    Captured r = capture([&] { return morph::geodesic_distance_matrix(pts, 2, G); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    const morph::ValueMatrix E = euclidean(pts);
    // Closest pair: point 1 (1, 0, 0) and point 3 (100, 0, 0), 99 apart.
    for (size_t p = 0; p < 3; p++) {
        for (size_t q = 3; q < 6; q++) {
            EXPECT_NEAR(G[p][q], E[p][1] + 99.0 + E[3][q], 1e-12) << p << "," << q;
            EXPECT_NEAR(G[q][p], G[p][q], 1e-12);
        }
        for (size_t q = 0; q < 3; q++) EXPECT_EQ(G[p][q], E[p][q]);
    }
}

TEST(Geodesic, TiedClosestPairsTakeTheFirstFound)
{
    // Two parallel lines of three, 10 apart: (0,3), (1,4), (2,5) tie; (0,3) is first.
    const std::vector<morph::MatchPoint> pts{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {10, 0, 0}, {10, 1, 0}, {10, 2, 0}};
    morph::ValueMatrix G;
    ASSERT_TRUE(morph::geodesic_distance_matrix(pts, 2, G));
    EXPECT_EQ(G[0][3], 10.0);
    EXPECT_EQ(G[1][4], 12.0);
    EXPECT_EQ(G[2][5], 14.0);
}

TEST(Geodesic, UnjoinableComponentsEndWithAnError)
{
    // Distances above the unreachable threshold, or NaN ones, can never be
    // joined; this must end instead of looping.
    const std::vector<morph::MatchPoint> huge{{0, 0, 0}, {1e100, 0, 0}, {2e100, 0, 0}};
    morph::ValueMatrix G;
    Captured r = capture([&] { return morph::geodesic_distance_matrix(huge, 2, G); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");

    std::vector<morph::MatchPoint> with_nan = scattered(6, 3);
    with_nan[2].y = std::numeric_limits<double>::quiet_NaN();
    r = capture([&] { return morph::geodesic_distance_matrix(with_nan, 2, G); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");
}

} // namespace
