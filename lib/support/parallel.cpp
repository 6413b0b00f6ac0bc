/*
 * Splits a range into contiguous parts, runs the first on the calling thread and the others on
 * threads of their own, and joins them before an exception leaves.
 */
#include "support/parallel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace morph
{

namespace
{

// Elementary steps a thread's part should hold at least, so that starting
// the thread costs little beside it.
constexpr size_t kMinWorkPerThread = size_t{1} << 18;

} // namespace

int thread_count(int asked)
{
    if (asked > 0) return std::min(asked, kMaxThreads);
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
}

void parallel_for(int threads, size_t n, size_t item_work, const std::function<void(size_t, size_t)>& body)
{
    if (n == 0) return;
    // Items of 1000 steps need 262144 / 1000 = 262 to a part, so 1000 of them use at most 3
    // threads.
    const size_t min_chunk = std::max<size_t>(1, kMinWorkPerThread / std::max<size_t>(item_work, 1));
    size_t n_threads = static_cast<size_t>(thread_count(threads));
    n_threads = std::min(n_threads, n / min_chunk);
    if (n_threads <= 1) {
        body(0, n);
        return;
    }
    // One slot per part, so no lock is needed; an exception that left a thread's function would
    // end the process.
    std::vector<std::exception_ptr> errors(n_threads);
    auto run = [&](size_t t) {
        try {
            // Neighbours share a bound: 10 items in 3 parts give 0-3, 3-6 and 6-10.
            body(n * t / n_threads, n * (t + 1) / n_threads);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    size_t launched = 1;
    try {
        workers.reserve(n_threads - 1);
        // launched rises only after a thread has started, so on a throw it names the first part
        // left over.
        for (; launched < n_threads; launched++) workers.emplace_back(run, launched);
    } catch (...) {
        // No more threads to be had: the calling thread does the rest.
    }
    run(0);
    for (size_t t = launched; t < n_threads; t++) run(t);
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

void parallel_workers(int threads, size_t n_workers, size_t work_per_worker, const std::function<void()>& worker)
{
    parallel_for(threads, n_workers, work_per_worker, [&](size_t, size_t) { worker(); });
}

} // namespace morph
