// treepair --batch as a process: moved copies of real neurons and a broken
// file registered onto a template, compared with single runs; the second
// run; the job count; an interrupted batch; the refusals.
#include "support/file_digest.h"
#include "support/folder_lock.h"
#include "support/version.h"
#include "tests/apps/treepair/swc_nodes.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the treepair program as a child process on small folders of neuron trees and checks its
// exit status, its standard streams and the files it leaves. Most tests start from the cells
// folder that write_cells builds and read the result back through summary_rows or the JSON
// reports. The TreepairBatch tests share one finished batch in out3, which they compare with or
// copy from but must not change, so each writes to a folder of its own. The other tests make a
// fresh temporary folder; those that need a batch still at work start it in its own process group,
// wait for a file to appear, then signal the group or run a second process beside it.
extern char** environ;

namespace
{

using nlohmann::json;
using swc_nodes::Node;
using testkit::ProcessResult;
using testkit::TempDir;

// Without a set seed the program takes one from the clock, and the tests that compare files byte
// for byte between runs would differ. The summary's seed column is expected to show this 1.
const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};
// Has text but no node line, so the file can be read and still gives no tree. It is the input
// behind the expected exit status 2.
const char kBroken[] = "# no node in this file\n";

// The program runs with cwd as its working folder, so arguments stay relative and the messages can
// be compared literally, such as `cells/broken.swc', with no temporary path in them.
ProcessResult treepair(const std::vector<std::string>& args, const std::string& cwd)
{
    return testkit::run_program(TREEPAIR_EXE, args, 300.0, cwd, kSeed);
}

// Turned 25 degrees about z times i and shifted.
std::vector<Node> moved(std::vector<Node> nodes, int i)
{
    // The angle grows with i: 25 degrees for i = 1, 100 degrees for i = 4.
    const double a = 25.0 * i * M_PI / 180;
    for (Node& d : nodes) {
        // Both old coordinates are copied first, because d.x is overwritten before d.y is worked
        // out from it. With i = 1 the point (1, 0, 0) goes to about (10.906, -4.577, 2).
        const double x = d.x, y = d.y;
        d.x = std::cos(a) * x - std::sin(a) * y + 10.0 * i;
        d.y = std::sin(a) * x + std::cos(a) * y - 5.0 * i;
        d.z += 2.0 * i;
    }
    return nodes;
}

// cells/: the template, a moved copy of it and of three other real trees,
// and a file without a node.
void write_cells(const TempDir& dir)
{
    mkdir(dir.file("cells").c_str(), 0755);
    const std::string real = testkit::real_data_dir() + "/";
    swc_nodes::write_nodes(dir.file("cells/template.swc"), swc_nodes::read_nodes(real + "neocortex_rat_c010398b.swc"),
                           4);
    // The place in this list sets each tree's transform, since i counts up from 1 along it. The
    // template's own source comes first, so its copy is turned 25 degrees and shifted by (10, -5,
    // 2). Adding a tree in front changes the moves of those after it.
    const char* trees[] = {"neocortex_rat_c010398b", "pyramidal_rat_ca1_a", "tiny_three_point_soma",
                           "demo_inline_comments"};
    int i = 1;
    for (const char* tree : trees)
        swc_nodes::write_nodes(dir.file(std::string("cells/") + tree + ".swc"),
                               moved(swc_nodes::read_nodes(real + tree + ".swc"), i++), 4);
    testkit::write_file(dir.file("cells/broken.swc"), kBroken);
}

// The trees that get an output, in name order. Tests take front() and back() as sample trees:
// demo_inline_comments and tiny_three_point_soma.
const std::vector<std::string> kRegistered = {"demo_inline_comments", "neocortex_rat_c010398b", "pyramidal_rat_ca1_a",
                                              "tiny_three_point_soma"};
// Name order matters here: the summary's rows are compared with this list index by index. The
// template is left out because a batch does not register it.
const std::vector<std::string> kAll = {"broken", "demo_inline_comments", "neocortex_rat_c010398b",
                                       "pyramidal_rat_ca1_a", "tiny_three_point_soma"};

