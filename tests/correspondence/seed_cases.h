// Point sets and distance matrices that the initial-matching tests share.
#ifndef TESTS_CORRESPONDENCE_SEED_CASES_H
#define TESTS_CORRESPONDENCE_SEED_CASES_H

#include "correspondence/corrset_distance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace seed_cases
{

// A reproducible scattered point set (rand() after srand(seed): the recorded
// results of these tests depend on exactly these points).
inline std::vector<Coord3D_PCM> scattered(size_t n, unsigned seed)
{
    srand(seed);
    std::vector<Coord3D_PCM> pts(n);
    for (Coord3D_PCM& p : pts) {
        p.x = rand() % 1000 / 10.0;
        p.y = rand() % 1000 / 10.0;
        p.z = rand() % 1000 / 10.0;
    }
    return pts;
}

inline ValueMatrix euclidean(const std::vector<Coord3D_PCM>& pts)
{
    ValueMatrix m;
    EXPECT_TRUE(q_compute_dismatrix_euclidian(pts, m));
    return m;
}

} // namespace seed_cases

#endif
