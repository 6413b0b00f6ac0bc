// Thread count and the parallel loops of the row-by-row stages. Every result
// is the same whatever the thread count: a loop's parts never write shared data.
#ifndef SUPPORT_PARALLEL_H
#define SUPPORT_PARALLEL_H

#include <cstddef>
#include <functional>

namespace morph
{

// Most worker threads a run may ask for, far above any machine this runs on.
constexpr int kMaxThreads = 1024;

// Worker threads of a run that asks for `asked`: that many (at most
// kMaxThreads) when positive, else the hardware's count.
// Returns: 1 or more
int thread_count(int asked);

// Runs body(begin, end) over contiguous parts of 0 .. n-1, on up to
// thread_count(threads) threads; item_work (about the elementary steps one
// item costs) keeps each part large enough to be worth a thread, so small
// loops run on the calling thread alone. When no thread can be started the
// calling thread runs the rest. The first exception a part throws is
// rethrown after all have ended.
// Inputs:  threads  the run's thread count (0: every core); n, item_work,
//          body  (parts must not write shared data)
void parallel_for(int threads, size_t n, size_t item_work, const std::function<void(size_t, size_t)>& body);

// Runs worker() once on each thread that parallel_for(threads, n_workers,
// work_per_worker, ...) would use, for workers that take their items from a
// shared counter rather than from a range.
// Inputs:  threads; n_workers  most threads wanted; work_per_worker; worker
void parallel_workers(int threads, size_t n_workers, size_t work_per_worker, const std::function<void()>& worker);

} // namespace morph

#endif