// Reads a summary into one map per tree, keyed by column name, so the tests do not depend on
// column positions. Rows keep the order of the file.
std::vector<std::map<std::string, std::string>> summary_rows(const std::string& path)
{
    std::istringstream in(testkit::read_file(path));
    std::string line;
    std::getline(in, line);
    // The whole header is pinned, so adding, renaming or moving a column fails every test that
    // reads a summary until this text follows.
    EXPECT_EQ(line, "name,status,exit_status,nodes,matches,inliers,residual_rms,verdict,seconds,seed,message,score,"
                    "reason,residual_median,residual_rms_share,seed_residual_rms,similarity");
    std::vector<std::string> header;
    std::istringstream h(line);
    // Column names hold no quotes or commas, so a plain split is enough for the header, unlike for
    // the rows.
    for (std::string f; std::getline(h, f, ',');) header.push_back(f);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        // The fixtures' messages hold no quote and no line end; a comma
        // inside a quoted field is kept.
        std::map<std::string, std::string> row;
        size_t k = 0;
        std::string field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') {
                // The quote itself is dropped and only switches the state. The line `a,"b,c",d'
                // gives the three fields a, then b,c, then d.
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                // An empty field is stored too, as an empty string, so at() finds its column. The
                // broken tree's missing seed is checked that way.
                row[header[k++]] = field;
                field.clear();
            } else {
                field += c;
            }
        }
        // No comma follows the last field, so it is stored after the loop; without this line the
        // similarity column would be lost.
        row[header[k]] = field;
        rows.push_back(row);
    }
    return rows;
}

// A report less its times, with the folder of its outputs named OUTDIR.
json comparable_report(const std::string& path, const std::string& folder)
{
    // Text that is not valid JSON throws here and so fails the calling test.
    json j = json::parse(testkit::read_file(path));
    j.erase("seconds");
    // The value is a reference into j, so assigning to it changes the report that is returned.
    // Only strings are rewritten: null entries and the nested sha256 object stay as they are, so
    // the digests are compared between the two runs as well.
    for (auto& [key, value] : j["outputs"].items())
        if (value.is_string()) {
            std::string name = value.get<std::string>();
            // Matching the folder with its slash, and only at the start, keeps out3 from matching
            // a path under out30. For folder out3, `out3/broken.swc' becomes `OUTDIR/broken.swc'.
            if (name.rfind(folder + "/", 0) == 0) name = "OUTDIR" + name.substr(folder.size());
            value = name;
        }
    return j;
}

// The files of two output folders (named as in the reports, from dir).
void expect_same_files(const TempDir& dir, const std::string& a, const std::string& b)
{
    // Trees and transforms are compared only for registered trees, as the broken one has neither.
    // The reports below cover all five, because a refused tree gets a report too.
    for (const std::string& name : kRegistered) {
        SCOPED_TRACE(name);
        for (const char* ext : {".swc", ".transform.txt"})
            EXPECT_EQ(testkit::read_file(dir.file(a + "/" + name + ext)),
                      testkit::read_file(dir.file(b + "/" + name + ext)))
                << ext;
    }
    for (const std::string& name : kAll)
        EXPECT_EQ(comparable_report(dir.file(a + "/" + name + ".json"), a),
                  comparable_report(dir.file(b + "/" + name + ".json"), b))
            << name;
}

double seconds_of(const std::function<void()>& f)
{
    // The steady clock does not jump when the system time is set, so the difference is never
    // negative.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One batch of three trees at once, shared by the tests below.
class TreepairBatch : public ::testing::Test
{
  protected:
    // Runs once, before the first test of the suite. The folder and its cells must exist before
    // the batch starts, and the time is kept because the second-run test measures itself against
    // it.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        write_cells(*dir_);
        first_seconds_ = seconds_of([] {
            *first_ =
                treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "out3", "--jobs", "3"}, dir_->path());
        });
    }
    static void TearDownTestSuite()
    {
        // Deleting the folder object belongs here and not in a test, since any test of the suite
        // may be the last to need out3.
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static ProcessResult* first_;
    static double first_seconds_;
};

TempDir* TreepairBatch::dir_ = nullptr;
// The object exists before the set-up runs, which assigns the batch's result through this pointer.
ProcessResult* TreepairBatch::first_ = new ProcessResult;
double TreepairBatch::first_seconds_ = 0;

