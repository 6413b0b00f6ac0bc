/*
 * Sets the size limits for reading tree files and words the refusals when a file goes past them.
 * The record limit comes from the memory budget. Both refusals print an error naming the file and
 * line, then mark the run as failed on input at the reading stage.
 */
#include "morphology/read_limits.h"

#include "support/file_name.h"
#include "support/memory_budget.h"

#include <algorithm>
#include <climits>

namespace morph
{

int64_t max_read_records(double record_bytes)
{
    const double records =
        std::min(memory_budget(MemoryScope::in_use) * kReadMemoryShare, kMaxReadBytes) / record_bytes;
    // Capped while still a double, because converting a double beyond int64_t's range is
    // undefined.
    const double most = std::min(records, static_cast<double>(INT32_MAX));
    // The floor wins even over a smaller budget.
    return std::max(kRecordsBeforeBudget, static_cast<int64_t>(most));
}

void refuse_long_line(const QString& filename, int64_t line, RunContext& run)
{
    complain(run,
             "ERROR: %s: line %lld is longer than %lld bytes, which no line of these files comes near; nothing is "
             "read.\n",
             name_to_bytes(filename).constData(), static_cast<long long>(line), static_cast<long long>(kMaxLineBytes));
    fail(run, Failure::input, Stage::reading);
}

void refuse_too_many_records(const QString& filename, int64_t line, int64_t limit, RunContext& run)
{
    complain(run, "ERROR: %s: line %lld: more than %lld records, more than the memory budget holds; nothing is read.\n",
             name_to_bytes(filename).constData(), static_cast<long long>(line), static_cast<long long>(limit));
    fail(run, Failure::input, Stage::reading);
}

} // namespace morph
