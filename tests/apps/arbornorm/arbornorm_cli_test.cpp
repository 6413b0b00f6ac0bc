/*
 * The tests run the program named by ARBORNORM_EXE as a child process and judge it by its exit
 * status, its two output streams and the files it leaves behind. Inputs are small SWC texts
 * written to a temporary directory, real neurons, and one generated tree of about a million nodes.
 * Output files are compared byte for byte where the expected text is short; otherwise parse_output
 * turns them into OutNode records whose numbering, spacing and centring are checked. For the real
 * neurons the pruning and resampling stages also run in this process, giving an unaligned tree to
 * measure the program's result against.
 */
#include "morphology/morphfiles.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using testkit::run_program;
using testkit::TempDir;

// Compared whole with standard output for no arguments, -h and --help, so a change to the
// program's help text, down to a space, has to be made here too.
const char kHelp[] =
    "arbornorm: prunes short twigs, resamples at a fixed step (default 2) and rotates a tree into its\n"
    "principal-axis frame.\n"
    "Usage: arbornorm -i INPUT.swc [-o OUTPUT.swc] [options]\n"
    "  -i, --input FILE       the tree (SWC or ESWC)\n"
    "  -o, --output FILE      the result, numbered from 1, every node of type 2 (default: the input's\n"
    "                         whole name and _preprocessed.swc, input.swc_preprocessed.swc)\n"
    "  -s, --step STEP        the resampling step, in the file's units, above 0 (default 2)\n"
    "      --threshold SHARE  prune the terminal branches shorter than SHARE times the diameter,\n"
    "                         0 <= SHARE < 1 (default 0.05; 0 keeps every branch)\n"
    "      --keep-handedness  when the principal-axis frame would mirror the tree, negate its third\n"
    "                         axis, so that the result is a rotation (default: the frame as found,\n"
    "                         which may mirror)\n"
    "      --quiet            only errors and warnings\n"
    "  -h, --help             this text\n"
    "      --version          the program's name and version\n"
    "Exit status: 0 the result was written, 1 option error, 2 the input cannot be used,\n"
    "3 the result cannot be written.\n";

// root (0,0,0), middle (1,0,0), leaf (2.5,0,0); types other than 2
const char kChain[] = "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2.5 0 0 1 2\n";

// Lists the directory's entries without "." and "..", in whatever order readdir gives them. A
// directory that cannot be opened gives an empty list, which fails a comparison with an expected
// name. Sort the result before comparing it with more than one name.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// One data line of an output file, with the fields in column order. Nodes are numbered from 1, and
// parent is such a number, or -1 for a root.
struct OutNode {
    int n, type;
    double x, y, z, r;
    int parent;
};

// Checks the header line, then reads each further line as one node. The checks are EXPECTs, so a
// malformed line fails the test but is still appended, and the size of the result stays the number
// of data lines. Empty text fails the header check and gives no nodes.
std::vector<OutNode> parse_output(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "##n,type,x,y,z,radius,parent");
    std::vector<OutNode> nodes;
    while (std::getline(in, line)) {
        // Zeroed first, so that fields sscanf does not reach in a short line hold 0 rather than
        // garbage.
        OutNode o{};
        EXPECT_EQ(sscanf(line.c_str(), "%d %d %lf %lf %lf %lf %d", &o.n, &o.type, &o.x, &o.y, &o.z, &o.r, &o.parent), 7)
            << line;
        nodes.push_back(o);
    }
    return nodes;
}

