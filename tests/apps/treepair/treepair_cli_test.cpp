// The treepair command as a process: help, option errors, refusals and
// registrations of moved copies of real neurons.
#include "morphology/morphfiles.h"
#include "tests/apps/treepair/swc_nodes.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using fixtures::subtree;
using swc_nodes::kHelp;
using swc_nodes::Node;
using swc_nodes::read_nodes;
using testkit::ProcessResult;

// Every tree these tests hand to the command goes through here, so all of them are written with
// the same third argument and compare on equal terms.
void write_nodes(const std::string& path, const std::vector<Node>& nodes)
{
    swc_nodes::write_nodes(path, nodes, 4);
}

// Passed as the environment of each run made through treepair(). With a fixed seed, two runs on
// the same input can be compared byte for byte. The tests of the seed itself call
// testkit::run_program directly, since they need to set or leave out this variable.
const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};

// Runs the command with the given arguments and the fixed seed, and returns its exit status
// together with its standard output and standard error.
ProcessResult treepair(const std::vector<std::string>& args)
{
    return testkit::run_program(TREEPAIR_EXE, args, 300.0, "", kSeed);
}

// ------------------------------------------------------------ fixtures

// Rotation of 35 degrees about z and 20 about x, scales 1.2, 0.85, 1.1,
// and a translation.
std::vector<Node> moved(std::vector<Node> nodes)
{
    // The nodes come in by value, so the caller's list stays as it was. Numbers, types, radii and
    // parents are untouched, which lets expect_registered pair a node of the copy with its
    // original by number. For example, (0, 0, 0) goes to (-210, 95, 42), and (100, 0, 0) goes to
    // about (-111.7, 140.8, 63.6).
    const double a = 35 * M_PI / 180, b = 20 * M_PI / 180;
    const double scale[3] = {1.2, 0.85, 1.1}, shift[3] = {-210, 95, 42};
    for (Node& d : nodes) {
        // Both results are computed before d is changed, because each needs the old x and y. The
        // second rotation then works on y1, the already turned y, and on the old z.
        const double x1 = std::cos(a) * d.x - std::sin(a) * d.y, y1 = std::sin(a) * d.x + std::cos(a) * d.y;
        const double y2 = std::cos(b) * y1 - std::sin(b) * d.z, z2 = std::sin(b) * y1 + std::cos(b) * d.z;
        // The three scales differ and are applied after the rotations, so the move is a general
        // affine one. A fit limited to rotation, shift and one common scale could not undo it.
        d.x = scale[0] * x1 + shift[0];
        d.y = scale[1] * y2 + shift[1];
        d.z = scale[2] * z2 + shift[2];
    }
    return nodes;
}