TEST_F(TreepairBatch, OneRowPerTreeTheBrokenOneWithItsReason)
{
    // The broken tree's input cannot be used; the others go on.
    EXPECT_EQ(first_->exit_status, 2) << first_->err;
    // All the batch's notes and progress go to standard error; standard output stays empty.
    EXPECT_EQ(first_->out, "");
    // No progress bar when standard error is no terminal.
    EXPECT_EQ(first_->err.find('\r'), std::string::npos);
    EXPECT_NE(first_->err.find("Note: cells/template.swc is the template and is not registered onto itself\n"),
              std::string::npos)
        << first_->err;
    // One line per finished tree.
    for (const std::string& name : kAll)
        EXPECT_NE(first_->err.find("] " + name + ".swc "), std::string::npos) << name << "\n" << first_->err;
    EXPECT_NE(first_->err.find("] neocortex_rat_c010398b.swc ok verdict=good score=1 ("), std::string::npos)
        << first_->err;
    // A tree that is not good says why.
    EXPECT_NE(first_->err.find("] tiny_three_point_soma.swc ok verdict=failed score="), std::string::npos)
        << first_->err;
    // The five counts after the total add up: 1 + 2 + 1 + 1 = 5. The `1 failed' is a verdict, that
    // of tiny_three_point_soma, which was registered and written; the broken tree is the `1
    // errors'. In the summary file the word failed in the status column means the broken tree
    // instead.
    EXPECT_NE(first_->err.find(
                  "\n5 trees: 1 good, 0 aligned, 0 ambiguous, 2 doubtful, 1 failed, 1 errors, 0 skipped (summary: "
                  "out3/summary.csv)\n"),
              std::string::npos)
        << first_->err;

    const auto rows = summary_rows(dir_->file("out3/summary.csv"));
    ASSERT_EQ(rows.size(), kAll.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const auto& row = rows[i];
        // The rows come in name order even though three trees ran at once and may have finished in
        // another order.
        EXPECT_EQ(row.at("name"), kAll[i]);
        // Refused before the registration started, so without a seed.
        EXPECT_EQ(row.at("seed"), kAll[i] == "broken" ? "" : "1") << kAll[i];
        if (kAll[i] == "broken") {
            EXPECT_EQ(row.at("status"), "failed");
            EXPECT_EQ(row.at("exit_status"), "2");
            EXPECT_EQ(row.at("message"), "ERROR: cells/broken.swc: no node could be read; nothing is written.");
        } else {
            EXPECT_EQ(row.at("status"), "ok") << kAll[i];
            EXPECT_EQ(row.at("exit_status"), "0") << kAll[i];
        }
    }
    // Index 2 is neocortex_rat_c010398b, the moved copy of the template itself. A rigid move can
    // be undone almost exactly, so every node finds its partner and only rounding is left in the
    // residual.
    const auto& same_tree = rows[2];
    EXPECT_EQ(same_tree.at("verdict"), "good");
    EXPECT_EQ(same_tree.at("nodes"), same_tree.at("matches"));
    EXPECT_LT(std::stod(same_tree.at("residual_rms")), 1e-3);
    EXPECT_FALSE(testkit::file_exists(dir_->file("out3/template.json")));
    EXPECT_FALSE(testkit::file_exists(dir_->file("out3/broken.swc")));
}

TEST_F(TreepairBatch, EachTreeAsASingleRun)
{
    // The single runs repeat by hand what the batch does for each tree. They need -r because a
    // batch refines by default and a single run does not.
    mkdir(dir_->file("single").c_str(), 0755);
    for (const std::string& name : kAll) {
        const ProcessResult r =
            treepair({"-t", "cells/template.swc", "-s", "cells/" + name + ".swc", "-o", "single/" + name + ".swc",
                      "--transform", "single/" + name + ".transform.txt", "--report", "single/" + name + ".json", "-r"},
                     dir_->path());
        // The broken tree must fail alone with the same status that the batch put in its row.
        EXPECT_EQ(r.exit_status, name == "broken" ? 2 : 0) << name << r.err;
    }
    expect_same_files(*dir_, "out3", "single");
    // The report names the version and what each output held when written.
    for (const std::string& name : kRegistered) {
        const json report = json::parse(testkit::read_file(dir_->file("out3/" + name + ".json")));
        EXPECT_EQ(report["version"], morph::program_version());
        // Pairs each key under the report's outputs with the ending of its file. The digest is
        // worked out again from the file on disk, so a file changed after the report was written
        // would show.
        for (const auto& [output, ext] : {std::pair{"moved", ".swc"}, std::pair{"transform", ".transform.txt"}}) {
            std::string sha256;
            ASSERT_TRUE(morph::file_sha256(dir_->file("out3/" + name + ext), sha256));
            EXPECT_EQ(report["outputs"]["sha256"][output], sha256) << name << ext;
        }
        // Outputs that were not asked for are null in the report rather than left out.
        EXPECT_EQ(report["outputs"]["sha256"]["matches"], nullptr);
        EXPECT_EQ(report["outputs"]["picture"], nullptr);
    }
}

TEST_F(TreepairBatch, JobsDoNotChangeTheFiles)
{
    const ProcessResult r =
        treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "out1", "--jobs", "1"}, dir_->path());
    EXPECT_EQ(r.exit_status, 2) << r.err;
    expect_same_files(*dir_, "out3", "out1");
    auto a = summary_rows(dir_->file("out3/summary.csv")), b = summary_rows(dir_->file("out1/summary.csv"));
    // The run time is the one column allowed to differ between one job and three, so it is removed
    // from both sides before the comparison.
    for (auto* rows : {&a, &b})
        for (auto& row : *rows) row.erase("seconds");
    EXPECT_EQ(a, b);
}

