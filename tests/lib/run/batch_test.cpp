// The batch with a stand-in for the single registration: every tree done
// once in its own process, the summary, resuming, and the cores shared out.
#include "run/batch.h"
#include "run/registration_report.h"
#include "support/file_digest.h"
#include "support/version.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using morph::BatchSettings;
using morph::TreeTask;
using testkit::TempDir;

// Stands in for the registration, by what the tree file holds: "kill" ends
// the process by SIGKILL (as the kernel's memory killer would), "fail"
// writes a failed report, "silent" exits 3 without a report; anything else
// succeeds, judged "good" or "doubtful" when the text says so (else failed).
// Every call appends "NAME SEED THREADS" (as the batch gave them) to calls.
struct FakeRegistration {
    std::string calls;
    int operator()(const TreeTask& task) const
    {
        const std::string text = testkit::read_file(task.tree_file);
        {
            std::ofstream log(calls, std::ios::app);
            log << task.name << ' ' << task.seed << ' ' << task.threads << '\n';
        }
        if (text == "kill") raise(SIGKILL);
        if (text == "silent") return 3;
        morph::RunReport report;
        report.fixed_file = task.template_file;
        report.moving_file = task.tree_file;
        report.options.refine = text.find("plain") == std::string::npos;
        morph::file_sha256(task.template_file, report.fixed_sha256);
        morph::file_sha256(task.tree_file, report.moving_sha256);
        report.stages_ran = true;
        report.result.seed = task.seed;
        if (text == "fail") {
            report.exit_status = 2;
            report.message = "ERROR: " + task.tree_file + ": no node could be read; nothing is written.\n";
        } else {
            report.registered = true;
            for (const morph::Verdict v : {morph::Verdict::good, morph::Verdict::doubtful})
                if (text.find(morph::verdict_name(v)) != std::string::npos) report.quality.verdict = v;
            testkit::write_file(task.output, text + " moved\n");
            testkit::write_file(task.transform, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
            morph::file_sha256(task.output, report.output_sha256);
            morph::file_sha256(task.transform, report.transform_sha256);
        }
        morph::write_report(task.report.c_str(), report);
        return report.exit_status;
    }
};

using Trees = std::vector<std::pair<std::string, std::string>>;

// Sets (or, with null, removes) one field of a written report, as another
// version of the program may have written it.
void edit_report(const std::string& name, const std::vector<std::string>& keys, const nlohmann::json& value)
{
    nlohmann::json j = nlohmann::json::parse(testkit::read_file(name));
    nlohmann::json* field = &j;
    for (size_t i = 0; i + 1 < keys.size(); i++) field = &(*field)[keys[i]];
    if (value.is_null())
        field->erase(keys.back());
    else
        (*field)[keys.back()] = value;
    testkit::write_file(name, j.dump(2) + "\n");
}

struct Batch {
    TempDir dir;
    BatchSettings settings;
    FakeRegistration fake;
    morph::RunContext run;
    morph::NullSink quiet;

