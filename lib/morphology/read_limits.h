// What every file reader stops at, so that an endless or hostile input ends
// in a refusal rather than in all of the machine's memory.
#ifndef MORPHOLOGY_READ_LIMITS_H
#define MORPHOLOGY_READ_LIMITS_H

#include "support/run_context.h"

#include <QString>

#include <cstdint>
#include <string>

namespace morph
{

// Longest line a reader takes, line end not counted; no real line of these
// files comes near it.
constexpr int64_t kMaxLineBytes = int64_t(1) << 20;
// Share of the memory budget that one file's records may take.
constexpr double kReadMemoryShare = 0.5;
// Most memory one file's records may take on any machine: an endless input
// stops well under 2 GB, while the largest real reconstructions (a few
// million nodes) take a fraction of it.
constexpr double kMaxReadBytes = 1.5 * double(int64_t(1) << 30);
// Records a reader holds before it asks for the budget: a small file never
// pays for reading the system's limits.
constexpr int64_t kRecordsBeforeBudget = int64_t(1) << 16;

// How many records of record_bytes each the memory budget lets a reader hold:
// kReadMemoryShare of what the process may still take and at most
// kMaxReadBytes, at most INT32_MAX (the records are counted by int).
// Inputs:  record_bytes  memory one record costs, its containers included
// Outputs: origin  (second form) what set the count and how to lift it, for
//          the refusal: "half of the 953 MB left under ..." or the cap
// Returns: at least kRecordsBeforeBudget
int64_t max_read_records(double record_bytes);
int64_t max_read_records(double record_bytes, std::string& origin);

// Counts the records a reader keeps and says when one more would pass the
// memory budget.
struct RecordBudget {
    explicit RecordBudget(double record_bytes) : record_bytes(record_bytes) {}
    // Returns: false when a record beyond count would not fit
    bool room_after(int64_t count)
    {
        if (count < kRecordsBeforeBudget) return true;
        if (limit < 0) limit = max_read_records(record_bytes, origin);
        return count < limit;
    }
    double record_bytes;
    int64_t limit = -1; // -1: not asked yet
    std::string origin; // what set the limit, once asked
};

// The refusals, one "ERROR: " line each through the run's messages, the run
// marked as failed on its input.
// Inputs: filename  as given; line  1-based; budget  the records it holds
//         and what set them
void refuse_long_line(const QString& filename, int64_t line, RunContext& run);
void refuse_too_many_records(const QString& filename, int64_t line, const RecordBudget& budget, RunContext& run);

} // namespace morph

#endif