TEST_F(TreepairBatch, SecondRunSkipsTheFinishedTrees)
{
    mkdir(dir_->file("again").c_str(), 0755);
    // Works on a copy, so out3 stays whole for the other tests. The shell's * does not match names
    // that begin with a dot, so the lock file is not copied.
    ASSERT_EQ(system(("cp -p " + dir_->file("out3") + "/* " + dir_->file("again/")).c_str()), 0);
    ProcessResult r;
    const double seconds = seconds_of([&] {
        r = treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "again"}, dir_->path());
    });
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // A small fraction of the first run's time: only the broken tree is tried again.
    EXPECT_LT(seconds, 0.25 * first_seconds_) << seconds << " s after " << first_seconds_ << " s";
    for (const auto& row : summary_rows(dir_->file("again/summary.csv")))
        EXPECT_EQ(row.at("status"), row.at("name") == "broken" ? "failed" : "skipped") << row.at("name");
    for (const std::string& name : kRegistered) {
        EXPECT_NE(r.err.find("] " + name + ".swc skipped (done before)\n"), std::string::npos) << r.err;
        // A skipped tree's report must not be rewritten, not even with a new time, so the bytes
        // are compared with those of the first run.
        EXPECT_EQ(testkit::read_file(dir_->file("again/" + name + ".json")),
                  testkit::read_file(dir_->file("out3/" + name + ".json")));
    }

    // An output that no longer holds what was written redoes its tree.
    const std::string edited = kRegistered.back();
    // The added line is an SWC comment and leaves the nodes as they were. The tree must be redone
    // because the bytes changed, not because the shape did.
    testkit::write_file(dir_->file("again/" + edited + ".swc"),
                        testkit::read_file(dir_->file("out3/" + edited + ".swc")) + "# edited\n");
    r = treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "again"}, dir_->path());
    EXPECT_EQ(r.exit_status, 2) << r.err;
    for (const auto& row : summary_rows(dir_->file("again/summary.csv"))) {
        if (row.at("name") == "broken") continue;
        EXPECT_EQ(row.at("status"), row.at("name") == edited ? "ok" : "skipped") << row.at("name");
    }
    // With the same seed the redone tree comes out byte for byte as before, and the edit is gone.
    EXPECT_EQ(testkit::read_file(dir_->file("again/" + edited + ".swc")),
              testkit::read_file(dir_->file("out3/" + edited + ".swc")));

    // Other options redo every tree.
    r = treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "again", "--no-refine"}, dir_->path());
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // This covers the broken tree as well, which is failed and never skipped.
    for (const auto& row : summary_rows(dir_->file("again/summary.csv")))
        EXPECT_NE(row.at("status"), "skipped") << row.at("name");
    const json report = json::parse(testkit::read_file(dir_->file("again/neocortex_rat_c010398b.json")));
    EXPECT_EQ(report["options"]["refine"], false);
    EXPECT_EQ(report["refine"], nullptr);
}

// --summarize judges the verdicts with --min-verdict as --batch does.
TEST_F(TreepairBatch, SummaryWithALeastVerdict)
{
    mkdir(dir_->file("judged").c_str(), 0755);
    // Only the reports are copied, without trees or transforms, so the summaries below are made
    // from the reports alone.
    ASSERT_EQ(system(("cp -p " + dir_->file("out3") + "/*.json " + dir_->file("judged/")).c_str()), 0);
    std::string all;
    // Paths in a list are taken from the list's own folder, not from the working folder: from
    // lists/, ../cells is the cells folder, while from the working folder it would lead outside.
    for (const std::string& name : kRegistered) all += "../cells/" + name + ".swc\n";
    mkdir(dir_->file("lists").c_str(), 0755);
    testkit::write_file(dir_->file("lists/all.txt"), all);
    testkit::write_file(dir_->file("lists/good.txt"), "../cells/neocortex_rat_c010398b.swc\n");
    // The worst verdict decides. In all.txt that is tiny_three_point_soma's failed, which lies
    // below doubtful and good, so both give 4; without a limit the same list gives 0. A tree that
    // could not be used gives 2, which wins over 4 in the last case.
    const struct {
        const char* list;
        std::vector<std::string> least;
        int status;
    } cases[] = {
        {"lists/all.txt", {}, 0},
        {"lists/all.txt", {"--min-verdict", "doubtful"}, 4},
        {"lists/all.txt", {"--min-verdict", "good"}, 4},
        {"lists/good.txt", {"--min-verdict", "good"}, 0},
        {"cells", {"--min-verdict", "good"}, 2}, // the broken tree's report says 2
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--summarize", c.list, "-t", "cells/template.swc", "-d", "judged"};
        args.insert(args.end(), c.least.begin(), c.least.end());
        const ProcessResult r = treepair(args, dir_->path());
        EXPECT_EQ(r.exit_status, c.status) << c.list << " " << c.least.size() << r.err;
        EXPECT_TRUE(testkit::file_exists(dir_->file("judged/summary.csv")));
    }
}

