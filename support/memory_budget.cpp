#include "support/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace morph
{

namespace
{

// Used when the machine does not say how much memory it has.
constexpr double kFallbackMemoryBytes = 4.0 * 1024 * 1024 * 1024;
// cgroup v1 writes "unlimited" as the largest page-aligned counter value,
// about 2^63; no real limit comes near 2^62.
constexpr double kV1Unlimited = 4611686018427387904.0;
// The control-group hierarchy as the process sees it.
constexpr const char* kCgroupRoot = "/sys/fs/cgroup";
// Enough for any number a cgroup file holds.
constexpr size_t kCgroupFileBytes = 64;

// The start of a file, or false when it cannot be opened.
bool read_head(const std::string& path, std::string& text)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char buf[kCgroupFileBytes];
    const size_t got = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    text.assign(buf, got);
    return true;
}

// A number read from a file, or -1 when it is missing or holds none.
double number_in_file(const std::string& path)
{
    std::string text;
    return read_head(path, text) ? parse_cgroup_limit(text, false) : -1;
}

// Pages of the process's address space (field 0) or data (field 5) now.
double used_bytes(int field)
{
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long v[7] = {0, 0, 0, 0, 0, 0, 0};
    const int got = fscanf(f, "%lu %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    fclose(f);
    if (got <= field) return 0;
    return static_cast<double>(v[field]) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double physical_bytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) return static_cast<double>(pages) * static_cast<double>(page_size);
    return kFallbackMemoryBytes;
}

} // namespace

double parse_cgroup_limit(const std::string& text, bool v1)
{
    const char* start = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end == start) return -1;
    if (v1 && v >= kV1Unlimited) return -1;
    return v;
}

double cgroup_available_bytes(const std::string& root)
{
    std::string text;
    double limit = -1, used = -1;
    if (read_head(root + "/memory.max", text)) {
        limit = parse_cgroup_limit(text, false);
        used = number_in_file(root + "/memory.current");
    } else if (read_head(root + "/memory/memory.limit_in_bytes", text)) {
        limit = parse_cgroup_limit(text, true);
        used = number_in_file(root + "/memory/memory.usage_in_bytes");
    }
    if (limit < 0) return -1;
    return std::max(0.0, limit - std::max(0.0, used));
}

double memory_budget(MemoryScope scope)
{
    double avail = physical_bytes();
    const double group = cgroup_available_bytes(kCgroupRoot);
    if (group >= 0) avail = std::min(avail, group);
    const struct {
        int resource;
        int statm_field;
    } limits[] = {{RLIMIT_AS, 0}, {RLIMIT_DATA, 5}};
    for (const auto& l : limits) {
        if (scope == MemoryScope::whole_run && l.resource != RLIMIT_AS) continue;
        struct rlimit rl;
        if (getrlimit(l.resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) continue;
        const double used = scope == MemoryScope::in_use ? used_bytes(l.statm_field) : 0.0;
        avail = std::min(avail, std::max(0.0, static_cast<double>(rl.rlim_cur) - used));
    }
    return avail;
}

double memory_budget(const RunContext& run, MemoryScope scope)
{
    const double avail = memory_budget(scope);
    return run.memory_limit > 0 ? std::min(avail, run.memory_limit) : avail;
}

} // namespace morph
