// How much memory a run may still plan to take: physical memory, lowered by
// the process's own control group's limit (cgroup v2 or v1) and its resource
// limits. Callers refuse work that cannot fit rather than be killed half way.
#ifndef SUPPORT_MEMORY_BUDGET_H
#define SUPPORT_MEMORY_BUDGET_H

#include "support/run_context.h"

#include <string>

namespace morph
{

// What counts against a limit of the process.
enum class MemoryScope {
    // The address-space and data limits, less what the process holds now.
    in_use,
    // The address-space limit whole, for a plan made before the run starts.
    whole_run,
};

// The limit in a cgroup memory file, or -1 when it sets none: v2's "max",
// v1's huge "unlimited" value (v1 only), or text that is no number.
// Inputs:  text  the file's contents; v1  the file is memory.limit_in_bytes
double parse_cgroup_limit(const std::string& text, bool v1);

// Memory the control group whose files lie under root still lets the process
// take: v2 (root/memory.max less root/memory.current) when that file exists,
// else v1 (root/memory/memory.limit_in_bytes less memory.usage_in_bytes).
// Returns: bytes (0 or more), or -1 when neither version sets a limit
double cgroup_available_bytes(const std::string& root);

// What a control group still lets the process take, and which file said so.
struct CgroupRoom {
    double bytes = -1; // -1: no group sets a limit
    std::string file;  // the limit file of the group that allows least
};

// The room the process's own control group leaves: its group, as
// proc_self_cgroup names it (cgroup v2's "0::PATH" line, v1's memory
// controller line), and each group above it, under hierarchy_root (v2:
// ROOT/PATH/memory.max less memory.current; v1: ROOT/memory/PATH/
// memory.limit_in_bytes less memory.usage_in_bytes); the least of them wins.
// A group whose folder is not there (another namespace) is passed over, up
// to the root's own files.
// Inputs:  hierarchy_root  the cgroup mount ("/sys/fs/cgroup")
//          proc_self_cgroup  the text of /proc/self/cgroup
CgroupRoom process_cgroup_room(const std::string& hierarchy_root, const std::string& proc_self_cgroup);

// What set a budget: the smallest of the limits wins.
enum class MemorySource { physical, cgroup, address_space, data_size, caller };

struct MemoryBudget {
    double bytes = 0;
    MemorySource source = MemorySource::physical;
    std::string file; // for a control group: its limit file
};

// The budget and the limit that set it: physical memory (4 GiB when the
// machine does not say), the process's own control group (through
// /proc/self/cgroup and /sys/fs/cgroup), the resource limits (see
// MemoryScope), and for a run the limit its front end set.
MemoryBudget memory_budget_of(MemoryScope scope);
MemoryBudget memory_budget_of(const RunContext& run, MemoryScope scope);

// Says what a budget is and how to lift it, for a refusal:
// "the 953 MB left under the address-space limit (raise it with ulimit -v)".
std::string budget_origin(const MemoryBudget& budget);

// memory_budget_of(...).bytes.
double memory_budget(MemoryScope scope);
double memory_budget(const RunContext& run, MemoryScope scope);

// Keeps what the process frees for its next allocations (glibc: blocks up to
// 32 MB from the heap, and the heap not trimmed): a registration of a large
// tree takes and frees the same few hundred megabytes at every step, which
// the system would otherwise take back and clear again each time. For a
// program's start, before any thread.
void keep_freed_memory();

} // namespace morph

#endif