TEST(ArbornormCli, OptionCases)
{
    // Both streams are compared in full: help goes to standard output with status 0, option errors
    // go to standard error with status 1, and the other stream stays empty.
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"no arguments", {}, 0, kHelp, ""},
        {"-h", {"-h"}, 0, kHelp, ""},
        {"-h after valid options", {"-i", "in.swc", "-s", "3", "-h"}, 0, kHelp, ""},
        {"step 0", {"-i", "in.swc", "-s", "0"}, 1, "", "Illegal step size. It must>0.\n"},
        {"step that is no number", {"-i", "in.swc", "-s", "abc"}, 1, "", "Illegal step size. It must>0.\n"},
        {"step NaN", {"-i", "in.swc", "-s", "nan"}, 1, "", "Illegal step size. It must>0.\n"},
        {"step that underflows to 0", {"-i", "in.swc", "-s", "1e-400"}, 1, "", "Illegal step size. It must>0.\n"},
        {"step 0 ends the run before a later help", {"-s", "0", "-h"}, 1, "", "Illegal step size. It must>0.\n"},
        {"step -1 is a bad parameter",
         {"-i", "in.swc", "-s", "-1"},
         1,
         "",
         "Found illegal or NULL parameter for the option -s.\n"},
        {"step (null)", {"-s", "(null)"}, 1, "", "Found illegal or NULL parameter for the option -s.\n"},
        {"input (null)", {"-i", "(null)"}, 1, "", "Found illegal or NULL parameter for the option -l.\n"},
        {"-i -o takes -o as the input",
         {"-i", "-o", "out.swc"},
         1,
         "",
         "Found illegal or NULL parameter for the option -l.\n"},
        {"output with a leading dash",
         {"-i", "in.swc", "-o", "-x"},
         1,
         "",
         "Found illegal or NULL parameter for the option -o.\n"},
        {"unknown option", {"-x"}, 1, "", "Unknown option '-x' or incomplete argument lists.\n"},
        {"-t is not an option here",
         {"-i", "in.swc", "-t", "0.2"},
         1,
         "",
         "Unknown option '-t' or incomplete argument lists.\n"},
        {"trailing option without its value",
         {"-i", "in.swc", "-s"},
         1,
         "",
         "Unknown option '-s' or incomplete argument lists.\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh directory for each case, so that the listing at the end shows what this run
        // alone left there.
        TempDir dir;
        testkit::write_file(dir.file("in.swc"), kChain);
        // The run starts inside the directory, which lets the cases name in.swc without a path.
        const auto r = run_program(ARBORNORM_EXE, tc.args, 30.0, dir.path());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, tc.status);
        EXPECT_EQ(r.out, tc.out);
        EXPECT_EQ(r.err, tc.err);
        // Comparing the whole listing catches an output under any name, including the default
        // in.swc_preprocessed.swc that applies when a case gives no -o.
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"in.swc"}) << "nothing is written";
    }
}

