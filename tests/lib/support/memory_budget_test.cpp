/*
 * Checks how the memory a run may use is worked out from control group files, the caller's limit
 * and the machine, and how the deciding limit is described. The tests go from parsing one limit
 * text, through limit minus use in one folder, to a process's own group and its parents, and then
 * to the whole budget. Fixture folders and texts replace the system's files in the control group
 * tests, so their figures are exact. The final two tests use the real machine and check little
 * more than which limit wins.
 */
#include "support/memory_budget.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

TEST(MemoryBudget, ParsesCgroupLimits)
{
    const struct {
        const char* text;
        bool v1;
        // -1 means that no limit is set, which is also the answer for empty or unreadable text. 0
        // is a real limit and has to stay distinct from it.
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
    // The v1 files lie in this subfolder, the v2 files directly in the root, so one root can hold
    // both kinds.
    mkdir((root + "/memory").c_str(), 0700);
    return root;
}

TEST(MemoryBudget, CgroupAvailableFromV2OrV1Files)
{
    const struct {
        const char* name;
        const char* v2_max;
        const char* v2_current;
        const char* v1_limit;
        const char* v1_usage;
        // The room is the limit minus the use, as in 1000000 - 250000 = 750000, and a missing use
        // file counts as no use. Use above the limit gives 0, not 1000 - 5000 = -4000, because a
        // negative number stands for no limit. If a v2 limit file exists it decides, even when it
        // says max beside a v1 limit of 1000.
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
        // A null pointer leaves the file out altogether, which is another case than a file with
        // empty text.
        if (c.v2_max) testkit::write_file(root + "/memory.max", c.v2_max);
        if (c.v2_current) testkit::write_file(root + "/memory.current", c.v2_current);
        if (c.v1_limit) testkit::write_file(root + "/memory/memory.limit_in_bytes", c.v1_limit);
        if (c.v1_usage) testkit::write_file(root + "/memory/memory.usage_in_bytes", c.v1_usage);
        EXPECT_EQ(morph::cgroup_available_bytes(root), c.expected) << c.name;
    }
}

// A fixture folder stands for /sys/fs/cgroup, a text for /proc/self/cgroup:
// the process's own group and those above it count, the least room wins.
TEST(MemoryBudget, TheProcessesOwnGroupAndItsParents)
{
    struct File {
        const char* path; // under the fixture root
        const char* text;
    };
    const struct {
        const char* name;
        const char* proc_self_cgroup;
        std::vector<File> files;
        // The least room over the group and its parents. For "v2 job" step_0 has no limit, job_7
        // leaves 4000 - 1000 = 3000 and the root 999999999, so 3000 is expected. The parent's own
        // use is subtracted there, not the 900 of the step.
        double bytes;
        // Empty where no limit applies. Otherwise it names the file whose room is least, which
        // need not be in the process's own group: in "v2 job" it is the parent's.
        const char* file; // the limit file that allows least, under the root
    } cases[] = {
        {"v2 job",
         "0::/slurm/job_7/step_0\n",
         {{"/memory.max", "999999999\n"},
          {"/slurm/job_7/memory.max", "4000\n"},
          {"/slurm/job_7/memory.current", "1000\n"},
          {"/slurm/job_7/step_0/memory.max", "max\n"},
          {"/slurm/job_7/step_0/memory.current", "900\n"}},
         3000,
         "/slurm/job_7/memory.max"},
        {"v2 the group itself",
         "0::/a/b\n",
         {{"/a/memory.max", "5000\n"}, {"/a/b/memory.max", "2000\n"}, {"/a/b/memory.current", "500\n"}},
         1500,
         "/a/b/memory.max"},
        {"v2 without limits", "0::/a\n", {{"/a/memory.max", "max\n"}}, -1, ""},
        {"v1 memory controller",
         "12:pids:/x\n4:cpu,memory:/batch/job\n1:name=systemd:/y\n",
         {{"/memory/batch/job/memory.limit_in_bytes", "8000\n"},
          {"/memory/batch/job/memory.usage_in_bytes", "3000\n"},
          {"/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         5000,
         "/memory/batch/job/memory.limit_in_bytes"},
        // Hybrid: the memory controller is on v1, the v2 line names no limit.
        {"hybrid",
         "0::/user.slice\n5:memory:/job\n",
         {{"/memory/job/memory.limit_in_bytes", "7000\n"}},
         7000,
         "/memory/job/memory.limit_in_bytes"},
        // Another namespace: the named group's folder is not there, the
        // mount's own files are the group's.
        {"container",
         "0::/../../docker/abc\n",
         {{"/memory.max", "6000\n"}, {"/memory.current", "1000\n"}},
         5000,
         "/memory.max"},
        {"no group line", "", {{"/memory.max", "2500\n"}}, 2500, "/memory.max"},
        {"colons in the path", "0::/a:b\n", {{"/a:b/memory.max", "100\n"}}, 100, "/a:b/memory.max"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        for (const File& f : c.files) {
            std::string folder = dir.path() + f.path;
            // Cuts the file name off, leaving the folder to create. For "/memory.max" that is the
            // fixture root itself, which mkdir -p accepts although it exists.
            folder.erase(folder.rfind('/'));
            ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
            testkit::write_file(dir.path() + f.path, f.text);
        }
        const morph::CgroupRoom room = morph::process_cgroup_room(dir.path(), c.proc_self_cgroup);
        EXPECT_EQ(room.bytes, c.bytes);
        // With no limit found the file must be empty, so the root is not put before it.
        EXPECT_EQ(room.file, c.bytes < 0 ? std::string() : dir.path() + c.file);
    }
}

// A refusal says which limit it met and how to lift it.
TEST(MemoryBudget, OriginNamesTheLimitAndHowToLiftIt)
{
    const double mb = 1024.0 * 1024.0;
    const struct {
        morph::MemorySource source;
        const char* file;
        std::string said;
    } cases[] = {
        {morph::MemorySource::physical, "", "the machine's 512 MB of memory (use a machine with more)"},
        {morph::MemorySource::cgroup, "/sys/fs/cgroup/job/memory.max",
         "the 512 MB left in the process's control group, by /sys/fs/cgroup/job/memory.max (ask the job or "
         "container for more: Slurm's --mem, docker's --memory)"},
        {morph::MemorySource::address_space, "",
         "the 512 MB left under the address-space limit (raise it with ulimit -v)"},
        {morph::MemorySource::data_size, "", "the 512 MB left under the data-size limit (raise it with ulimit -d)"},
        {morph::MemorySource::caller, "", "the 512 MB the caller allows the run"},
    };
    for (const auto& c : cases) {
        morph::MemoryBudget budget;
        // 512 * 1048576 bytes, which the texts above show as 512 MB.
        budget.bytes = 512 * mb;
        budget.source = c.source;
        // The path appears in the control group's text alone; the other sources pass an empty one.
        budget.file = c.file;
        EXPECT_EQ(morph::budget_origin(budget), c.said);
    }
}

// The smallest limit wins and is named: a caller's limit below the machine's.
TEST(MemoryBudget, TheSmallestLimitWins)
{
    morph::RunContext run;
    run.memory_limit = 1000;
    const morph::MemoryBudget budget = morph::memory_budget_of(run, morph::MemoryScope::whole_run);
    EXPECT_EQ(budget.bytes, 1000);
    EXPECT_EQ(budget.source, morph::MemorySource::caller);
}

TEST(MemoryBudget, BudgetIsPositiveAndInUseIsNoLarger)
{
    // The amounts depend on the machine, so the checks cover sign and order, and the two scopes
    // may give equal figures.
    const double whole = morph::memory_budget(morph::MemoryScope::whole_run);
    EXPECT_GT(whole, 0);
    EXPECT_LE(morph::memory_budget(morph::MemoryScope::in_use), whole);
}

} // namespace
