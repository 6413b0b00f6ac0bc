/*
 * Checks how memory limits are read from cgroup files and turned into a budget. Limits are first
 * parsed from text, then read from small fake hierarchies made by make_root, where -1 means that
 * no limit applies. The last test asks the real machine, so it can only compare the results with
 * each other and with zero.
 */
#include "support/memory_budget.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(MemoryBudget, ParsesCgroupLimits)
{
    const struct {
        const char* text;
        bool v1;
        double expected;
    } cases[] = {
        {"max\n", false, -1},
        {"1073741824\n", false, 1073741824.0},
        {"0\n", false, 0},
        {"", false, -1},
        {"junk", true, -1},
        {"536870912\n", true, 536870912.0},
        // v1's "unlimited": the largest page-aligned 64-bit counter.
        {"9223372036854771712\n", true, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(morph::parse_cgroup_limit(c.text, c.v1), c.expected) << c.text;
}

// A fixture hierarchy in a fresh folder; each case writes only the files it names.
std::string make_root(const std::string& name)
{
    const std::string root = ::testing::TempDir() + "memory_budget_" + name;
    mkdir(root.c_str(), 0700);
    mkdir((root + "/memory").c_str(), 0700);
    return root;
}

TEST(MemoryBudget, CgroupAvailableFromV2OrV1Files)
{
    // Available means limit less usage: 1000000 - 250000 = 750000. Usage above the limit gives 0,
    // not -4000, as a negative number would read as no limit. With no usage file the whole limit
    // counts as available. In v2_unlimited the v1 limit of 1000 is ignored, because a v2 file that
    // is present decides alone.
    const struct {
        const char* name;
        const char* v2_max;
        const char* v2_current;
        const char* v1_limit;
        const char* v1_usage;
        double expected;
    } cases[] = {
        {"v2", "1000000\n", "250000\n", nullptr, nullptr, 750000},
        {"v2_unlimited", "max\n", "250000\n", "1000\n", nullptr, -1},
        {"v2_no_current", "1000000\n", nullptr, nullptr, nullptr, 1000000},
        {"v2_over", "1000\n", "5000\n", nullptr, nullptr, 0},
        {"v1", nullptr, nullptr, "2000000\n", "500000\n", 1500000},
        {"v1_unlimited", nullptr, nullptr, "9223372036854771712\n", "500000\n", -1},
        {"none", nullptr, nullptr, nullptr, nullptr, -1},
    };
    for (const auto& c : cases) {
        const std::string root = make_root(c.name);
        // A null entry leaves the file out altogether, which is a different case from an empty
        // file.
        if (c.v2_max) testkit::write_file(root + "/memory.max", c.v2_max);
        if (c.v2_current) testkit::write_file(root + "/memory.current", c.v2_current);
        if (c.v1_limit) testkit::write_file(root + "/memory/memory.limit_in_bytes", c.v1_limit);
        if (c.v1_usage) testkit::write_file(root + "/memory/memory.usage_in_bytes", c.v1_usage);
        EXPECT_EQ(morph::cgroup_available_bytes(root), c.expected) << c.name;
    }
}

TEST(MemoryBudget, BudgetIsPositiveAndInUseIsNoLarger)
{
    const double whole = morph::memory_budget(morph::MemoryScope::whole_run);
    EXPECT_GT(whole, 0);
    EXPECT_LE(morph::memory_budget(morph::MemoryScope::in_use), whole);
}

} // namespace