// Follows one tiny tree through pruning, resampling and alignment. Points are laid from the leaf
// towards the root, so the leaf becomes node 1 and parents have higher numbers. The last point, at
// 0.5, becomes the root: less than a whole step is left, and the original root at 0 is not
// written.
TEST(ArbornormCli, ChainEndToEnd)
{
    TempDir dir;
    testkit::write_file(dir.file("cell.swc"), kChain);
    const auto r = run_program(ARBORNORM_EXE, {"-i", "cell.swc", "-o", "out.swc", "-s", "1"}, 30.0, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    // The entire text is compared, which fixes the order of the stages and the diameter, 2.500,
    // the length of the chain from 0 to 2.5.
    EXPECT_EQ(r.out, "Pruning short branches\ndiameter=2.500\nResampling along segments\nAligning PCA axis\n"
                     "size=3\nPCA done\n\t out.swc has been generated successfully.\n");
    // resampled at 2.5, 1.5, 0.5, centred on 1.5; numbers from 1, every type 2
    EXPECT_EQ(testkit::read_file(dir.file("out.swc")), "##n,type,x,y,z,radius,parent\n"
                                                       "1 2 1.00 0.00 0.00 1.00 2\n"
                                                       "2 2 0.00 0.00 0.00 1.00 3\n"
                                                       "3 2 -1.00 0.00 0.00 1.00 -1\n");
}

TEST(ArbornormCli, DefaultsAreStepTwoAndTheInputNamePlusSuffix)
{
    TempDir dir;
    // a straight chain of length 20 along x
    std::string swc = "1 1 0 0 0 1 -1\n";
    // Node i lies at x = i - 1 and hangs from node i - 1, so 21 nodes span a length of 20.
    for (int i = 2; i <= 21; ++i)
        swc += std::to_string(i) + " 3 " + std::to_string(i - 1) + " 0 0 1 " + std::to_string(i - 1) + "\n";
    testkit::write_file(dir.file("cell.swc"), swc);
    const auto r = run_program(ARBORNORM_EXE, {"-i", "cell.swc"}, 30.0, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_TRUE(testkit::file_exists(dir.file("cell.swc_preprocessed.swc")));
    EXPECT_NE(r.out.find("\t cell.swc_preprocessed.swc has been generated successfully.\n"), std::string::npos);
    const std::string by_default = testkit::read_file(dir.file("cell.swc_preprocessed.swc"));
    EXPECT_EQ(parse_output(by_default).size(), 10u); // the leaf and points at 2, 4, ..., 18
    // The count of 10 alone does not prove a step of 2: a step of 2.1 would also give the leaf and
    // nine more points, down to 1.1. Equal bytes from a run with an explicit -s 2 settle it.
    const auto r2 = run_program(ARBORNORM_EXE, {"-i", "cell.swc", "-o", "two.swc", "-s", "2"}, 30.0, dir.path());
    EXPECT_EQ(testkit::read_file(dir.file("two.swc")), by_default);
}

// out.swc exists beforehand with known content, so the test notices a program that opens or
// truncates its output before it knows that the input can be used.
TEST(ArbornormCli, UnreadableInputWritesNothing)
{
    TempDir dir;
    testkit::write_file(dir.file("out.swc"), "old\n");
    auto r = run_program(ARBORNORM_EXE, {"-i", "missing.swc", "-o", "out.swc"}, 30.0, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "open file [missing.swc] failed!\n");
    // Searched for rather than compared, since standard error may carry other lines as well.
    EXPECT_NE(r.err.find("ERROR: missing.swc: no node could be read; nothing is written.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(testkit::read_file(dir.file("out.swc")), "old\n");

    // Leaving out -i is an option error with status 1, unlike a named file that cannot be read,
    // which gives 2.
    r = run_program(ARBORNORM_EXE, {"-o", "out.swc"}, 30.0, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "ERROR: no input file given; use -i <neuron_filename>.\n");
    EXPECT_EQ(testkit::read_file(dir.file("out.swc")), "old\n");
}

// Node 2 of the input names itself as its parent. The run has to end with status 2 and leave the
// existing output untouched.
TEST(ArbornormCli, ANodeThatWouldBeItsOwnParentIsRefused)
{
    TempDir dir;
    testkit::write_file(dir.file("out.swc"), "old\n");
    testkit::write_file(dir.file("self.swc"), "1 1 0 0 0 1 -1\n2 3 1 0 0 1 2\n3 3 2 0 0 1 2\n");
    const auto r = run_program(ARBORNORM_EXE, {"-i", "self.swc", "-o", "out.swc"}, 30.0, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2);
    const std::string tail = "ERROR: self.swc: node 2 would be written as its own parent; nothing is written.\n";
    // Checked first because the subtraction below is unsigned: with a shorter text it would wrap
    // to a huge position and substr would throw.
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    // The error has to be the very last thing on standard error; what comes before it is left
    // open.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(testkit::read_file(dir.file("out.swc")), "old\n");
}

// Covers two moments of failure: a folder that does not exist fails when the file is opened, while
// /dev/full fails only once data is written, which with buffered output can be as late as the
// flush or close.
TEST(ArbornormCli, FailedWritesAreNotReportedAsSuccess)
{
    TempDir dir;
    testkit::write_file(dir.file("cell.swc"), kChain);
    std::vector<std::string> targets = {dir.file("no/such/folder/out.swc")};
    if (testkit::file_exists("/dev/full")) targets.push_back("/dev/full"); // opens, then every write fails
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const auto r = run_program(ARBORNORM_EXE, {"-i", "cell.swc", "-o", target}, 30.0, dir.path());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 3);
        // Standard output must not claim success even though the stages before the write went
        // well.
        EXPECT_EQ(r.out.find("generated successfully"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
    }
}

// At a step of 1e-9 each unit of path length would need a billion nodes. The program has to see
// this from the lengths and refuse with status 1, not start allocating.
TEST(ArbornormCli, AStepTooSmallForMemoryIsRefusedBeforeResampling)
{
    const std::vector<std::string> real = testkit::real_swc_files();
    // Without the real data the test fails here with a clear cause, rather than later on a file
    // that is not there.
    ASSERT_FALSE(real.empty());
    TempDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = run_program(
        ARBORNORM_EXE,
        {"-i", testkit::real_data_dir() + "/entorhinal_ec3_b_large.swc", "-o", dir.file("out.swc"), "-s", "1e-9"},
        60.0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r.exited) << "timed out: " << r.timed_out;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("too small"), std::string::npos) << r.err;
    // The stage announces itself with this line, so its absence shows that the refusal came before
    // resampling.
    EXPECT_EQ(r.out.find("Resampling along segments"), std::string::npos);
    EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    // Half the time limit of the run, so a refusal that comes only after long work fails as well.
    EXPECT_LT(secs, 30.0);
}

// A NaN coordinate and an aligned tree beyond the float range are refused
// (read "inf" is 0 as in the reader); coordinates so large that the path
// length overflows are refused like a step too small.
TEST(ArbornormCli, NonFiniteAndHugeCoordinates)
{
    // The message is searched for in standard error. The coordinates of up to 3e38 still fit a
    // float, whose largest value is about 3.4e38. In the second case the edges measure 3e38 and
    // 6e38, so the path of 9e38 is beyond a float and far too long for a step of 2. In the third
    // the step of 1e38 cuts a path of about 8.6e38 into a handful of nodes, which lets the run get
    // as far as the alignment.
    struct {
        const char* name;
        const char* swc;
        const char* step;
        int status;
        const char* message;
    } cases[] = {
        {"infinite and NaN coordinates", "1 1 0 0 0 1 -1\n2 3 inf 0 0 1 1\n3 3 5 0 0 1 2\n4 3 nan 1 1 1 2\n", "2", 2,
         "ERROR: in.swc: a node position is NaN or infinite; nothing is written.\n"},
        {"path length beyond any memory", "1 1 0 0 0 1 -1\n2 3 3e38 0 0 1 1\n3 3 -3e38 0 0 1 2\n", "2", 1, "too small"},
        // The diagonal becomes the x axis: 4.2e38 does not fit a float.
        {"aligned beyond the float range", "1 1 -3e38 -3e38 0 1 -1\n2 3 3e38 3e38 0 1 1\n3 3 3e38 3e38 1e37 1 2\n",
         "1e38", 2, "ERROR: the aligned tree has coordinates beyond the float range; nothing is written.\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        testkit::write_file(dir.file("in.swc"), tc.swc);
        const auto r = run_program(ARBORNORM_EXE, {"-i", "in.swc", "-o", "out.swc", "-s", tc.step}, 30.0, dir.path());
        ASSERT_TRUE(r.exited) << "timed out: " << r.timed_out;
        EXPECT_EQ(r.exit_status, tc.status);
        EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
    }
}

// Widens the coordinates before subtracting, so that the reference distances are not themselves
// rounded to float.
double distance(const morph::NeuronSWC& a, const morph::NeuronSWC& b)
{
    const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y), dz = double(a.z) - double(b.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Total path length and key-node count of a tree, as the resampler sees it.
void path_and_keys(const morph::NeuronTree& t, double& total, long& keys)
{
    // The first loop adds up the edge lengths and counts each node's children; the second counts
    // the nodes whose child count is not 1, that is leaves and branch points. For the chain at 0,
    // 1 and 2.5 the child counts are 1, 1 and 0, giving a total of 2.5 and one key node. A root
    // with a single child is not a key node.
    std::vector<int> children(static_cast<size_t>(t.nodes.size()), 0);
    total = 0;
    for (const morph::NeuronSWC& s : t.nodes)
        if (s.parent >= 0) {
            // parent is a node number from the file, and node_index turns it into a position in
            // nodes. A number that is not in the index counts as the first node.
            const int p = t.node_index.value(s.parent, 0);
            ++children[static_cast<size_t>(p)];
            total += distance(s, t.nodes[p]);
        }
    keys = 0;
    for (int c : children) keys += c != 1;
}

// Compares the program's output for each real file with the same stages run in this process. Since
// alignment only moves the tree as a whole, the node count and the distances between nodes must
// survive it. The pairing relies on both sides listing the nodes in the same order.
TEST(ArbornormCli, RealNeurons)
{
    const double step = 1.5;
    // two-decimal output: each coordinate is off by at most 0.005
    const double kRounding = 0.02;
    for (const std::string& path : testkit::real_swc_files()) {
        SCOPED_TRACE(path);
        TempDir dir;
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = run_program(ARBORNORM_EXE, {"-i", path, "-o", dir.file("out.swc"), "-s", "1.5"}, 120.0);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_NE(r.out.find("generated successfully"), std::string::npos);
        printf("%s: %.3f s\n", path.c_str(), secs);

        const std::vector<OutNode> out = parse_output(testkit::read_file(dir.file("out.swc")));

        // the same stages in-process, without the alignment
        fflush(stdout);
        // Keeps what the stages print out of the test's own output. The flushes before and after
        // make sure that buffered text lands on the right side of the capture.
        testing::internal::CaptureStdout();
        morph::NeuronTree pruned;
        // No threshold is given here or on the command line, so both sides rely on their defaults.
        morph::prune_branch(morph::read_swc_file(QString::fromStdString(path)), pruned);
        const morph::NeuronTree resampled = morph::resample(pruned, step);
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        // An ASSERT, because the distance check below uses positions in out to index
        // resampled.nodes.
        ASSERT_EQ(out.size(), static_cast<size_t>(resampled.nodes.size()));

        double total = 0;
        long keys = 0;
        path_and_keys(pruned, total, keys);
        // Positions are narrowed to float: on nanometre data (coordinates near 6e5)
        // that costs more than the two decimals.
        double max_abs = 0;
        for (const morph::NeuronSWC& s : pruned.nodes)
            max_abs = std::max({max_abs, std::fabs(double(s.x)), std::fabs(double(s.y)), std::fabs(double(s.z))});
        // Rounding moves each coordinate difference by up to 0.01 and so a distance by up to 0.01
        // * sqrt(3), about 0.017, which 0.02 covers. The second term grows with the coordinates:
        // at 6e5 it is 2 * 1.732 * 6e5 * 1.19e-7, about 0.25.
        const double tol = kRounding + 2 * std::sqrt(3.0) * max_abs * FLT_EPSILON;
        const double n = static_cast<double>(out.size());
        // One node per step, give or take the remainders where stretches end, at most one extra
        // for each key node. The small chain with step 1 has a total of 2.5 and one key node, so
        // the bounds are 1.5 and 4.5 around its 3 nodes.
        EXPECT_GE(n, total / step - 1) << "total " << total << " keys " << keys;
        EXPECT_LT(n, total / step + static_cast<double>(keys) + 1);

        double sx = 0, sy = 0, sz = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const OutNode& o = out[i];
            EXPECT_EQ(o.n, static_cast<int>(i) + 1);
            EXPECT_EQ(o.type, 2);
            // Summed before roots are skipped, as the mean has to include every node.
            sx += o.x, sy += o.y, sz += o.z;
            if (o.parent == -1) continue;
            // Guards the index on the next line. Node n stands at position n - 1, as checked
            // above.
            ASSERT_TRUE(o.parent >= 1 && o.parent <= static_cast<int>(out.size())) << o.parent;
            const OutNode& p = out[static_cast<size_t>(o.parent - 1)];
            // consecutive nodes are at most one step apart in path length, so in space too
            const double d =
                std::sqrt((o.x - p.x) * (o.x - p.x) + (o.y - p.y) * (o.y - p.y) + (o.z - p.z) * (o.z - p.z));
            EXPECT_LE(d, step + tol) << "node " << o.n;
        }
        // The tree is centred on the mean of its nodes. Rounding shifts a coordinate by at most
        // 0.005, and so the mean by no more than that.
        EXPECT_NEAR(sx / n, 0, 0.01);
        EXPECT_NEAR(sy / n, 0, 0.01);
        EXPECT_NEAR(sz / n, 0, 0.01);

        // the rotation keeps distances
        const size_t stride = out.size() / 60 + 1;
        for (size_t i = 0; i < out.size(); i += stride)
            for (size_t j = i + stride; j < out.size(); j += stride) {
                const OutNode &a = out[i], &b = out[j];
                const double d_out =
                    std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
                const double d_in =
                    distance(resampled.nodes[static_cast<qsizetype>(i)], resampled.nodes[static_cast<qsizetype>(j)]);
                // A mirrored frame passes too, since reflection keeps distances just as rotation
                // does.
                ASSERT_NEAR(d_out, d_in, tol) << i << " " << j;
            }
    }
}

// --threshold 0.05 is the default to the byte and 0 prunes nothing;
// --keep-handedness changes only the sign of z, and only on the trees whose
// principal-axis frame mirrors (most real neurons here).
TEST(ArbornormCli, ThresholdAndHandedness)
{
    int mirrored = 0;
    for (const std::string& path : testkit::real_swc_files()) {
        SCOPED_TRACE(path);
        TempDir dir;
        // Runs the program on the current file with the extra options and returns the text it
        // wrote. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
        const auto arbornorm = [&](const std::string& out, std::vector<std::string> extra) {
            std::vector<std::string> args = {"-i", path, "-o", dir.file(out), "--quiet"};
            args.insert(args.end(), extra.begin(), extra.end());
            const auto r = run_program(ARBORNORM_EXE, args, 120.0);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            return testkit::read_file(dir.file(out));
        };
        const std::string plain = arbornorm("plain.swc", {});
        EXPECT_EQ(arbornorm("share.swc", {"--threshold", "0.05"}), plain);
        // Not strictly greater: a tree without short twigs loses nothing at the default threshold
        // either.
        EXPECT_GE(parse_output(arbornorm("all.swc", {"--threshold", "0"})).size(), parse_output(plain).size());

        const std::vector<OutNode> a = parse_output(plain);
        const std::vector<OutNode> b = parse_output(arbornorm("kept.swc", {"--keep-handedness"}));
        ASSERT_EQ(a.size(), b.size());
        bool negated = false;
        // One differing z marks the tree as mirrored, after which every z must have the opposite
        // sign. Values of 0.00 and -0.00 compare equal, so nodes in the plane z = 0 do not disturb
        // this.
        for (size_t i = 0; i < a.size() && !negated; ++i) negated = a[i].z != b[i].z;
        mirrored += negated ? 1 : 0;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].x, b[i].x);
            EXPECT_EQ(a[i].y, b[i].y);
            EXPECT_EQ(negated ? -a[i].z : a[i].z, b[i].z) << i;
        }
    }
    // At least one tree must have been mirrored, or the negating case was never tried. This also
    // fails when there are no real files.
    EXPECT_GT(mirrored, 0);

    // No in.swc was made for this run, so status 1 instead of 2 shows that the threshold is judged
    // before the input is read.
    const auto refused = run_program(ARBORNORM_EXE, {"-i", "in.swc", "--threshold", "1.5"}, 30.0);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "ERROR: the pruning threshold 1.5 is not a share of the diameter from 0 up to, not "
                           "including, 1 (0.05 is 5 %).\n");
}

