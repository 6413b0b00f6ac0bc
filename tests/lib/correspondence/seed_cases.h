// Point sets and distance matrices that the initial-matching tests share.
#ifndef TESTS_LIB_CORRESPONDENCE_SEED_CASES_H
#define TESTS_LIB_CORRESPONDENCE_SEED_CASES_H

#include "correspondence/corrset_distance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace seed_cases
{

// A reproducible scattered point set (rand() after srand(seed): the recorded
// results of these tests depend on exactly these points).
inline std::vector<MatchPoint> scattered(size_t n, unsigned seed)
{
    srand(seed);
    std::vector<MatchPoint> pts(n);
    for (MatchPoint& p : pts) {
        p.x = rand() % 1000 / 10.0;
        p.y = rand() % 1000 / 10.0;
        p.z = rand() % 1000 / 10.0;
    }
    return pts;
}

inline ValueMatrix euclidean(const std::vector<MatchPoint>& pts)
{
    ValueMatrix m;
    EXPECT_TRUE(euclidean_distance_matrix(pts, m));
    return m;
}

} // namespace seed_cases

#endif
