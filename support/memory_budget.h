// How much memory a run may still plan to take: physical memory, lowered by
// the control group's limit (cgroup v2 or v1) and the process's resource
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

// Memory the process may still take, in bytes: physical memory (4 GiB when
// the machine does not say), or less when the control group of
// /sys/fs/cgroup or a resource limit (see MemoryScope) allows less.
double memory_budget(MemoryScope scope);

// The budget of one run: memory_budget(scope), lowered to run.memory_limit
// when its front end set one.
double memory_budget(const RunContext& run, MemoryScope scope);

} // namespace morph

#endif
