/*
 * Turns the memory left to the process into a record count, and reports input that passes a limit.
 * RecordBudget asks for the count once and keeps it with its origin text, which
 * refuse_too_many_records prints later. The refusals only print and mark the run as failed;
 * dropping the records is left to the reader.
 */
#include "morphology/read_limits.h"

#include "support/file_name.h"
#include "support/memory_budget.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace morph
{

int64_t max_read_records(double record_bytes)
{
    std::string origin;
    return max_read_records(record_bytes, origin);
}

int64_t max_read_records(double record_bytes, std::string& origin)
{
    const MemoryBudget budget = memory_budget_of(MemoryScope::in_use);
    const double share = budget.bytes * kReadMemoryShare;
    char text[64];
    if (share <= kMaxReadBytes) {
        origin = "half of " + budget_origin(budget);
    } else {
        std::snprintf(text, sizeof text, "the %.0f MB that one file may take", kMaxReadBytes / (1024.0 * 1024.0));
        origin = text;
    }
    // With the cap in force, records of 100 bytes give 1610612736 / 100, so 16106127 of them.
    const double records = std::min(share, kMaxReadBytes) / record_bytes;
    const double most = std::min(records, static_cast<double>(INT32_MAX));
    if (records > most) origin = "the most records a reader counts";
    // The floor matches what room_after grants without asking, so the limit is never below a count
    // already let through.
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

void refuse_too_many_records(const QString& filename, int64_t line, const RecordBudget& budget, RunContext& run)
{
    complain(run,
             "ERROR: %s: line %lld: more than %lld records, more than the memory budget holds: %s; nothing is "
             "read.\n",
             name_to_bytes(filename).constData(), static_cast<long long>(line), static_cast<long long>(budget.limit),
             budget.origin.c_str());
    fail(run, Failure::input, Stage::reading);
}

} // namespace morph
