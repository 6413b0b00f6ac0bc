#include "support/memory_budget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace morph
{

namespace
{

// Used when the machine does not say how much memory it has.
constexpr double kFallbackMemoryBytes = 4.0 * 1024 * 1024 * 1024;
// cgroup v1 writes "unlimited" as the largest page-aligned counter value,
// about 2^63; no real limit comes near 2^62.
constexpr double kV1Unlimited = 4611686018427387904.0;
// The control-group hierarchy as the process sees it, and its own groups.
constexpr const char* kCgroupRoot = "/sys/fs/cgroup";
constexpr const char* kProcSelfCgroup = "/proc/self/cgroup";
// Enough for the group lines of any process (one per v1 hierarchy).
constexpr size_t kProcCgroupBytes = 16384;
constexpr double kBytesPerMB = 1024.0 * 1024.0;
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

// One group's room: limit less usage, or -1 without a limit.
double group_room(const std::string& limit_file, const std::string& usage_file, bool v1)
{
    std::string text;
    if (!read_head(limit_file, text)) return -1;
    const double limit = parse_cgroup_limit(text, v1);
    if (limit < 0) return -1;
    return std::max(0.0, limit - std::max(0.0, number_in_file(usage_file)));
}

// The group's folder and those above it, up to base itself.
std::vector<std::string> group_and_parents(const std::string& base, std::string path)
{
    std::vector<std::string> dirs;
    // A group outside this namespace's view: only the mount's own files are ours.
    if (path.find("/..") != std::string::npos) path.clear();
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        dirs.push_back(base + path);
        if (path.empty()) break;
        const size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
    return dirs;
}

void take_least(CgroupRoom& room, double bytes, const std::string& file)
{
    if (bytes >= 0 && (room.bytes < 0 || bytes < room.bytes)) {
        room.bytes = bytes;
        room.file = file;
    }
}

std::string whole_file(const char* path, size_t most)
{
    FILE* f = fopen(path, "r");
    if (f == nullptr) return "";
    std::string text(most, '\0');
    text.resize(fread(&text[0], 1, most, f));
    fclose(f);
    return text;
}

double mb(double bytes)
{
    return bytes / kBytesPerMB;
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
    if (read_head(root + "/memory.max", text)) return group_room(root + "/memory.max", root + "/memory.current", false);
    return group_room(root + "/memory/memory.limit_in_bytes", root + "/memory/memory.usage_in_bytes", true);
}

CgroupRoom process_cgroup_room(const std::string& hierarchy_root, const std::string& proc_self_cgroup)
{
    CgroupRoom room;
    size_t start = 0;
    while (start < proc_self_cgroup.size()) {
        size_t end = proc_self_cgroup.find('\n', start);
        if (end == std::string::npos) end = proc_self_cgroup.size();
        // "ID:CONTROLLERS:PATH"; the path may hold colons itself.
        const std::string line = proc_self_cgroup.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool v1 = false;
        for (size_t c = 0; !v2 && c <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', c), controllers.size());
            v1 = v1 || controllers.compare(c, comma - c, "memory") == 0;
            c = comma + 1;
        }
        if (!v1 && !v2) continue;
        const std::string base = v1 ? hierarchy_root + "/memory" : hierarchy_root;
        for (const std::string& dir : group_and_parents(base, path)) {
            const std::string limit = dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max");
            take_least(room, group_room(limit, dir + (v1 ? "/memory.usage_in_bytes" : "/memory.current"), v1), limit);
        }
    }
    if (room.bytes >= 0) return room;
    // No group named a limit (or no line: an old kernel, a stripped /proc):
    // the hierarchy's root, as it stands.
    std::string text;
    const bool v2 = read_head(hierarchy_root + "/memory.max", text);
    take_least(room, cgroup_available_bytes(hierarchy_root),
               hierarchy_root + (v2 ? "/memory.max" : "/memory/memory.limit_in_bytes"));
    return room;
}

MemoryBudget memory_budget_of(MemoryScope scope)
{
    MemoryBudget budget;
    budget.bytes = physical_bytes();
    const CgroupRoom group = process_cgroup_room(kCgroupRoot, whole_file(kProcSelfCgroup, kProcCgroupBytes));
    if (group.bytes >= 0 && group.bytes < budget.bytes) {
        budget.bytes = group.bytes;
        budget.source = MemorySource::cgroup;
        budget.file = group.file;
    }
    const struct {
        int resource;
        int statm_field;
        MemorySource source;
    } limits[] = {{RLIMIT_AS, 0, MemorySource::address_space}, {RLIMIT_DATA, 5, MemorySource::data_size}};
    for (const auto& l : limits) {
        if (scope == MemoryScope::whole_run && l.resource != RLIMIT_AS) continue;
        struct rlimit rl;
        if (getrlimit(l.resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) continue;
        const double used = scope == MemoryScope::in_use ? used_bytes(l.statm_field) : 0.0;
        const double room = std::max(0.0, static_cast<double>(rl.rlim_cur) - used);
        if (room < budget.bytes) {
            budget.bytes = room;
            budget.source = l.source;
            budget.file.clear();
        }
    }
    return budget;
}

MemoryBudget memory_budget_of(const RunContext& run, MemoryScope scope)
{
    MemoryBudget budget = memory_budget_of(scope);
    if (run.memory_limit > 0 && run.memory_limit < budget.bytes) {
        budget.bytes = run.memory_limit;
        budget.source = MemorySource::caller;
        budget.file.clear();
    }
    return budget;
}

std::string budget_origin(const MemoryBudget& budget)
{
    char text[512];
    switch (budget.source) {
    case MemorySource::physical:
        std::snprintf(text, sizeof text, "the machine's %.0f MB of memory (use a machine with more)", mb(budget.bytes));
        break;
    case MemorySource::cgroup:
        std::snprintf(text, sizeof text,
                      "the %.0f MB left in the process's control group, by %s (ask the job or container for more: "
                      "Slurm's --mem, docker's --memory)",
                      mb(budget.bytes), budget.file.c_str());
        break;
    case MemorySource::address_space:
        std::snprintf(text, sizeof text, "the %.0f MB left under the address-space limit (raise it with ulimit -v)",
                      mb(budget.bytes));
        break;
    case MemorySource::data_size:
        std::snprintf(text, sizeof text, "the %.0f MB left under the data-size limit (raise it with ulimit -d)",
                      mb(budget.bytes));
        break;
    case MemorySource::caller:
        std::snprintf(text, sizeof text, "the %.0f MB the caller allows the run", mb(budget.bytes));
        break;
    }
    return text;
}

double memory_budget(MemoryScope scope)
{
    return memory_budget_of(scope).bytes;
}

double memory_budget(const RunContext& run, MemoryScope scope)
{
    return memory_budget_of(run, scope).bytes;
}

namespace
{

// Blocks up to this size come from the heap and are kept when freed; larger
// ones (a large tree's whole arrays) go back to the system, so that the
// heap's holes never add to the peak.
constexpr int kHeapBlockBytes = 32 << 20;

} // namespace

void keep_freed_memory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

} // namespace morph
