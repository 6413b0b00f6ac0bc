/*
 * Runs the pruning program as a separate process and checks its exit status, both output streams
 * and the files it leaves, mostly byte for byte. Each test works in its own temporary folder: it
 * writes or picks an input tree, runs the program through one small wrapper, and reads the results
 * back. Most tests share a six-node tree whose pruned form is known in advance. For real neurons
 * the expected file is instead computed here, from the diameter the program prints and a second
 * reading of the input. A generated tree of a million nodes checks the running time.
 */
#include "morphology/morphfiles.h"

#include "picture/palette.h"
#include "tests/tools/testkit.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Compared whole with standard output, so a change to the program's help, even in spacing, has to
// be made here as well.
const char kHelp[] =
    "twigtrim: deletes the terminal branches shorter than a share of the tree's diameter (default 5 %)\n"
    "and writes the remaining nodes.\n"
    "Usage: twigtrim -i INPUT.swc [-o OUTPUT.swc] [options]\n"
    "  -i, --input FILE       the tree to prune (SWC or ESWC)\n"
    "  -o, --output FILE      the pruned tree (default: the input's whole name and _pruned.swc,\n"
    "                         input.swc_pruned.swc)\n"
    "      --threshold SHARE  delete the terminal branches shorter than SHARE times the diameter,\n"
    "                         0 <= SHARE < 1 (default 0.05; 0 keeps every branch)\n"
    "      --picture P.png|P.svg  draw the kept tree in black and the deleted twigs in red\n"
    "      --quiet            only errors and warnings\n"
    "  -t VALUE               ignored, for older scripts; use --threshold\n"
    "  -h, --help             this text\n"
    "      --version          the program's name and version\n"
    "Exit status: 0 the pruned tree was written, 1 option error, 2 the input cannot be used,\n"
    "3 an output cannot be written.\n";

// Expected once on standard error when -t comes with a value, ahead of the reader's lines. A -t
// without a value is an option error instead.
const char kIgnoredTNote[] = "NOTE: -t is ignored; use --threshold SHARE to set the share of the diameter.\n";

// Only the rule that starts the reader's banner; the test that needs the whole banner appends the
// line with the counts.
const char kReaderDebug[] = "-------------------------------------------------------\n";

// Columns are number, type, x, y, z, radius, parent. The far ends are nodes 3 and 6, at x = 100
// and x = -100, so the diameter is 200 and the default threshold 0.05 * 200 = 10. The terminal
// branches are 3 (50 long, up to node 2), 5-4 (2 long, up to node 2) and 6 (100 long, up to the
// root), so only nodes 4 and 5 go.
const char kSmallTree[] = "1 1 0 0 0 1 -1\n"
                          "2 3 50 0 0 1 1\n"
                          "3 3 100 0 0 1 2\n"
                          "4 3 50 1 0 1 2\n"
                          "5 3 50 2 0 1 4\n"
                          "6 3 -100 0 0 1 1\n";
// The kept nodes keep their numbers and order: 6 stays 6 although 4 and 5 are gone. Numbers with
// fractions come out with two decimals, whatever the input had.
const char kSmallTreePruned[] = "##n,type,x,y,z,radius,parent\n"
                                "1 1 0.00 0.00 0.00 1.00 -1\n"
                                "2 3 50.00 0.00 0.00 1.00 1\n"
                                "3 3 100.00 0.00 0.00 1.00 2\n"
                                "6 3 -100.00 0.00 0.00 1.00 1\n";

// Starts the real executable, so a test sees the same status and streams as a shell would. The
// 120.0 is the time limit; the test with the million nodes calls run_program itself to get a
// longer one.
testkit::ProcessResult twigtrim(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return testkit::run_program(TWIGTRIM_EXE, args, 120.0, cwd);
}