double diagonal(const std::vector<Node>& nodes)
{
    // The bounds start inside out, so the first node sets both of them on each axis. The list must
    // not be empty: the squares of the untouched bounds overflow to infinity, and a tolerance
    // built on that would let any error pass.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Node& d : nodes) {
        const double v[3] = {d.x, d.y, d.z};
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// The output must be the moving tree node for node, moved close to where
// the fixed tree has the same node number: every node within max_rel of the
// fixed tree's bounding-box diagonal, the RMS within a fifth of that.
void expect_registered(const std::string& out_path, const std::string& moving_path, const std::vector<Node>& fixed,
                       double max_rel)
{
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on with
    // its next statement.
    ASSERT_TRUE(testkit::file_exists(out_path));
    const morph::NeuronTree out = morph::read_swc_file(QString::fromStdString(out_path));
    const morph::NeuronTree moving = morph::read_swc_file(QString::fromStdString(moving_path));
    // The loop below indexes both trees with the same i, so equal sizes have to be established
    // first. It also means that the command may neither drop nor add nodes.
    ASSERT_EQ(out.nodes.size(), moving.nodes.size());
    // Looks up the fixed nodes by number. The pointers refer to elements of the caller's list,
    // which outlives the map. If a number occurred twice, the later node would win. The fixed tree
    // may hold more numbers than the moving one.
    std::map<int, const Node*> truth;
    for (const Node& d : fixed) truth[d.n] = &d;
    // With max_rel 0.005 and a diagonal of 1000, a single node may be off by less than 5, and the
    // RMS must stay below 1.
    const double tol = max_rel * diagonal(fixed);
    double sum_sq = 0;
    for (qsizetype i = 0; i < out.nodes.size(); i++) {
        const morph::NeuronSWC& o = out.nodes[i];
        const morph::NeuronSWC& m = moving.nodes[i];
        EXPECT_EQ(o.n, m.n);
        EXPECT_EQ(o.type, m.type);
        // The radius must come through unchanged even though the transform scales the positions.
        EXPECT_EQ(o.radius, m.radius);
        EXPECT_EQ(o.parent, m.parent);
        // This must stay ahead of the lookup: operator[] on an unknown number would insert a null
        // pointer, and the next line would dereference it.
        ASSERT_EQ(truth.count(o.n), 1u);
        const Node& t = *truth[o.n];
        // The distance is to the fixed node with the same number, not to the nearest one. A tree
        // laid on the wrong branches therefore fails, even if its nodes all lie close to some part
        // of the fixed tree.
        const double e = std::sqrt((o.x - t.x) * (o.x - t.x) + (o.y - t.y) * (o.y - t.y) + (o.z - t.z) * (o.z - t.z));
        EXPECT_LT(e, tol) << "node " << o.n;
        sum_sq += e * e;
    }
    // With no nodes at all this is 0/0, a NaN, and the comparison below then fails. An empty
    // output for an empty moving tree is thus not taken for a success.
    const double rms = std::sqrt(sum_sq / static_cast<double>(out.nodes.size()));
    EXPECT_LT(rms, tol / 5);
}

// Thins a real neuron to keep the runs short. The predicate accepts the indices 0, step, 2 * step
// and so on; with step 1 it accepts all of them. The step must not be 0, because of the remainder.
std::vector<Node> real_subsample(const std::string& file, size_t step)
{
    const std::vector<Node> all = read_nodes(testkit::real_data_dir() + "/" + file);
    return subtree(all, [step](size_t i) { return i % step == 0; });
}

// ------------------------------------------------------- help, options

TEST(TreepairCli, HelpText)
{
    // Arguments are judged from left to right: -h ahead of the unknown -x gives the help text,
    // while the reverse order is an error in the next test. In the last case -N takes "anything"
    // as its value, so the -h after it is still seen as an option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"-t", "a.swc", "-h", "-x"},
        {"-N", "anything", "-h"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(no arguments)" : args[0]);
        const ProcessResult r = treepair(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, kHelp);
        EXPECT_EQ(r.err, "");
    }
}

TEST(TreepairCli, OptionErrorsExitOne)
{
    // Two kinds of error are told apart. An unknown option and a known one at the end of the line
    // without its value share the first message. A value that is the text (null) or starts with a
    // dash gives the second, so in "-t -s b.swc" the -s is taken as the value of -t. Where a line
    // holds two errors, as in "-o (null) -x", the earlier one is reported.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-x"}, "Unknown option `-x' or incomplete argument lists.\n"},
        {{"-x", "-h"}, "Unknown option `-x' or incomplete argument lists.\n"},
        {{"-t"}, "Unknown option `-t' or incomplete argument lists.\n"},
        {{"-t", "a.swc", "-s"}, "Unknown option `-s' or incomplete argument lists.\n"},
        {{"-t", "a.swc", "-o"}, "Unknown option `-o' or incomplete argument lists.\n"},
        {{"-t", "a.swc", "-N"}, "Unknown option `-N' or incomplete argument lists.\n"},
        {{"-n"}, "Unknown option `-n' or incomplete argument lists.\n"},
        {{"-t", "(null)"}, "Found illegal or NULL parameter for the option -t.\n"},
        {{"-t", "-s", "b.swc"}, "Found illegal or NULL parameter for the option -t.\n"},
        {{"-t", "a.swc", "-s", "-b.swc"}, "Found illegal or NULL parameter for the option -s.\n"},
        {{"-t", "a.swc", "-s", "b.swc", "-o", "-x"}, "Found illegal or NULL parameter for the option -o.\n"},
        {{"-o", "(null)", "-x"}, "Found illegal or NULL parameter for the option -o.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ProcessResult r = treepair(c.args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TreepairCli, MissingOutputIsRefusedBeforeReading)
{
    const testkit::TempDir dir;
    // The tree exists and is readable, so the refusals below can come from nothing but the output
    // name.
    write_nodes(dir.file("a.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    // No -o, an empty name and a name of blanks count as the same error. The last case also lacks
    // -s and has a wrong ending on -t, yet the output is what gets reported: that check comes
    // before the ones on the tree names.
    const std::vector<std::vector<std::string>> cases = {
        {"-t", dir.file("a.swc"), "-s", dir.file("a.swc")},
        {"-t", dir.file("a.swc"), "-s", dir.file("a.swc"), "-o", ""},
        {"-t", dir.file("a.swc"), "-s", dir.file("a.swc"), "-o", " \t "},
        {"-t", "a.SWC"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = treepair(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "ERROR: no output file given; use -o <swc_invp>.\n");
        EXPECT_EQ(r.out, "") << "nothing may be read";
    }
}

TEST(TreepairCli, NamesMustEndInSwc)
{
    // The test creates no trees at all, because the names are refused before anything would be
    // opened. The directory serves to show that no output appears.
    const testkit::TempDir dir;
    const std::string out = dir.file("out.swc");
    // A wrong name is an input that cannot be used; a missing one an option
    // error. Standard output keeps its line; standard error names the file
    // and the rule.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-t", "a.swc", "-s", "b.SWC", "-o", out},
         2,
         "ERROR: b.SWC: a tree's name must end in .swc (in lower case).\n"},
        {{"-t", "a.swc.txt", "-s", "b.swc", "-o", out},
         2,
         "ERROR: a.swc.txt: a tree's name must end in .swc (in lower case).\n"},
        {{"-s", "b.swc", "-o", out}, 1, "ERROR: no tree given with -t; give a file whose name ends in .swc.\n"},
        {{"-t", "a.swc", "-o", out}, 1, "ERROR: no tree given with -s; give a file whose name ends in .swc.\n"},
    };
    for (const auto& [args, status, err] : cases) {
        const ProcessResult r = treepair(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, status);
        EXPECT_EQ(r.out, "ERROR: at least one swc file is invalid.\n");
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(testkit::file_exists(out));
    }
}

TEST(TreepairCli, FailedMatchWritesNothing)
{
    const testkit::TempDir dir;
    // A chain of four nodes that do not lie in one plane, so it is their number, one below the
    // least of five, that makes the match fail.
    write_nodes(
        dir.file("tiny.swc"),
        std::vector<Node>{{1, 1, 0, 0, 0, 1, -1}, {2, 3, 5, 0, 0, 1, 1}, {3, 3, 0, 7, 0, 1, 2}, {4, 3, 0, 0, 9, 1, 3}});
    write_nodes(dir.file("big.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    const std::string out = dir.file("out.swc");
    // first goes to -t and second to -s. read_line may stand anywhere in standard output, and it
    // is expected even for the file that does not exist, with a count of 0. last must be the very
    // end of standard error; other lines may come before it.
    const struct {
        const char* name;
        std::string first, second, read_line, last;
    } cases[] = {
        {"a tree of 4 nodes", dir.file("big.swc"), dir.file("tiny.swc"),
         "\t>>read 4 points from [" + dir.file("tiny.swc") + "]\n", "ERROR: corrset() return false! \n"},
        // Stopped before the matching, which could only say that it has too few points.
        {"an unreadable file", dir.file("missing.swc"), dir.file("big.swc"),
         "\t>>read 0 points from [" + dir.file("missing.swc") + "]\n",
         "ERROR: " + dir.file("missing.swc") + ": no node could be read; nothing is written.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = treepair({"-t", c.first, "-s", c.second, "-o", out});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.out.find(c.read_line), std::string::npos) << r.out;
        const std::string& last = c.last;
        // The sizes are unsigned: without this check a shorter error text would make the
        // subtraction wrap, and substr would throw instead of giving a readable failure.
        ASSERT_GE(r.err.size(), last.size());
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
        EXPECT_FALSE(testkit::file_exists(out));
    }
}

// ------------------------------------------------------- registrations

// An exact moved copy is recovered up to the three decimals of the writer;
// half a percent of the diagonal still catches any wrong frame or node.
constexpr double kMaxRelError = 0.005;

TEST(TreepairCli, MovedCopiesAreBroughtBack)
{
    // The steps bring both neurons to between 150 and 300 nodes, as asserted below. If a data file
    // or a step changes, those bounds show it before a run becomes too small to mean much or too
    // slow.
    const struct {
        const char* file;
        size_t step;
    } cases[] = {
        {"neocortex_rat_c010398b.swc", 6},
        {"pyramidal_rat_ca1_a.swc", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testkit::TempDir dir;
        const std::vector<Node> fixed = real_subsample(c.file, c.step);
        ASSERT_GT(fixed.size(), 150u);
        ASSERT_LT(fixed.size(), 300u);
        write_nodes(dir.file("fixed.swc"), fixed);
        write_nodes(dir.file("moving.swc"), moved(fixed));
        const ProcessResult r =
            treepair({"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("out.swc")});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        // Standard error need not be empty here; it just must not report an error.
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        // Both read lines come after both reads, before the engine's first line.
        const std::string n = std::to_string(fixed.size());
        // The two read lines and the engine's first line are searched as one string, so any output
        // between them fails the test.
        EXPECT_NE(r.out.find("\t>>read " + n + " points from [" + dir.file("fixed.swc") + "]\n\t>>read " + n +
                             " points from [" + dir.file("moving.swc") +
                             "]\n(1). make length(A) always < length(B) \n"),
                  std::string::npos);
        expect_registered(dir.file("out.swc"), dir.file("moving.swc"), fixed, kMaxRelError);
    }
}

TEST(TreepairCli, FirstTreeLargerIsSwappedInternally)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("neocortex_rat_c010398b.swc", 6);
    // The moving tree lacks every fifth node of the fixed one.
    const std::vector<Node> part = subtree(fixed, [](size_t i) { return i % 5 != 4; });
    ASSERT_LT(part.size(), fixed.size());
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(part));
    const ProcessResult r =
        treepair({"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("out.swc")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    // This line proves that the swap took place. The check after it then shows that the swap stays
    // internal: the output is still the smaller moving tree, brought into the frame of the -t
    // tree, and not the other way round.
    EXPECT_NE(r.out.find("\tvec_1=vec_B,vec_2=vec_A --> do swap!\n"), std::string::npos);
    expect_registered(dir.file("out.swc"), dir.file("moving.swc"), fixed, kMaxRelError);
}

TEST(TreepairCli, SeededRunsAreByteIdenticalAndIgnoreNn)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 14);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    // The first two runs differ in nothing but the output name and test repeatability. The third
    // adds -N and -n ahead of and between the other options; "x" is no number, so -n must accept
    // its value without making use of it.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("out1.swc")},
        {"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("out2.swc")},
        {"-N", "5", "-t", dir.file("fixed.swc"), "-n", "x", "-s", dir.file("moving.swc"), "-o", dir.file("out3.swc")},
    };
    std::vector<ProcessResult> results;
    for (const auto& args : runs) results.push_back(treepair(args));
    for (const ProcessResult& r : results) {
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
    }
    const std::string first = testkit::read_file(dir.file("out1.swc"));
    // Without this, three empty files would count as identical.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(testkit::read_file(dir.file("out2.swc")), first);
    EXPECT_EQ(testkit::read_file(dir.file("out3.swc")), first);
    // The standard output differs only in the output file's name.
    const auto without_name = [&](std::string s, const std::string& name) {
        // Removes the first mention of the name and leaves the text alone if there is none. A
        // second mention would remain and make the outputs differ, so the comparison also holds
        // the command to naming its output at most once.
        const size_t at = s.find(name);
        return at == std::string::npos ? s : s.erase(at, name.size());
    };
    EXPECT_EQ(without_name(results[1].out, dir.file("out2.swc")), without_name(results[0].out, dir.file("out1.swc")));
    EXPECT_EQ(without_name(results[2].out, dir.file("out3.swc")), without_name(results[0].out, dir.file("out1.swc")));
}

// ------------------------------------------------------- --seed, --threads

TEST(TreepairCli, ASeedIsAWholeNumberOfThirtyTwoBitsWhereverItComesFrom)
{
    const testkit::TempDir dir;
    write_nodes(dir.file("a.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    // A complete and valid command line, so the bad seed is the one thing that can stop it.
    const std::vector<std::string> run = {"-t", dir.file("a.swc"), "-s", dir.file("a.swc"), "-o", dir.file("o.swc")};
    const std::string range = " must be a whole number from 0 to 4294967295, not `";
    // The whole text has to be a decimal number: "1x", "1.5" and "0x10" may not be read as far as
    // they go. 4294967296 is one above the largest value, and -1 must not wrap round to
    // 4294967295. An empty variable is an error too, not the same as one that is unset.
    for (const char* bad : {"abc", "", "1x", "1.5", "0x10", "4294967296", "-1"}) {
        SCOPED_TRACE(std::string("'") + bad + "'");
        // Each bad value is tried through the variable and through the option. The lambda is
        // called on the spot to append --seed to a copy of run; that case passes no variable, so
        // the error can come from the option alone.
        const struct {
            const char* source;
            std::vector<std::string> args;
            std::vector<std::string> env;
        } sources[] = {
            {"TREEPAIR_SEED", run, {std::string("TREEPAIR_SEED=") + bad}},
            {"--seed",
             [&] {
                 std::vector<std::string> a = run;
                 a.insert(a.end(), {"--seed", bad});
                 return a;
             }(),
             {}},
        };
        for (const auto& from : sources) {
            const ProcessResult r = testkit::run_program(TREEPAIR_EXE, from.args, 60.0, "", from.env);
            ASSERT_TRUE(r.exited);
            EXPECT_EQ(r.exit_status, 1) << from.source;
            // The message names where the value came from, for example: ERROR: --seed must be a
            // whole number from 0 to 4294967295, not `1x'.
            EXPECT_EQ(r.err, "ERROR: " + std::string(from.source) + range + bad + "'.\n");
            EXPECT_EQ(r.out, "") << "nothing may be read";
            EXPECT_FALSE(testkit::file_exists(dir.file("o.swc")));
        }
    }
}

TEST(TreepairCli, TheSeedGivenIsTheSeedUsedAndReported)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 14);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    // The tree and the report take their names from the same stem, so the two runs do not
    // overwrite each other's files.
    const auto args = [&](const std::string& name) {
        return std::vector<std::string>{"-t", dir.file("fixed.swc"),   "-s",       dir.file("moving.swc"),
                                        "-o", dir.file(name + ".swc"), "--report", dir.file(name + ".json")};
    };
    // The option wins over the variable; one thread gives what every core gives.
    std::vector<std::string> by_option = args("option");
    by_option.insert(by_option.end(), {"--seed", "7", "--threads", "1"});
    // Variable and option disagree here, 1 against 7. If the variable won, the report of this run
    // would say 1.
    const ProcessResult a = testkit::run_program(TREEPAIR_EXE, by_option, 120.0, "", {"TREEPAIR_SEED=1"});
    const ProcessResult b = testkit::run_program(TREEPAIR_EXE, args("variable"), 120.0, "", {"TREEPAIR_SEED=7"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    ASSERT_EQ(b.exit_status, 0) << b.err;
    // Equal files alone do not show which seed was used, as two seeds might lead to the same
    // result. The reports checked below settle that.
    EXPECT_EQ(testkit::read_file(dir.file("option.swc")), testkit::read_file(dir.file("variable.swc")));
    for (const char* name : {"option.json", "variable.json"})
        EXPECT_EQ(nlohmann::json::parse(testkit::read_file(dir.file(name)))["seed"], 7) << name;
}

TEST(TreepairCli, ThreadsFromOneToTheMost)
{
    // 0 and 1025 lie just outside the range on either side. No tree and no output is given, yet
    // the complaint is about the threads: the value is checked before the command looks for its
    // files.
    for (const char* bad : {"0", "-2", "x", "1025", ""}) {
        const ProcessResult r = treepair({"--threads", bad});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 1) << bad;
        EXPECT_EQ(r.err,
                  std::string("ERROR: --threads takes a number of threads from 1 to 1024, not `") + bad + "'.\n");
    }
}

// ------------------------------------------------------- output names

TEST(TreepairCli, OutputsThatAreOneFileOrBlankAreRefusedBeforeAnyWork)
{
    const testkit::TempDir dir;
    write_nodes(dir.file("a.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    // The link's target is relative, so it resolves inside the temporary directory to the x.swc
    // given with -o. That file does not exist at this point, so the comparison has to follow a
    // link whose target is still to be written.
    ASSERT_EQ(symlink("x.swc", dir.file("link.txt").c_str()), 0);
    const std::string x = dir.file("x.swc");
    // In the first case three outputs share one name, and the pair reported is -o and --transform.
    // In the third, the picture's path comes down to r.json.png, which merely begins like the
    // report's name and must not be taken for the same file; the real clash is between --report
    // and --matches.
    const struct {
        std::vector<std::string> extra;
        std::string err;
    } cases[] = {
        {{"--report", x, "--transform", x},
         "ERROR: -o and --transform name the same file (" + x + "); give each output its own name.\n"},
        {{"--matches", dir.file("link.txt")},
         "ERROR: -o and --matches name the same file (" + dir.file("link.txt") + "); give each output its own name.\n"},
        {{"--report", dir.file("r.json"), "--picture", dir.file("sub/../r.json.png"), "--matches", dir.file("r.json")},
         "ERROR: --report and --matches name the same file (" + dir.file("r.json") +
             "); give each output its own name.\n"},
        {{"--transform", ""}, "ERROR: the --transform name is blank; use --transform <M.txt>.\n"},
        {{"--report", " "}, "ERROR: the --report name is blank; use --report <R.json>.\n"},
        {{"--matches", ""}, "ERROR: the --matches name is blank; use --matches <P.csv>.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"-t", dir.file("a.swc"), "-s", dir.file("a.swc"), "-o", x};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = treepair(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "nothing may be read";
        EXPECT_FALSE(testkit::file_exists(x));
    }
}

// ------------------------------------------------------- --max-points

TEST(TreepairCli, MaxPointsNeedsAWholeNumberOfFiveOrMore)
{
    const testkit::TempDir dir;
    write_nodes(dir.file("a.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    // The largest int is the bound: the message names it and the value.
    for (const char* value : {"4", "0", "-3", "x", "12a", "2147483648", "99999999999"}) {
        SCOPED_TRACE(value);
        const ProcessResult r = treepair(
            {"-t", dir.file("a.swc"), "-s", dir.file("a.swc"), "-o", dir.file("out.swc"), "--max-points", value});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, std::string("Found illegal or NULL parameter for the option --max-points (a whole number "
                                     "from 5 to 2147483647, not `") +
                             value + "').\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    }
    // As the last argument the option has no value, which gives the general message of an unknown
    // option. It is reported even though -s and -o are not given either.
    const ProcessResult r = treepair({"-t", dir.file("a.swc"), "--max-points"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Unknown option `--max-points' or incomplete argument lists.\n");
}

TEST(TreepairCli, MaxPointsAtOrAboveBothTreesChangesNothing)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 14);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    const ProcessResult plain =
        treepair({"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("plain.swc")});
    ASSERT_EQ(plain.exit_status, 0);
    const std::string n = std::to_string(fixed.size());
    // The budget equals the node count of both trees, the smallest value that must still leave
    // them whole.
    const ProcessResult budget = treepair(
        {"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("budget.swc"), "--max-points", n});
    ASSERT_EQ(budget.exit_status, 0);
    EXPECT_EQ(testkit::read_file(dir.file("budget.swc")), testkit::read_file(dir.file("plain.swc")));
    std::string out = budget.out;
    // Puts the other run's file name in place of this one's, so that the rest can be compared in
    // full; a line about sampling would show up as a difference. If the name were not in the
    // output, find would give npos and replace would throw.
    out.replace(out.find(dir.file("budget.swc")), dir.file("budget.swc").size(), dir.file("plain.swc"));
    EXPECT_EQ(out, plain.out);
    EXPECT_EQ(budget.err, plain.err);
}

TEST(TreepairCli, LargerTreesAreSampledThenRefinedOnEveryNode)
{
    const testkit::TempDir dir;
    // Step 1 keeps every index, so this is the full neuron. Its more than 1500 nodes lie well
    // above the budget of 400 used below, so that both trees have to be sampled.
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 1);
    ASSERT_GT(fixed.size(), 1500u);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    const ProcessResult r = treepair({"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o",
                                      dir.file("out.swc"), "--max-points", "400", "--report", dir.file("r.json")});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    for (const char* tree : {"fixed", "moving"})
        EXPECT_NE(r.out.find(" of " + std::to_string(fixed.size()) + " nodes of the " + tree + " tree: "),
                  std::string::npos)
            << r.out;
    // The command line has no -r: sampling switches the refinement on by itself, which the report
    // confirms further down.
    EXPECT_NE(r.out.find("(6). refine affine transform (trimmed ICP) "), std::string::npos);
    // Looks at each node of the output, not just at the sampled points: the transform is found on
    // some 400 points but must hold for the full tree.
    expect_registered(dir.file("out.swc"), dir.file("moving.swc"), fixed, kMaxRelError);
    const nlohmann::json report = nlohmann::json::parse(testkit::read_file(dir.file("r.json")));
    for (const char* tree : {"fixed", "moving"}) {
        EXPECT_EQ(report["sample"][tree]["of"].get<size_t>(), fixed.size());
        // The sample may fall somewhat short of the budget but not exceed it; 351 to 400 points
        // are accepted.
        EXPECT_LE(report["sample"][tree]["points"].get<int>(), 400);
        EXPECT_GT(report["sample"][tree]["points"].get<int>(), 350);
    }
    EXPECT_TRUE(report["refine"]["ran"].get<bool>()) << "refined without -r";
    EXPECT_EQ(report["options"]["max_points"].get<int>(), 400);
}

// --exact only lifts the default budget of -r: on trees under it the run is
// the same, and the report says it was asked for.
TEST(TreepairCli, ExactChangesNothingUnderTheDefaultBudgetAndExcludesMaxPoints)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 14);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    // The part shared by all runs of this test. args is set back to it before each one, so options
    // from an earlier run do not carry over.
    const std::vector<std::string> pair = {"-r", "-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc")};
    std::vector<std::string> args = pair;
    args.insert(args.end(), {"-o", dir.file("plain.swc"), "--report", dir.file("plain.json")});
    const ProcessResult plain = treepair(args);
    ASSERT_EQ(plain.exit_status, 0);
    args = pair;
    args.insert(args.end(), {"-o", dir.file("exact.swc"), "--report", dir.file("exact.json"), "--exact"});
    const ProcessResult exact = treepair(args);
    ASSERT_EQ(exact.exit_status, 0);
    EXPECT_EQ(testkit::read_file(dir.file("exact.swc")), testkit::read_file(dir.file("plain.swc")));
    EXPECT_EQ(exact.out.find("refine matches samples"), std::string::npos) << exact.out;
    const nlohmann::json r_plain = nlohmann::json::parse(testkit::read_file(dir.file("plain.json")));
    const nlohmann::json r_exact = nlohmann::json::parse(testkit::read_file(dir.file("exact.json")));
    // Without the option the key is left out of the report, not written as false.
    EXPECT_FALSE(r_plain["options"].contains("exact"));
    EXPECT_TRUE(r_exact["options"]["exact"].get<bool>());
    // The sample section belongs to runs that thin the trees, so its absence shows that these were
    // used whole.
    EXPECT_FALSE(r_exact.contains("sample"));

    // Both orders are tried, because the refusal must not depend on which option is read first.
    // The first element spells out its type, from which the type of the whole list is deduced; the
    // second can then be plain braces.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--exact", "--max-points", "100"}, {"--max-points", "100", "--exact"}}) {
        args = pair;
        args.insert(args.end(), {"-o", dir.file("out.swc")});
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = treepair(args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "ERROR: --exact and --max-points cannot be given together.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    }
}

TEST(TreepairCli, LocalRefinesFromTheTreesAsReadOnly)
{
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("pyramidal_rat_ca1_a.swc", 14);
    std::vector<Node> near = fixed;
    // A shift of length 5 with no rotation or scaling. The trees start close together, which a
    // purely local refinement needs, as it does not search for a starting position.
    for (Node& d : near) {
        d.x += 4;
        d.z -= 3;
    }
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), near);
    const ProcessResult r = treepair({"--local", "-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o",
                                      dir.file("out.swc"), "--report", dir.file("r.json")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(testkit::read_file(dir.file("r.json")));
    EXPECT_TRUE(report["options"]["local"].get<bool>());
    // --local brings the refinement with it; -r is not on the command line.
    EXPECT_TRUE(report["options"]["refine"].get<bool>());
    EXPECT_TRUE(report["search"]["local"].get<bool>());
    // The winning start is the position as read. The two zeros that follow show that no global
    // search ran beside it.
    EXPECT_EQ(report["search"]["winner"], "input");
    EXPECT_EQ(report["search"]["global_starts"], 0);
    EXPECT_EQ(report["search"]["ransac_hypotheses"], 0);
    // The refinement may leave the trees as far apart as they were, but not farther.
    EXPECT_LE(report["search"]["apart"].get<double>(), report["search"]["apart_as_read"].get<double>());
    // The shift is undone.
    const std::vector<Node> out = read_nodes(dir.file("out.swc"));
    // Nodes are compared by index below, so the sizes must agree first.
    ASSERT_EQ(out.size(), fixed.size());
    // Takes the largest error in x and z, the two axes that were shifted. Left untouched, the tree
    // would give 4, so the bound of 0.5 cannot be met without a real correction.
    double worst = 0;
    for (size_t i = 0; i < out.size(); i++)
        worst = std::max({worst, std::fabs(out[i].x - fixed[i].x), std::fabs(out[i].z - fixed[i].z)});
    EXPECT_LT(worst, 0.5);

    const ProcessResult refused = treepair({"--local", "--no-refine", "-t", dir.file("fixed.swc"), "-s",
                                            dir.file("moving.swc"), "-o", dir.file("no.swc")});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "ERROR: --local refines; it cannot be given with --no-refine.\n");
    EXPECT_FALSE(testkit::file_exists(dir.file("no.swc")));
}

TEST(TreepairCli, TreesOfFewerThanFiveDistinctPositionsExitTwo)
{
    const testkit::TempDir dir;
    // Ten nodes, seven of them in one place: four distinct positions.
    std::vector<Node> lump;
    // A chain: node 1 gets the parent -1 and each later node the one before it. The three changes
    // below move nodes 3, 6 and 9 away from (1, 1, 1), each along its own axis. Ten nodes would
    // pass a check on their number, so it has to be the distinct positions that are counted.
    for (int k = 1; k <= 10; k++) lump.push_back({k, 3, 1, 1, 1, 1, k - 1 > 0 ? k - 1 : -1});
    lump[2].x = 5;
    lump[5].y = 6;
    lump[8].z = 7;
    write_nodes(dir.file("lump.swc"), lump);
    write_nodes(dir.file("good.swc"), real_subsample("neocortex_rat_c010398b.swc", 40));
    // Run with and without a budget. 5 is less than the ten nodes, so the second run covers the
    // path on which trees are thinned, and it must end in the same refusal.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--max-points", "5"}}) {
        std::vector<std::string> args = {"-t", dir.file("good.swc"), "-s", dir.file("lump.swc"),
                                         "-o", dir.file("out.swc")};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = treepair(args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.err.find("ERROR: point set B has only 4 distinct positions, fewer than 5: there is no shape to "
                             "match! \n"),
                  std::string::npos)
            << r.err;
        // The refusal has to come before the first step of the matching, the normalization.
        EXPECT_EQ(r.out.find("\t1. normalize"), std::string::npos);
        EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    }
}

} // namespace