    // The batch's cores: 2 unless a test says otherwise.
    explicit Batch(const Trees& trees)
    {
        settings.threads = 2;
        run.sink = &quiet;
        settings.template_file = dir.file("template.swc");
        testkit::write_file(settings.template_file, "template");
        settings.outdir = dir.file("out");
        settings.options.refine = true;
        settings.seed_given = true;
        settings.seed = 7;
        fake.calls = dir.file("calls");
        for (const auto& [name, text] : trees) {
            testkit::write_file(dir.file(name + ".swc"), text);
            settings.trees.push_back({dir.file(name + ".swc"), name});
        }
    }
    int go() { return morph::run_batch(settings, fake, run); }
    // The calls since the last look, one "NAME SEED THREADS" each, sorted.
    std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        std::istringstream in(testkit::file_exists(fake.calls) ? testkit::read_file(fake.calls) : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::remove(fake.calls.c_str());
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::vector<std::string> called_names()
    {
        std::vector<std::string> names;
        for (const std::string& line : calls()) names.push_back(line.substr(0, line.find(' ')));
        return names;
    }
    // Each summary row's name and status, in order.
    std::vector<std::string> statuses() const
    {
        std::istringstream in(testkit::read_file(settings.outdir + "/summary.csv"));
        std::vector<std::string> rows;
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const size_t first = line.find(','), second = line.find(',', first + 1);
            rows.push_back(line.substr(0, second));
        }
        return rows;
    }
    std::string summary() const { return testkit::read_file(settings.outdir + "/summary.csv"); }
};

TEST(Batch, EveryTreeOnceABadTreeStopsNoOther)
{
    Batch b(Trees{{"a", "tree a"}, {"killed", "kill"}, {"broken", "fail"}, {"b", "tree b"}, {"silent", "silent"}});
    b.settings.jobs = 2;
    // The largest status among the trees.
    EXPECT_EQ(b.go(), 3);
    EXPECT_EQ(b.calls(), (std::vector<std::string>{"a 7 1", "b 7 1", "broken 7 1", "killed 7 1", "silent 7 1"}));
    EXPECT_EQ(b.statuses(),
              (std::vector<std::string>{"a,ok", "killed,failed", "broken,failed", "b,ok", "silent,failed"}));
    const std::string summary = b.summary();
    EXPECT_NE(summary.find("killed,failed,2,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("ended by signal 9 (Killed)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("broken.swc: no node could be read"), std::string::npos) << summary;
    EXPECT_NE(summary.find("silent,failed,3,,,,,,,,no report was written (exit status 3)"), std::string::npos)
        << summary;
    // The killed tree's report says how it ended, so a summary from the
    // reports tells the same.
    const std::string killed = testkit::read_file(b.settings.outdir + "/killed.json");
    EXPECT_NE(killed.find("\"exit_status\": 2"), std::string::npos) << killed;
    EXPECT_TRUE(testkit::file_exists(b.settings.outdir + "/a.swc"));
    EXPECT_FALSE(testkit::file_exists(b.settings.outdir + "/broken.swc"));
}

TEST(Batch, LeastVerdictMakesStatusFourOnlyWhenAllWasWritten)
{
    using morph::Verdict;
    const struct {
        Trees trees;
        std::optional<Verdict> least;
        int status;
    } cases[] = {
        {{{"a", "good"}, {"b", "doubtful"}}, std::nullopt, 0},
        {{{"a", "good"}, {"b", "doubtful"}}, Verdict::doubtful, 0},
        {{{"a", "good"}, {"b", "doubtful"}}, Verdict::good, 4},
        {{{"a", "good"}, {"b", "tree b"}}, Verdict::doubtful, 4}, // judged failed
        {{{"a", "doubtful"}, {"broken", "fail"}}, Verdict::good, 2},
    };
    for (const auto& c : cases) {
        Batch b(c.trees);
        b.settings.min_verdict = c.least;
        EXPECT_EQ(b.go(), c.status) << c.trees[1].second;
        // The outputs are written all the same.
        EXPECT_TRUE(testkit::file_exists(b.settings.outdir + "/a.swc"));
        // A summary from the reports judges them as the batch did.
        EXPECT_EQ(morph::summarize_batch(b.settings.trees, b.settings.outdir, c.least, b.run), c.status)
            << c.trees[1].second;
    }
}

TEST(Batch, SummaryFromTheReports)
{
    Batch b(Trees{{"a", "tree a"}, {"broken", "fail"}, {"never", "tree n"}});
    EXPECT_EQ(b.go(), 2);
    const std::string after_batch = b.summary();
    std::remove((b.settings.outdir + "/summary.csv").c_str());
    EXPECT_EQ(morph::summarize_batch(b.settings.trees, b.settings.outdir, std::nullopt, b.run), 2);
    EXPECT_EQ(b.summary(), after_batch);

    std::remove((b.settings.outdir + "/never.json").c_str());
    EXPECT_EQ(morph::summarize_batch(b.settings.trees, b.settings.outdir, std::nullopt, b.run), 2);
    EXPECT_EQ(b.statuses(), (std::vector<std::string>{"a,ok", "broken,failed", "never,missing"}));
    EXPECT_NE(b.summary().find("never.json: no report"), std::string::npos);
}

TEST(Batch, SecondRunSkipsWhatIsDone)
{
    Batch b(Trees{{"a", "tree a"}, {"broken", "fail"}, {"b", "tree b"}});
    EXPECT_EQ(b.go(), 2);
    b.calls();
    // The failed tree is redone; the others are skipped, and the summary says so.
    EXPECT_EQ(b.go(), 2);
    EXPECT_EQ(b.called_names(), std::vector<std::string>{"broken"});
    EXPECT_EQ(b.statuses(), (std::vector<std::string>{"a,skipped", "broken,failed", "b,skipped"}));
    EXPECT_NE(b.summary().find("done before with the same template"), std::string::npos);
}

TEST(Batch, AnyDifferenceRedoesTheTree)
{
    struct Case {
        const char* what;
        std::function<void(Batch&)> change;
        std::vector<std::string> redone;
    };
    const Case cases[] = {
        {"nothing", [](Batch&) {}, {}},
        {"--force", [](Batch& b) { b.settings.force = true; }, {"a", "b"}},
        {"the template's content",
         [](Batch& b) { testkit::write_file(b.settings.template_file, "other"); },
         {"a", "b"}},
        {"the template's name only",
         [](Batch& b) {
             b.settings.template_file = b.dir.file("renamed.swc");
             testkit::write_file(b.settings.template_file, "template");
         },
         {}},
        {"one tree's content", [](Batch& b) { testkit::write_file(b.dir.file("a.swc"), "tree a, edited"); }, {"a"}},
        {"the options", [](Batch& b) { b.settings.options.refine = false; }, {"a", "b"}},
        {"the seed", [](Batch& b) { b.settings.seed = 8; }, {"a", "b"}},
        // A run without a seed of its own takes any recorded one.
        {"no seed given", [](Batch& b) { b.settings.seed_given = false; }, {}},
        {"a missing output", [](Batch& b) { std::remove((b.settings.outdir + "/b.transform.txt").c_str()); }, {"b"}},
        {"an output edited",
         [](Batch& b) { testkit::write_file(b.settings.outdir + "/b.swc", "tree b moved\n#\n"); },
         {"b"}},
        {"a transform edited",
         [](Batch& b) { testkit::write_file(b.settings.outdir + "/a.transform.txt", "2 0 0 0\n"); },
         {"a"}},
        {"a report without the outputs' digests",
         [](Batch& b) {
             edit_report(b.settings.outdir + "/a.json", {"outputs", "sha256"}, nullptr);
         },
         {"a"}},
        {"a report of another version",
         [](Batch& b) { edit_report(b.settings.outdir + "/a.json", {"version"}, "0.9.0"); },
         {}},
        {"a report that is no report",
         [](Batch& b) { testkit::write_file(b.settings.outdir + "/a.json", "{"); },
         {"a"}},
    };
    for (const Case& c : cases) {
        Batch b(Trees{{"a", "tree a"}, {"b", "tree b"}});
        ASSERT_EQ(b.go(), 0) << c.what;
        b.calls();
        c.change(b);
        EXPECT_EQ(b.go(), 0) << c.what;
        EXPECT_EQ(b.called_names(), c.redone) << c.what;
    }
}

// A tree done by another version is skipped when its files are as its report
// says, and the summaries name the version.
TEST(Batch, TreesOfAnotherVersionAreNamed)
{
    Batch b(Trees{{"a", "tree a"}, {"b", "tree b"}});
    ASSERT_EQ(b.go(), 0);
    edit_report(b.settings.outdir + "/a.json", {"version"}, "0.9.0");
    ASSERT_EQ(b.go(), 0);
    std::string summary = b.summary();
    EXPECT_NE(summary.find("(--force redoes it); done by treepair 0.9.0\","), std::string::npos) << summary;
    EXPECT_EQ(summary.find("done by treepair " + std::string(morph::program_version())), std::string::npos) << summary;
    ASSERT_EQ(morph::summarize_batch(b.settings.trees, b.settings.outdir, std::nullopt, b.run), 0);
    summary = b.summary();
    EXPECT_NE(summary.find(",done by treepair 0.9.0,"), std::string::npos) << summary;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3) << summary;
}

TEST(Batch, RedoRemovesTheOldReportFirst)
{
    // A redo that ends before writing its report leaves none, so the next
    // run does not take the old one for the tree's.
    Batch b(Trees{{"a", "tree a"}});
    ASSERT_EQ(b.go(), 0);
    testkit::write_file(b.dir.file("a.swc"), "kill");
    EXPECT_EQ(b.go(), 2);
    const std::string report = testkit::read_file(b.settings.outdir + "/a.json");
    EXPECT_NE(report.find("ended by signal 9"), std::string::npos) << report;
}

TEST(Batch, CoresSharedOutAndSeedsDrawn)
{
    Batch b(Trees{{"a", "tree a"}, {"b", "tree b"}, {"c", "tree c"}, {"d", "tree d"}});
    b.settings.threads = 6;
    b.settings.jobs = 3;
    b.settings.seed_given = false;
    EXPECT_EQ(b.go(), 0);
    std::map<std::string, std::string> seeds;
    for (const std::string& line : b.calls()) {
        std::istringstream in(line);
        std::string name, seed, threads;
        in >> name >> seed >> threads;
        EXPECT_EQ(threads, "2") << line;
        seeds[name] = seed;
    }
    ASSERT_EQ(seeds.size(), 4u);
    // Each tree's seed is the one its report and its summary row record.
    const std::string summary = b.summary();
    for (const auto& [name, seed] : seeds)
        EXPECT_NE(summary.find("," + seed + ","), std::string::npos) << name << " " << seed << "\n" << summary;
}

TEST(Batch, SharedWorkDoneOnceBeforeTheTreesWhichSeeIt)
{
    Batch b(Trees{{"a", "tree a"}, {"b", "tree b"}, {"c", "tree c"}});
    b.settings.jobs = 2;
    int made = 0;
    std::string shared;
    const auto make = [&]() {
        made++;
        shared = testkit::read_file(b.settings.template_file);
    };
    // Each tree's process finds what this one made before it started.
    const auto runner = [&](const TreeTask& task) { return shared == "template" ? b.fake(task) : 3; };
    EXPECT_EQ(morph::run_batch(b.settings, runner, b.run, make), 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(b.called_names(), (std::vector<std::string>{"a", "b", "c"}));
    // Nothing to run: nothing made.
    EXPECT_EQ(morph::run_batch(b.settings, runner, b.run, make), 0);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(b.calls().empty());
}

TEST(Batch, UnreadableTemplateStopsBeforeAnyWork)
{
    Batch b(Trees{{"a", "tree a"}});
    b.settings.template_file = b.dir.file("none.swc");
    EXPECT_EQ(b.go(), 2);
    EXPECT_TRUE(b.calls().empty());
    EXPECT_FALSE(testkit::file_exists(b.settings.outdir + "/summary.csv"));
}

TEST(Batch, Plans)
{
    struct Case {
        int jobs_asked;
        size_t trees;
        int cores;
        double memory, peak;
        int jobs, threads;
    };
    constexpr double kGB = 1e9;
    const Case cases[] = {
        {0, 100, 8, 64 * kGB, 1 * kGB, 8, 1},                                  // the cores
        {0, 3, 8, 64 * kGB, 1 * kGB, 3, 2},                                    // no more jobs than trees
        {0, 100, 8, 3.5 * kGB, 1 * kGB, 3, 2},                                 // the memory
        {0, 100, 8, 0.5 * kGB, 1 * kGB, 1, 8},                                 // at least one
        {0, 0, 8, 64 * kGB, 1 * kGB, 1, 8},                                    // nothing to do
        {5, 100, 8, 1 * kGB, 1 * kGB, 5, 1},                                   // as asked, whatever the memory
        {16, 100, 8, 64 * kGB, 1 * kGB, 16, 1},                                // more than the cores: one thread each
        {4, 2, 8, 64 * kGB, 1 * kGB, 2, 4},     {0, 10, 4, 64 * kGB, 0, 4, 1}, // no estimate
    };
    for (const Case& c : cases) {
        const morph::BatchPlan plan =
            morph::plan_batch(c.jobs_asked, c.trees, c.cores, c.memory, [&c](int) { return c.peak; });
        EXPECT_EQ(plan.jobs, c.jobs) << c.jobs_asked << " " << c.trees << " " << c.memory;
        EXPECT_EQ(plan.threads, c.threads) << c.jobs_asked << " " << c.trees << " " << c.memory;
    }
}

} // namespace