// --pictures draws each registered tree next to its files; a picture
// missing from an earlier run redoes its tree, the others are skipped.
TEST_F(TreepairBatch, PicturesWhenAsked)
{
    const std::vector<std::string> args = {"--batch", "cells", "-t", "cells/template.swc", "-d", "pics", "--pictures"};
    const ProcessResult r = treepair(args, dir_->path());
    EXPECT_EQ(r.exit_status, 2) << r.err; // the broken tree
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the three
    // characters from position 1.
    for (const std::string& name : kRegistered)
        EXPECT_EQ(testkit::read_file(dir_->file("pics/" + name + ".png")).substr(1, 3), "PNG") << name;
    EXPECT_FALSE(testkit::file_exists(dir_->file("pics/broken.png")));

    const std::string lost = kRegistered.front();
    // Only the picture goes; the tree, transform and report stay. A redo therefore shows that the
    // picture counts among the outputs a finished tree must have.
    std::remove(dir_->file("pics/" + lost + ".png").c_str());
    treepair(args, dir_->path());
    EXPECT_TRUE(testkit::file_exists(dir_->file("pics/" + lost + ".png")));
    for (const auto& row : summary_rows(dir_->file("pics/summary.csv"))) {
        if (row.at("name") == "broken") continue;
        EXPECT_EQ(row.at("status"), row.at("name") == lost ? "ok" : "skipped") << row.at("name");
    }

    const ProcessResult single = treepair({"-t", "a.swc", "-s", "b.swc", "-o", "c.swc", "--pictures"}, dir_->path());
    // Neither a.swc nor b.swc exists, and an unusable input would give 2. Status 1 shows that the
    // option is refused before any input is opened.
    EXPECT_EQ(single.exit_status, 1);
}