// A tree of a million nodes: a binary tree of 1023 unbranched stretches, each
// a gently bending polyline of 0.5-unit edges.
TEST(ArbornormCli, MillionNodeTree)
{
    // 1023 stretches form a full binary tree of ten levels with 1023 * 977 + 1 = 999472 nodes. The
    // longest path runs through 18 stretches, nine on each side of the first fork, and 0.05 of
    // that is 0.9 of a stretch. The terminal stretches therefore survive the default pruning;
    // deeper levels would change that and upset the size bounds at the end.
    constexpr int kStretches = 1023;
    constexpr int kNodesPerStretch = 977;
    TempDir dir;
    {
        FILE* f = fopen(dir.file("big.swc").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "1 1 0 0 0 1 -1\n");
        long next = 2;
        // Indexed by stretch number from 1; element 0 is unused.
        std::vector<long> stretch_end(kStretches + 1);
        std::vector<double> ex(kStretches + 1), ey(kStretches + 1), ez(kStretches + 1);
        // Stretch s starts where stretch s / 2 ended, so 2 and 3 hang from 1, and 4 and 5 from 2.
        // The parent's number is always smaller, so its end is already known.
        for (int s = 1; s <= kStretches; ++s) {
            long parent = s == 1 ? 1 : stretch_end[static_cast<size_t>(s / 2)];
            double x = s == 1 ? 0 : ex[static_cast<size_t>(s / 2)], y = s == 1 ? 0 : ey[static_cast<size_t>(s / 2)],
                   z = s == 1 ? 0 : ez[static_cast<size_t>(s / 2)];
            const double a = s * 2.399963; // golden angle: directions spread out
            for (int k = 0; k < kNodesPerStretch; ++k) {
                const double b = a + k * 0.002;
                x += 0.5 * std::cos(b);
                y += 0.5 * std::sin(b);
                z += 0.05 * std::sin(k * 0.01);
                fprintf(f, "%ld 3 %.3f %.3f %.3f 0.5 %ld\n", next, x, y, z, parent);
                // Each node becomes the parent of the next, and after the loop parent is the
                // number of the stretch's last node.
                parent = next++;
            }
            stretch_end[static_cast<size_t>(s)] = parent;
            ex[static_cast<size_t>(s)] = x, ey[static_cast<size_t>(s)] = y, ez[static_cast<size_t>(s)] = z;
        }
        // Closed before the program starts, so that the buffered end of the file is there to be
        // read.
        fclose(f);
        ASSERT_GT(next - 1, 999000);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = run_program(ARBORNORM_EXE, {"-i", dir.file("big.swc"), "-o", dir.file("out.swc")}, 300.0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("1,000,000 nodes: %.3f s\n", secs);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("generated successfully"), std::string::npos);
    // about a quarter of the nodes remain at step 2 (0.5-unit edges)
    const std::vector<OutNode> out = parse_output(testkit::read_file(dir.file("out.swc")));
    // The path is about 999471 * 0.5 = 500000 units long, which at step 2 makes some 250000 nodes,
    // plus at most about one for each stretch.
    EXPECT_GT(out.size(), 200000u);
    EXPECT_LT(out.size(), 300000u);
}

} // namespace