// Has to give the same bytes as the program's own writer, because the real-neuron test joins these
// lines into a whole expected file and compares it with the output.
std::string format_node(const morph::NeuronSWC& s)
{
    char line[512];
    std::snprintf(line, sizeof line, "%d %d %.2f %.2f %.2f %.2f %d\n", s.n, s.type, double(s.x), double(s.y),
                  double(s.z), double(s.radius), s.parent);
    return line;
}

} // namespace

// The file in.swc is not created here. That these runs end with status 0 or 1, and not with 2 for
// an unusable input, shows that the options are settled before the input is opened.
TEST(TwigtrimCli, OptionErrorsAndHelp)
{
    // Here out and err are the complete streams, not parts of them, so an additional line anywhere
    // fails the case.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::string bad_i = "Found illegal or NULL parameter for the option -l.\n";
    const std::string bad_o = "Found illegal or NULL parameter for the option -o.\n";
    // Arguments take effect from left to right: "-h -x" prints the help before -x is seen, while
    // "-x -h" stops at -x. A value that starts with a dash is refused, so in "-i -o out.swc" the
    // -o is taken as the value of -i. A long option without its value is reported under its short
    // name. A threshold can fail in two ways: "abc" and "0.1x" are not numbers, whereas "1",
    // "-0.01" and "nan" are read as numbers and then fail the range test.
    const std::vector<Case> cases = {
        {{}, 0, kHelp, ""},
        {{"-h"}, 0, kHelp, ""},
        {{"-i", "in.swc", "-h"}, 0, kHelp, ""},
        {{"-i", "(null)"}, 1, "", bad_i},
        {{"-i", "-o", "out.swc"}, 1, "", bad_i},
        {{"-o", "(null)"}, 1, "", bad_o},
        {{"-o", "-x"}, 1, "", bad_o},
        {{"-i", "in.swc", "-o"}, 1, "", "Unknown option '-o' or incomplete argument lists.\n"},
        {{"-x"}, 1, "", "Unknown option '-x' or incomplete argument lists.\n"},
        {{"-t"}, 1, "", "Unknown option '-t' or incomplete argument lists.\n"},
        {{"-h", "-x"}, 0, kHelp, ""},
        {{"-x", "-h"}, 1, "", "Unknown option '-x' or incomplete argument lists.\n"},
        {{"--help"}, 0, kHelp, ""},
        {{"--input", "in.swc", "--help"}, 0, kHelp, ""},
        {{"--input", "(null)"}, 1, "", bad_i},
        {{"--output=-x"}, 1, "", bad_o},
        {{"-i", "in.swc", "--output"}, 1, "", "Unknown option '-o' or incomplete argument lists.\n"},
        {{"--bogus"}, 1, "", "Unknown option '--bogus' or incomplete argument lists.\n"},
        {{"-i", "in.swc", "--threshold", "abc"},
         1,
         "",
         "ERROR: --threshold abc: not a number; give a share of the diameter from 0 up to, not including, 1 "
         "(0.05 is 5 %).\n"},
        {{"-i", "in.swc", "--threshold=0.1x"},
         1,
         "",
         "ERROR: --threshold 0.1x: not a number; give a share of the diameter from 0 up to, not including, 1 "
         "(0.05 is 5 %).\n"},
        {{"-i", "in.swc", "--threshold", "1"},
         1,
         "",
         "ERROR: the pruning threshold 1 is not a share of the diameter from 0 up to, not including, 1 "
         "(0.05 is 5 %).\n"},
        {{"-i", "in.swc", "--threshold=-0.01"},
         1,
         "",
         "ERROR: the pruning threshold -0.01 is not a share of the diameter from 0 up to, not including, 1 "
         "(0.05 is 5 %).\n"},
        {{"-i", "in.swc", "--threshold", "nan"},
         1,
         "",
         "ERROR: the pruning threshold nan is not a share of the diameter from 0 up to, not including, 1 "
         "(0.05 is 5 %).\n"},
        {{"-i", "in.swc", "--threshold"}, 1, "", "Unknown option '--threshold' or incomplete argument lists.\n"},
    };
    for (const Case& c : cases) {
        // The joined arguments label each check, since the cases have no names of their own.
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        const testkit::ProcessResult r = twigtrim(c.args);
        // If the process did not end by itself, its exit status means nothing, so the test stops
        // here and does not go on to the next case.
        ASSERT_TRUE(r.exited) << what;
        EXPECT_EQ(r.exit_status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

// With a diameter of 200 the default threshold is 10, and each way of calling must delete the same
// twig of length 2.
TEST(TwigtrimCli, PrunesAndNamesTheOutput)
{
    testkit::TempDir dir;
    const std::string in = dir.file("cell.swc");
    testkit::write_file(in, kSmallTree);
    // The equal counts say that the reader dropped none of the six lines.
    const std::string debug = std::string(kReaderDebug) + "---------------------read 6 lines, 6 remained lines\n";

    // Without -o the output is the input name with "_pruned.swc" appended;
    // -t (but for its one note) and arguments that are not options change
    // nothing.
    const std::vector<std::vector<std::string>> ways = {
        {"-i", in}, {"-i", in, "-t", "0.2"}, {"stray", "-i", in}, {"-i", "other.swc", "-i", in}};
    // In the last way the later -i replaces the earlier one: other.swc does not exist, and the
    // exact comparison of standard error would show any attempt to complain about it.
    for (const auto& args : ways) {
        // The four ways write to the same derived name. Without the removal, a run that wrote
        // nothing could pass on the file of the run before; on the first round there is nothing to
        // remove and the failure is ignored.
        std::remove((in + "_pruned.swc").c_str());
        const testkit::ProcessResult r = twigtrim(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "diameter=200.000\n\t " + in + "_pruned.swc has been generated successfully.\n");
        // The size test has to come first, because the first way has only two arguments and no
        // args[2].
        const bool t_given = args.size() > 2 && args[2] == "-t";
        // The note stands before the banner, as options are handled before the tree is read.
        EXPECT_EQ(r.err, (t_given ? std::string(kIgnoredTNote) : std::string()) + debug);
        EXPECT_EQ(testkit::read_file(in + "_pruned.swc"), kSmallTreePruned);
    }

    // A name given with -o is used as it is, with no suffix added.
    const std::string out = dir.file("result.swc");
    const testkit::ProcessResult r = twigtrim({"-i", in, "-o", out});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "diameter=200.000\n\t " + out + " has been generated successfully.\n");
    EXPECT_EQ(testkit::read_file(out), kSmallTreePruned);
}

// A run that cannot write its output whole says why, writes no success line,
// leaves an existing output as it was and exits with the failure's status.
// The long spellings write what the short ones do; --quiet leaves standard
// output empty and standard error too (no reader's banner), there being no
// error or warning.
// The share of the diameter: 0.05 is the default to the byte, the comparison
// is strict (a twig exactly as long as the share times the diameter stays),
// 0 keeps every branch.
TEST(TwigtrimCli, ThresholdSetsTheShare)
{
    testkit::TempDir dir;
    const std::string in = dir.file("cell.swc");
    testkit::write_file(in, kSmallTree);
    // The twig 4-5 is 2 long and the diameter 200: 1 % of it is 2 exactly.
    const char kAllKept[] = "##n,type,x,y,z,radius,parent\n"
                            "1 1 0.00 0.00 0.00 1.00 -1\n"
                            "2 3 50.00 0.00 0.00 1.00 1\n"
                            "3 3 100.00 0.00 0.00 1.00 2\n"
                            "4 3 50.00 1.00 0.00 1.00 2\n"
                            "5 3 50.00 2.00 0.00 1.00 4\n"
                            "6 3 -100.00 0.00 0.00 1.00 1\n";
    // Thresholds for the diameter of 200: 0.05 gives 10 and 0.0101 gives 2.02, both above the
    // twig's length of 2, so it is deleted. 0.01 gives 2, which is not more than 2, and 0 gives 0,
    // so there the twig stays.
    const struct {
        const char* share;
        const char* expected;
    } cases[] = {{"0.05", kSmallTreePruned}, {"0.0101", kSmallTreePruned}, {"0.01", kAllKept}, {"0", kAllKept}};
    for (const auto& c : cases) {
        const std::string out = dir.file("out.swc");
        const testkit::ProcessResult r = twigtrim({"-i", in, "-o", out, "--threshold", c.share, "--quiet"});
        EXPECT_EQ(r.exit_status, 0) << c.share << r.err;
        EXPECT_EQ(testkit::read_file(out), c.expected) << c.share;
    }

    // On real neurons 0.05 writes the default's bytes; a refused value
    // leaves an existing output as it was.
    for (const std::string& real : testkit::real_swc_files()) {
        const testkit::ProcessResult plain = twigtrim({"-i", real, "-o", dir.file("plain.swc")});
        const testkit::ProcessResult same = twigtrim({"-i", real, "-o", dir.file("same.swc"), "--threshold", "0.05"});
        EXPECT_EQ(same.exit_status, plain.exit_status) << real;
        // The success line names the output file, which differs between the two runs. Cutting both
        // texts at its leading tab and space leaves the diameter line to compare.
        EXPECT_EQ(same.out.substr(0, same.out.find("\t ")), plain.out.substr(0, plain.out.find("\t "))) << real;
        EXPECT_EQ(testkit::read_file(dir.file("same.swc")), testkit::read_file(dir.file("plain.swc"))) << real;
    }
    // The short text "old" cannot be mistaken for a tree, so any write to the file would show.
    testkit::write_file(dir.file("kept.swc"), "old");
    const testkit::ProcessResult refused = twigtrim({"-i", in, "-o", dir.file("kept.swc"), "--threshold", "2"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(testkit::read_file(dir.file("kept.swc")), "old");
}

TEST(TwigtrimCli, LongOptionsAndQuiet)
{
    testkit::TempDir dir;
    const std::string in = dir.file("cell.swc");
    const std::string out = dir.file("out.swc");
    testkit::write_file(in, kSmallTree);
    // The first two cases cover both ways to give a long option its value, as the next argument
    // and after an equals sign.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--input", in, "--output", out}, "diameter=200.000\n\t " + out + " has been generated successfully.\n"},
        {{"--input=" + in, "--output=" + out, "--quiet"}, ""},
        {{"-i", in, "-o", out, "--quiet"}, ""},
    };
    for (const auto& [args, expected_out] : cases) {
        // Each case must create the file itself; a leftover from the case before would hide a run
        // that wrote nothing.
        std::remove(out.c_str());
        const testkit::ProcessResult r = twigtrim(args);
        EXPECT_EQ(r.exit_status, 0) << args[0];
        EXPECT_EQ(r.out, expected_out) << args[0];
        // Both streams must be silent together: with --quiet neither has text, and without it the
        // reader's banner makes standard error non-empty.
        EXPECT_EQ(r.err.empty(), expected_out.empty()) << args[0] << r.err;
        EXPECT_EQ(testkit::read_file(out), kSmallTreePruned) << args[0];
    }
}

// Each failing run is checked for its status, its message and an untouched older output. Status 1
// stands for the options, 2 for the input and 3 for the output.
TEST(TwigtrimCli, FailuresExitWithTheirStatus)
{
    testkit::TempDir dir;
    const std::string in = dir.file("cell.swc");
    testkit::write_file(in, kSmallTree);
    const std::string kept = dir.file("kept.swc");
    const char kOldBytes[] = "old output\n";

    // Only the end of standard error is compared, because the reader's banner may come before the
    // message in question.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err_tail;
    };
    // The expected standard output shows how far a run got: the diameter line is there only when
    // the tree was read and measured before the failure. /dev/full is a Linux device that can be
    // opened but refuses data with "no space left", so it reaches the write error and not the open
    // error. In self.swc nodes 2 and 3 lie 1 apart, which is the printed diameter.
    const std::vector<Case> cases = {
        {"no input", {"-o", kept}, 1, "", "ERROR: no input file given; use -i <neuron_filename>.\n"},
        {"a missing input",
         {"-i", dir.file("missing.swc"), "-o", kept},
         2,
         "open file [" + dir.file("missing.swc") + "] failed!\n",
         "ERROR: " + dir.file("missing.swc") + ": no node could be read; nothing is written.\n"},
        {"an input without nodes",
         {"-i", dir.file("empty.swc"), "-o", kept},
         2,
         "",
         "ERROR: " + dir.file("empty.swc") + ": no node could be read; nothing is written.\n"},
        {"an output in a missing folder",
         {"-i", in, "-o", dir.file("no/such/folder.swc")},
         3,
         "diameter=200.000\n",
         "ERROR: " + dir.file("no/such/folder.swc") + ": failed to open file to write!\n"},
        {"a full device",
         {"-i", in, "-o", "/dev/full"},
         3,
         "diameter=200.000\n",
         "ERROR: /dev/full: failed to write file!\n"},
        {"a kept node that is its own parent",
         {"-i", dir.file("self.swc"), "-o", kept},
         2,
         "diameter=1.000\n",
         "ERROR: " + dir.file("self.swc") + ": node 2 would be written as its own parent; nothing is written.\n"},
    };
    // The file missing.swc and the folder no/such are left out on purpose; their absence is what
    // those cases test.
    testkit::write_file(dir.file("empty.swc"), "#comment no nodes\n");
    // The root alone is a twig of length 0: it stays, as the tree's only root.
    testkit::write_file(dir.file("self.swc"), "1 1 0 0 0 1 -1\n2 3 1 0 0 1 2\n3 3 2 0 0 1 2\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that damage done by one case is not blamed on the next.
        testkit::write_file(kept, kOldBytes);
        const testkit::ProcessResult r = twigtrim(c.args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        // The sizes are unsigned: if standard error were shorter than the expected tail, the
        // subtraction below would wrap round and substr would throw.
        ASSERT_GE(r.err.size(), c.err_tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_tail.size()), c.err_tail);
        EXPECT_EQ(testkit::read_file(kept), kOldBytes);
    }
}

// Every real neuron: the program ends normally, every kept node keeps its
// parent, no node of a branch at least 5 % of the printed diameter long is
// deleted, every shorter branch is, and the file holds exactly the kept nodes.
TEST(TwigtrimCli, RealNeurons)
{
    testkit::TempDir dir;
    const std::vector<std::string> files = testkit::real_swc_files();
    // With no files the loop would run zero times and the test would pass without having checked
    // anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& in : files) {
        const std::string out = dir.file("out.swc");
        const testkit::ProcessResult r = twigtrim({"-i", in, "-o", out});
        ASSERT_TRUE(r.exited) << in;
        ASSERT_EQ(r.exit_status, 0) << in << r.err;
        double diameter = 0;
        // The result of sscanf is the number of values it filled in, so 1 means that the diameter
        // was really read.
        ASSERT_EQ(std::sscanf(r.out.c_str(), "diameter=%lf", &diameter), 1) << r.out;
        EXPECT_NE(r.out.find("has been generated successfully."), std::string::npos);

        // Reads the input a second time in this process and works out the deletions afresh, so
        // that the program's file is compared with a separate calculation.
        const morph::NeuronTree nt = morph::read_swc_file(QString::fromStdString(in));
        const QList<morph::NeuronSWC>& list = nt.nodes;
        const int n = int(list.size());
        std::vector<int> pidx(n);
        std::vector<long> children(n, 0);
        for (int i = 0; i < n; ++i) {
            // A number that is not in the index gives the default value 0, so a root, whose parent
            // is -1, gets list position 0 as its parent position.
            pidx[i] = nt.node_index.value(list[i].parent);
            // Roots are left out of the count; otherwise each of them would add a child to the
            // node at position 0 and change where branches end.
            if (list[i].parent >= 0) ++children[pidx[i]];
        }
        // The coordinates are widened to double before the subtraction, so the difference is not
        // rounded to float first.
        auto edge = [&](int a, int b) {
            const double dx = double(list[a].x) - double(list[b].x), dy = double(list[a].y) - double(list[b].y),
                         dz = double(list[a].z) - double(list[b].z);
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        // The printed diameter has three decimals: a branch this close to the
        // threshold could go either way.
        const double threshold = 0.05 * diameter, margin = 0.05 * 0.0005 + 1e-9;
        std::vector<char> deleted(n, 0);
        // Turns false when a branch is too close to the threshold to call. Three decimals leave
        // the diameter up to 0.0005 off and the threshold up to 0.05 * 0.0005 = 0.000025; the
        // added 1e-9 covers rounding in the sums.
        bool exact = true;
        for (int i = 0; i < n; ++i) {
            // Only nodes without children start a terminal branch.
            if (children[i] != 0) continue;
            std::vector<int> branch;
            double length = 0;
            int cur = i, pid = 0;
            // Climbs from the tip to the first node that does not have exactly one child, or to
            // position 0. That last node is not part of the branch, but the edge to it counts in
            // the length. In the small tree, node 5 (position 4) adds 1 up to node 4, which has
            // one child, then 1 up to node 2, which has two: the branch is nodes 5 and 4, with
            // length 2.
            do {
                branch.push_back(cur);
                pid = pidx[cur];
                length += edge(cur, pid);
                cur = pid;
            } while (children[pid] == 1 && pid >= 1);
            if (std::fabs(length - threshold) <= margin)
                exact = false;
            else if (length < threshold)
                for (int b : branch) deleted[b] = 1;
        }
        std::string expected = "##n,type,x,y,z,radius,parent\n";
        for (int i = 0; i < n; ++i) {
            if (deleted[i]) continue;
            expected += format_node(list[i]);
            // A kept node whose parent was deleted would point at a number missing from the
            // output.
            if (list[i].parent >= 0 && nt.node_index.contains(list[i].parent)) {
                EXPECT_FALSE(deleted[pidx[i]]) << in << ": parent of node " << list[i].n;
            }
        }
        // With a doubtful branch the exact file cannot be predicted, so only this comparison is
        // skipped; the status and the parent checks above still count.
        if (exact) {
            EXPECT_EQ(testkit::read_file(out), expected) << in;
        }
    }
}

// A tree of a million nodes, long unbranched stretches and many twigs, goes
// through in seconds; anything quadratic would take hours.
TEST(TwigtrimCli, MillionNodeTree)
{
    testkit::TempDir dir;
    const std::string in = dir.file("big.swc");
    {
        // The seed is fixed and the numbers are taken straight from the generator, whose sequence
        // the C++ standard lays down, so each run builds the same tree.
        std::mt19937 rng(5);
        std::string text = "#name synthetic\n";
        // Node number k has its coordinates at index k - 1; the single zero in each vector is the
        // root.
        std::vector<float> xs(1, 0.0f), ys(1, 0.0f);
        text += "1 1 0 0 0 1 -1\n";
        char line[128];
        const int n = 1000000;
        // There is no step in this header because the inner loop advances num, by up to len nodes
        // for each stretch.
        for (int num = 2; num <= n;) {
            // Gives 1 to num - 1, a node that already exists, so a parent comes before its
            // children and no cycle can arise. For num = 2 the only choice is the root.
            const int at = 1 + int(rng() % (num - 1));
            const int len = 1 + int(rng() % 100);
            int parent = at;
            float x = xs[at - 1], y = ys[at - 1];
            // The second condition cuts the last stretch short, so that the file ends with exactly
            // n nodes.
            for (int k = 0; k < len && num <= n; ++k, ++num) {
                x += float(rng() % 1000) / 500.0f;
                // The conversion to int comes before the subtraction because the generator's
                // result is unsigned: 200 - 500 has to be -300, not a huge number.
                y += float(int(rng() % 1000) - 500) / 500.0f;
                xs.push_back(x);
                ys.push_back(y);
                std::snprintf(line, sizeof line, "%d 3 %.3f %.3f 0 0.5 %d\n", num, double(x), double(y), parent);
                text += line;
                parent = num;
            }
        }
        testkit::write_file(in, text);
    }
    const testkit::ProcessResult r = testkit::run_program(TWIGTRIM_EXE, {"-i", in, "-o", dir.file("out.swc")}, 300.0);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    // Shows that the whole file was read, so the run was not quick merely because it stopped
    // early.
    EXPECT_NE(r.err.find("read 1000000 lines, 1000000 remained lines"), std::string::npos);
    EXPECT_NE(r.out.find("has been generated successfully."), std::string::npos);
}

// --picture draws the kept tree in black and the deleted twig in the
// deletion colour; the pruned tree is written whatever becomes of the
// picture, and a picture that cannot be written is status 3.
TEST(TwigtrimCli, PictureOfThePruning)
{
    testkit::TempDir dir;
    const std::string in = dir.file("cell.swc");
    testkit::write_file(in, kSmallTree);
    const std::string out = dir.file("result.swc");

    const testkit::ProcessResult drawn = twigtrim({"-i", in, "-o", out, "--picture", dir.file("p.png")});
    EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_EQ(testkit::read_file(out), kSmallTreePruned);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(dir.file("p.png"))));
    int black = 0, deleted = 0;
    // The mask drops the top byte, which holds the opacity in a QRgb, so that only red, green and
    // blue are compared.
    const QRgb kept = morph::picture::kept_colour().rgb() & 0xffffff;
    const QRgb gone = morph::picture::deleted_colour().rgb() & 0xffffff;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) {
            // Only pixels of exactly one of the two colours are counted; a shade blended with the
            // background counts for neither.
            const QRgb px = image.pixel(x, y) & 0xffffff;
            if (px == kept) black++;
            if (px == gone) deleted++;
        }
    // The bounds are loose because the twig is only a hundredth of the tree's width and may cover
    // very few pixels.
    EXPECT_GT(black, 100);
    EXPECT_GT(deleted, 0);

    // The tree found after the next run must come from that run, which fails on the picture alone.
    std::remove(out.c_str());
    const testkit::ProcessResult unwritable = twigtrim({"-i", in, "-o", out, "--picture", dir.file("missing/p.png")});
    EXPECT_EQ(unwritable.exit_status, 3);
    EXPECT_EQ(testkit::read_file(out), kSmallTreePruned);
    EXPECT_NE(unwritable.err.find("the picture could not be written"), std::string::npos) << unwritable.err;

    // The ending .jpg is refused as an option error, with status 1, where a picture that cannot be
    // written gives 3.
    const testkit::ProcessResult wrong = twigtrim({"-i", in, "-o", out, "--picture", dir.file("p.jpg")});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_FALSE(testkit::file_exists(dir.file("p.jpg")));

    // The tree and the picture under one name: refused before any work.
    std::remove(out.c_str());
    const testkit::ProcessResult same = twigtrim({"-i", in, "-o", dir.file("x.png"), "--picture", dir.file("x.png")});
    EXPECT_EQ(same.exit_status, 1);
    EXPECT_EQ(same.err, "ERROR: -o and --picture name the same file (" + dir.file("x.png") +
                            "); give each output its own name.\n");
    // No diameter line either: the run ended before the tree was measured.
    EXPECT_EQ(same.out, "");
    EXPECT_FALSE(testkit::file_exists(dir.file("x.png")));
}
