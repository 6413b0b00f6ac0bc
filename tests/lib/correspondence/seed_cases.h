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
inline std::vector<morph::MatchPoint> scattered(size_t n, unsigned seed)
{
    srand(seed);
    std::vector<morph::MatchPoint> pts(n);
    for (morph::MatchPoint& p : pts) {
        p.x = rand() % 1000 / 10.0;
        p.y = rand() % 1000 / 10.0;
        p.z = rand() % 1000 / 10.0;
    }
    return pts;
}

inline morph::ValueMatrix euclidean(const std::vector<morph::MatchPoint>& pts)
{
    morph::ValueMatrix m;
    EXPECT_TRUE(morph::euclidean_distance_matrix(pts, m));
    return m;
}

} // namespace seed_cases

#endif