// The long spellings do what the short ones do; --quiet leaves standard
// output empty and the file as it was.
TEST(ArbornormCli, LongOptionsAndQuiet)
{
    TempDir dir;
    testkit::write_file(dir.file("cell.swc"), kChain);
    // The short spellings give the reference: its file must be matched byte for byte, and its
    // standard output up to the line that names the file.
    const auto short_run =
        run_program(ARBORNORM_EXE, {"-i", "cell.swc", "-o", "short.swc", "-s", "1"}, 30.0, dir.path());
    ASSERT_EQ(short_run.exit_status, 0);
    const std::string expected = testkit::read_file(dir.file("short.swc"));
    struct Case {
        std::vector<std::string> args;
        bool quiet;
    };
    const std::vector<Case> cases = {
        {{"--input", "cell.swc", "--output", "out.swc", "--step", "1"}, false},
        {{"--input=cell.swc", "--output=out.swc", "--step=1", "--quiet"}, true},
        {{"-i", "cell.swc", "-o", "out.swc", "-s", "1", "--quiet"}, true},
    };
    for (const Case& c : cases) {
        // Removes the previous case's result, so that a run that writes nothing cannot pass on an
        // old file.
        std::remove(dir.file("out.swc").c_str());
        const auto r = run_program(ARBORNORM_EXE, c.args, 30.0, dir.path());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0) << c.args[0];
        EXPECT_EQ(testkit::read_file(dir.file("out.swc")), expected) << c.args[0];
        EXPECT_EQ(r.err.empty(), c.quiet) << r.err; // quiet: not even the reader's banner
        // The two runs differ only in the file name on the last line, so the reference is cut
        // before that line and the line for out.swc put in its place.
        if (c.quiet)
            EXPECT_EQ(r.out, "");
        else
            EXPECT_EQ(r.out, short_run.out.substr(0, short_run.out.find("\t short.swc")) +
                                 "\t out.swc has been generated successfully.\n");
    }
    const auto help = run_program(ARBORNORM_EXE, {"--help"}, 30.0, dir.path());
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, kHelp);
    const auto unknown = run_program(ARBORNORM_EXE, {"--bogus"}, 30.0, dir.path());
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.err, "Unknown option '--bogus' or incomplete argument lists.\n");
}