// Starts treepair in a process group of its own, as a shell starts a job.
pid_t start_group(const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> all = {TREEPAIR_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn wants pointers to writable characters, so they point into the strings of `all'.
    // That vector must not grow or go away between here and the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    // A null pointer marks the end of the argument list.
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's own process number. The tests can then
    // signal -pid and reach the batch with its children, but not the test program.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Changes the folder in the child only; the test's own working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The child gets the test's own environment, without kSeed, so a caller that needs a fixed
    // seed must pass --seed. On failure the call returns an error number and leaves pid
    // unspecified, so it is set to -1 for the callers to check.
    if (posix_spawn(&pid, TREEPAIR_EXE, &files, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Gives the names in no particular order, hidden ones included, and an empty list when the folder
// cannot be opened.
std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// 10 ms waits for a slow batch's first file at most.
constexpr int kSlowBatchWaits = 30000;

// A batch of the cells and two copies of the larger tree, one tree at a
// time, so that a signal or a second batch comes while one is registered.
// Returns: its process group, once the file `started` is there
pid_t start_slow_batch(const TempDir& dir, const std::string& started)
{
    write_cells(dir);
    // The names matter: big1 and big2 sort before broken and the rest, so with one job the two
    // slow trees come first and the batch is still busy when the awaited file appears.
    for (const char* name : {"cells/big1.swc", "cells/big2.swc"})
        testkit::write_file(dir.file(name), testkit::read_file(dir.file("cells/pyramidal_rat_ca1_a.swc")));
    // The seed is given as an option because start_group does not set TREEPAIR_SEED. It equals the
    // one in kSeed, so a later run through treepair() uses the same settings and can skip what
    // this one finished.
    const pid_t pid = start_group(
        {"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--jobs", "1", "--seed", "1"}, dir.path());
    // Up to five minutes: a sanitizer build on a loaded machine takes half a
    // minute per large tree, and a signal sent early tests something else.
    for (int i = 0; pid > 0 && i < kSlowBatchWaits && !testkit::file_exists(dir.file(started)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The number is also returned when the waits run out, after 30000 times 10 ms, and it is -1
    // when the start failed, without any waiting.
    return pid;
}

TEST(TreepairBatchInterrupted, LeavesOnlyWholeFilesAndResumes)
{
    TempDir dir;
    // Until the first tree's report is there.
    const pid_t pid = start_slow_batch(dir, "out/big1.json");
    // Must come before the kill: with pid at -1, -pid would be 1 and the signal would go to
    // process 1.
    ASSERT_GT(pid, 0);
    // The minus sends the signal to the whole group, as Ctrl-C in a terminal does.
    ASSERT_EQ(kill(-pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The batch must end by the signal itself and not with an ordinary exit status, so that a
    // calling shell can tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // The process group's children end with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    for (const std::string& name : folder_entries(dir.file("out"))) {
        // The lock file's name begins with a dot and it may stay behind, so it is passed over
        // before the check for temporary files.
        if (name == morph::kLockFileName) continue;
        EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
            // With false as the last argument a broken text gives a discarded value instead of an
            // exception, so the failure can name the file and the loop goes on.
            EXPECT_FALSE(json::parse(testkit::read_file(dir.file("out/" + name)), nullptr, false).is_discarded())
                << name;
        }
    }
    const auto rows = summary_rows(dir.file("out/summary.csv"));
    // The five cells and the two big copies make 7 rows: an interrupted batch still lists the
    // trees it did not reach.
    EXPECT_EQ(rows.size(), kAll.size() + 2);

    const ProcessResult r = treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find("] big1.swc skipped (done before)"), std::string::npos) << r.err;
    // How far the batch got depends on when the signal arrived, so apart from big1 a tree may be
    // either done now or skipped.
    for (const auto& row : summary_rows(dir.file("out/summary.csv")))
        EXPECT_TRUE(row.at("status") == "ok" || row.at("status") == "skipped" || row.at("name") == "broken")
            << row.at("name") << " " << row.at("status");
}

TEST(TreepairBatchCli, Refusals)
{
    TempDir dir;
    write_cells(dir);
    mkdir(dir.file("other").c_str(), 0755);
    testkit::write_file(dir.file("other/broken.swc"), kBroken);
    // Outputs are named after the file without its folder, so both entries would write
    // out/broken.json.
    testkit::write_file(dir.file("twins.txt"), "cells/broken.swc\nother/broken.swc\n");
    // Used with -d cells, where the moved tree would be written over its own input.
    testkit::write_file(dir.file("inside.txt"), "cells/broken.swc\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Each message is a part to look for in standard error, not the whole text. Status 1 stands
    // for a wrong use of the options, 2 for an input that cannot be used.
    const std::vector<Case> cases = {
        {{"--batch", "cells", "-t", "cells/template.swc"}, 1, "needs the template (-t <template.swc>) and the output"},
        {{"--batch", "cells", "-d", "out"}, 1, "needs the template"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "-s", "cells/broken.swc"},
         1,
         "-s is not taken in a batch"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--report", "r.json"},
         1,
         "--report is not taken in a batch"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--picture", "p.png"},
         1,
         "--picture is not taken in a batch"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--jobs", "0"}, 1, "--jobs takes a number"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--jobs", "2x"}, 1, "not `2x'"},
        {{"--batch", "cells", "--summarize", "cells", "-t", "cells/template.swc", "-d", "out"},
         1,
         "cannot be given together"},
        {{"-t", "cells/template.swc", "-s", "cells/broken.swc", "-o", "o.swc", "-d", "out"},
         1,
         "belong to --batch or --summarize"},
        {{"-t", "cells/template.swc", "-s", "cells/broken.swc", "-o", "o.swc", "--force"}, 1, "belong to --batch"},
        {{"--batch", "twins.txt", "-t", "cells/template.swc", "-d", "out"},
         1,
         "cells/broken.swc and other/broken.swc have the same name broken"},
        {{"--batch", "inside.txt", "-t", "cells/template.swc", "-d", "cells"},
         1,
         "cells/broken.swc is in the output folder cells"},
        {{"--batch", "none.txt", "-t", "cells/template.swc", "-d", "out"}, 2, "none.txt: neither a folder nor"},
        {{"--batch", "cells", "-t", "none.swc", "-d", "out"}, 2, "none.swc: the template cannot be read"},
        {{"--batch"}, 1, "Unknown option `--batch' or incomplete argument lists."},
        {{"--list-trees", "twins.txt", "-t", "cells/template.swc", "-d", "out"},
         1,
         "cells/broken.swc and other/broken.swc have the same name broken"},
        {{"--list-trees", "cells", "--batch", "cells", "-t", "cells/template.swc", "-d", "out"},
         1,
         "--list-trees cannot be given with --batch or --summarize"},
        {{"--list-trees", "none.txt", "-t", "cells/template.swc", "-d", "out"}, 2, "none.txt: neither a folder nor"},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", ""}, 1, "the -d name is blank; use -d <OUTDIR>."},
        {{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--seed", "-1"},
         1,
         "--seed must be a whole number from 0 to 4294967295, not `-1'."},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        const ProcessResult r = treepair(c.args, dir.path());
        EXPECT_EQ(r.exit_status, c.status) << shown << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
        // A refusal must come before the output folder is made. The cases share one folder, so the
        // first one to create `out' also fails those after it.
        EXPECT_FALSE(testkit::file_exists(dir.file("out"))) << shown;
    }
}

// The trees as the batch names them, for a workflow: NAME, a tab, the
// path; the template's note on standard error; nothing written.
TEST(TreepairBatchCli, ListTrees)
{
    TempDir dir;
    write_cells(dir);
    // Holds what a list may carry besides paths: a comment, spaces around a path, a carriage
    // return, an empty line and the template itself. One tree is left, and its path must come out
    // trimmed.
    testkit::write_file(dir.file("list.txt"), "# the cells\n  cells/broken.swc \r\n\ncells/template.swc\n");
    const ProcessResult listed =
        treepair({"--list-trees", "list.txt", "-t", "cells/template.swc", "-d", "out"}, dir.path());
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(listed.out, "broken\tcells/broken.swc\n");
    EXPECT_EQ(listed.err, "Note: cells/template.swc is the template and is not registered onto itself\n");
    const ProcessResult folder =
        treepair({"--list-trees", "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
    EXPECT_EQ(folder.exit_status, 0) << folder.err;
    EXPECT_NE(folder.out.find("broken\tcells/broken.swc\n"), std::string::npos) << folder.out;
    EXPECT_EQ(folder.out.find("template"), std::string::npos) << folder.out;
    EXPECT_FALSE(testkit::file_exists(dir.file("out")));

    // A name the lines cannot carry is refused by name, and nothing listed.
    for (const char* odd : {"ta\tb", "new\nline"}) {
        // Tabs and line ends are allowed in POSIX file names, but either would break the one-line,
        // tab-separated listing.
        testkit::write_file(dir.file(std::string("cells/") + odd + ".swc"), kBroken);
        const ProcessResult r =
            treepair({"--list-trees", "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        std::string shown = odd;
        // The message shows the character as a backslash and a letter, so one character is
        // replaced by two: the tab in the first name becomes \t, the line end in the second \n.
        shown.replace(shown.find_first_of("\t\n"), 1, shown.find('\t') != std::string::npos ? "\\t" : "\\n");
        EXPECT_NE(r.err.find("ERROR: cells/" + shown + ".swc: a name with a tab or a line end cannot be listed"),
                  std::string::npos)
            << r.err;
        // Removed so that the next round meets only its own odd name.
        std::remove(dir.file(std::string("cells/") + odd + ".swc").c_str());
    }
}

TEST(TreepairBatchCli, OneBatchAtATimeInAFolderAndAKilledOneLeavesItFree)
{
    TempDir dir;
    // Until the first batch has started its first tree.
    const pid_t pid = start_slow_batch(dir, "out/summary.csv");
    ASSERT_GT(pid, 0);
    char host[256] = {};
    // One byte less than the buffer is offered, so the zero at the end survives even when a long
    // host name is cut.
    gethostname(host, sizeof host - 1);
    // The process number is the one start_group returned, so the message must name the batch
    // itself and not one of its children.
    const std::string holder =
        "out: another batch (process " + std::to_string(pid) + " on host " + host + ") is working in this folder";
    // Neither --force nor a mere summary gets past the lock of a running batch.
    for (const std::vector<std::string>& second :
         {std::vector<std::string>{"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--force"},
          std::vector<std::string>{"--summarize", "cells", "-t", "cells/template.swc", "-d", "out"}}) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = treepair(second, dir.path());
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find(holder), std::string::npos) << r.err;
        // A program that waited for the lock would take as long as the first batch; the limit
        // tells a refusal from a wait.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0)
            << "refused at once";
    }
    // A workflow's job takes the lock shared: it writes nothing beside a batch.
    const ProcessResult job = treepair({"-t", "cells/template.swc", "-s", "cells/broken.swc", "-o", "out/job.swc",
                                        "--report", "out/job.json", "--shared-lock", "out"},
                                       dir.path());
    // The moving tree is the broken one, which would give 2 once read. Status 1 shows that the
    // lock is checked first.
    EXPECT_EQ(job.exit_status, 1) << job.err;
    EXPECT_NE(job.err.find(holder), std::string::npos) << job.err;
    EXPECT_FALSE(testkit::file_exists(dir.file("out/job.json")));
    // SIGKILL cannot be caught, so the batch has no chance to clean up and the folder must become
    // free without its help.
    ASSERT_EQ(kill(-pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // waitpid collects only the batch itself; the pause gives the other processes of its group
    // time to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProcessResult after = treepair({"--summarize", "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
    EXPECT_EQ(after.err.find("is working in this folder"), std::string::npos) << after.err;
    // Status 2 speaks of the trees, such as the broken one, whereas a refusal because of the lock
    // would be 1.
    EXPECT_EQ(after.exit_status, 2) << after.err;
}

// A batch or a summary keeps out of a folder while a workflow's jobs hold
// its lock shared; the jobs run side by side.
TEST(TreepairBatchCli, WorkflowJobsHoldTheLockShared)
{
    TempDir dir;
    write_cells(dir);
    mkdir(dir.file("out").c_str(), 0755);
    morph::FolderLock other_job;
    morph::LockHolder holder;
    std::string error;
    // The test program itself plays the part of a workflow's job and keeps the lock until
    // unlock_folder below. If it were not taken, the refusals that follow would prove nothing.
    ASSERT_EQ(morph::lock_folder(dir.file("out"), morph::LockMode::shared, other_job, holder, error),
              morph::LockResult::taken);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch", "cells", "-t", "cells/template.swc", "-d", "out"},
          std::vector<std::string>{"--summarize", "cells", "-t", "cells/template.swc", "-d", "out"}}) {
        const ProcessResult r = treepair(args, dir.path());
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find("ERROR: out: the jobs of a workflow are working in this folder; wait for them to end "
                             "or give another -d.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(testkit::file_exists(dir.file("out/summary.csv")));
    }
    const ProcessResult job = treepair({"-t", "cells/template.swc", "-s", "cells/tiny_three_point_soma.swc", "-o",
                                        "out/tiny.swc", "--shared-lock", "out"},
                                       dir.path());
    // A shared lock lets other shared holders in, so this job succeeds while the test still holds
    // its own.
    EXPECT_EQ(job.exit_status, 0) << job.err;
    // Released first, so the refusal that follows can only come from the option and not from a
    // busy folder.
    morph::unlock_folder(other_job);
    const ProcessResult in_batch =
        treepair({"--batch", "cells", "-t", "cells/template.swc", "-d", "out", "--shared-lock", "out"}, dir.path());
    EXPECT_EQ(in_batch.exit_status, 1);
    EXPECT_EQ(in_batch.err, "ERROR: --shared-lock is for a single run; a batch takes its folder's lock itself.\n");
}

// Whatever stands in the lock file's place is refused, not followed: a
// link to a file outside leaves that file as it was.
TEST(TreepairBatchCli, ALinkOrAFolderInTheLockFilesPlaceIsRefused)
{
    const struct {
        const char* what;
        const char* reason;
    } cases[] = {{"link", "it is a symbolic link"}, {"folder", "it is a folder"}};
    for (const auto& c : cases) {
        for (const char* mode : {"--batch", "--summarize"}) {
            // A new folder for each round, because the link or folder made in the lock file's
            // place would be in the way of the next.
            TempDir dir;
            write_cells(dir);
            mkdir(dir.file("out").c_str(), 0755);
            testkit::write_file(dir.file("precious.txt"), "precious\n");
            // A link's target is read from the folder the link stands in, so ../precious.txt seen
            // from out/ is the file made above.
            if (std::string(c.what) == "link")
                ASSERT_EQ(symlink("../precious.txt", dir.file("out/.treepair.lock").c_str()), 0);
            else
                ASSERT_EQ(mkdir(dir.file("out/.treepair.lock").c_str(), 0755), 0);
            const ProcessResult r = treepair({mode, "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
            EXPECT_EQ(r.exit_status, 1) << c.what << mode << r.err;
            EXPECT_NE(r.err.find("ERROR: out/.treepair.lock: the folder's lock cannot be taken (" +
                                 std::string(c.reason) + "); remove it or give another -d.\n"),
                      std::string::npos)
                << r.err;
            // Opening the lock through the link could empty or overwrite this file, so its content
            // is checked after the refusal.
            EXPECT_EQ(testkit::read_file(dir.file("precious.txt")), "precious\n") << c.what << mode;
            EXPECT_FALSE(testkit::file_exists(dir.file("out/summary.csv"))) << c.what << mode;
        }
    }
}

TEST(TreepairBatchCli, AReportWithoutItsFiguresIsAFailedTree)
{
    TempDir dir;
    write_cells(dir);
    mkdir(dir.file("out").c_str(), 0755);
    // Valid JSON that claims success but has no counts, residuals or verdict. Trusting exit_status
    // alone would list the tree as ok.
    testkit::write_file(dir.file("out/neocortex_rat_c010398b.json"), "{\"exit_status\": 0}\n");
    const ProcessResult r = treepair({"--summarize", "cells", "-t", "cells/template.swc", "-d", "out"}, dir.path());
    EXPECT_EQ(r.exit_status, 2) << r.err;
    for (const auto& row : summary_rows(dir.file("out/summary.csv"))) {
        // The other trees have no report at all here, so their rows are not what this test is
        // about.
        if (row.at("name") != "neocortex_rat_c010398b") continue;
        EXPECT_EQ(row.at("status"), "failed");
        // The row shows 2 although the report itself says 0.
        EXPECT_EQ(row.at("exit_status"), "2");
        EXPECT_NE(row.at("message").find("unreadable report"), std::string::npos) << row.at("message");
    }
}

} // namespace
