/*
 * Checks how a requested thread count is settled and how work is split over threads. parallel_for
 * hands out index ranges and parallel_workers runs one function per worker; both take an item
 * count and a work estimate per item. Atomic counters record what ran, since the callbacks may run
 * at the same time.
 */
#include "support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

TEST(Parallel, ThreadCountAsAsked)
{
    // The standard library may report 0 when the number of hardware threads is unknown; that
    // counts as 1 here.
    const int hw = std::thread::hardware_concurrency() == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        int asked;
        // A positive request is kept up to kMaxThreads, while zero or less asks for the hardware's
        // count.
        int expected;
    } cases[] = {{1, 1}, {7, 7}, {5000, morph::kMaxThreads}, {0, hw}, {-3, hw}};
    for (const auto& c : cases) EXPECT_EQ(morph::thread_count(c.asked), c.expected) << c.asked;
}

// Every index is visited exactly once, in contiguous parts, whatever the
// thread count and the work per item.
TEST(Parallel, PartsCoverEveryIndexOnce)
{
    for (int threads : {1, 3, 16}) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}})
            for (size_t work : {size_t{0}, size_t{1}, size_t{1} << 20}) {
                std::vector<std::atomic<int>> seen(n);
                morph::parallel_for(threads, n, work, [&](size_t begin, size_t end) {
                    ASSERT_LE(begin, end);
                    for (size_t i = begin; i < end; i++) seen[i]++;
                });
                // An index left out would show as 0 and one in two overlapping parts as 2.
                for (size_t i = 0; i < n; i++) EXPECT_EQ(seen[i].load(), 1) << n << " " << work << " " << i;
            }
    }
}

TEST(Parallel, FirstExceptionIsRethrownAfterAllParts)
{
    std::atomic<int> parts{0};
    EXPECT_THROW(morph::parallel_for(4, 4, size_t{1} << 20,
                                     [&](size_t begin, size_t) {
                                         parts++;
                                         if (begin == 0) throw std::runtime_error("part 0");
                                     }),
                 std::runtime_error);
    // Four threads and four items with heavy work make four parts. The count of 4 shows that the
    // other parts still ran, although part 0 threw.
    EXPECT_EQ(parts.load(), 4);
}

TEST(Parallel, WorkersRunOncePerThread)
{
    // Workers are capped by the number of items: 8 threads for 5 items give 5 runs, while 3
    // threads give 3.
    for (const auto& c : {std::pair<int, int>{1, 1}, {3, 3}, {8, 5}}) {
        std::atomic<int> runs{0};
        morph::parallel_workers(c.first, 5, size_t{1} << 20, [&] { runs++; });
        EXPECT_EQ(runs.load(), c.second) << c.first;
    }
    // Too little work for a second thread.
    std::atomic<int> runs{0};
    morph::parallel_workers(8, 5, 1, [&] { runs++; });
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
