// The three programs as processes on files that other programs wrote badly:
// empty, comments only, binary, NUL bytes, long lines, numbers beyond 32
// bits, parent cycles, coincident and non-finite positions, too few nodes,
// duplicate numbers, a directory or nothing as input, and outputs that cannot
// be written. Each run must end in time, without a crash, with the exit
// status and messages of the command, and with either a complete output file
// or a failure message and no file that claims success.
#include "morphology/morphfiles.h"
#include "principal_axes/orient_tree.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"
#include "stages/written_tree.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

using testkit::ProcessResult;
using testkit::TempDir;

// No run of these small inputs may take longer.
constexpr double kTimeLimit = 60.0;
const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};

const char kHeader[] = "##n,type,x,y,z,radius,parent\n";
const char kFailedMatch[] = "ERROR: corrset() return false! \n";
const char kTooFew[] =
    "ERROR: Input array/arrays should have more than 4 points! \nERROR: corrset_seed() return false! \n";

ProcessResult run(const char* exe, const std::vector<std::string>& args)
{
    return testkit::run_program(exe, args, kTimeLimit, "", kSeed);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

void expect_clean_exit(const ProcessResult& r, int status = 0)
{
    EXPECT_FALSE(r.timed_out) << "hung";
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.err.substr(0, 4000);
    EXPECT_EQ(r.exit_status, status) << r.err.substr(0, 4000);
    EXPECT_FALSE(contains(r.err, "runtime error") || contains(r.err, "Sanitizer")) << r.err.substr(0, 4000);
}

// ------------------------------------------------------------ inputs

// A branching tree of 40 nodes with distinct positions: the sound partner.
std::string partner_tree()
{
    std::string s = "#name partner\n";
    char line[128];
    for (int n = 1; n <= 40; n++) {
        const int parent = n == 1 ? -1 : (n % 3 == 0 ? n / 2 : n - 1);
        const double t = 0.35 * n;
        std::snprintf(line, sizeof line, "%d 3 %.2f %.2f %.2f 1 %d\n", n, 10 * std::cos(t) + n, 10 * std::sin(t),
                      0.5 * n * (n % 4), parent);
        s += line;
    }
    return s;
}

std::string chain_of(int count, double x, double y, double z)
{
    std::string s;
    char line[128];
    for (int n = 1; n <= count; n++) {
        std::snprintf(line, sizeof line, "%d 2 %.2f %.2f %.2f 1 %d\n", n, x, y, z, n == 1 ? -1 : n - 1);
        s += line;
    }
    return s;
}

std::string spread_chain(int count)
{
    std::string s;
    char line[128];
    for (int n = 1; n <= count; n++) {
        std::snprintf(line, sizeof line, "%d 2 %d %d %d 1 %d\n", n, n * 3, (n * n) % 7, n % 2 * 5, n == 1 ? -1 : n - 1);
        s += line;
    }
    return s;
}

// Root 1; nodes 2 .. 1001 form a ring (each the parent of the one before,
// 1001 the parent of 2), with a leaf on the ring and a leaf on the root.
std::string ring_of_1000()
{
    std::string s = "1 1 0 0 0 1 -1\n";
    char line[160];
    constexpr double kTurn = 6.283185307179586;
    for (int n = 2; n <= 1001; n++) {
        const double a = kTurn * (n - 2) / 1000;
        std::snprintf(line, sizeof line, "%d 3 %.3f %.3f %.3f 1 %d\n", n, 100 * std::cos(a), 100 * std::sin(a),
                      5 * std::sin(7 * a), n == 1001 ? 2 : n + 1);
        s += line;
    }
    s += "1002 3 50 -20 4 1 500\n1003 3 -3 -3 -3 1 1\n";
    return s;
}

std::string binary_garbage()
{
    std::mt19937 gen(20240607u);
    std::string s(4096, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

struct HostileInput {
    const char* name;
    enum Kind { File, Directory, Missing } kind = File;
    std::string bytes;
    bool cycle = false; // twigtrim must warn that a climb was cut
};

std::vector<HostileInput> hostile_inputs()
{
    using namespace std::string_literals;
    std::vector<HostileInput> v;
    v.push_back({"empty file", HostileInput::File, ""});
    v.push_back({"comments only", HostileInput::File, "#name only comments\n#comment none\n# 1 1 0 0 0 1 -1\n\n   \n"});
    v.push_back({"binary garbage", HostileInput::File, binary_garbage()});
    v.push_back({"NUL bytes", HostileInput::File,
                 "1 1 0 0 0 1 -1\n2 1 1\0 9 9 1 1\n\0\0\0\n3 1 2 1 0 1 2\n\0 4 1 3 1 0 1 3\n4 1 3 2 1 1 3\n"
                 "5 1 4 0 3 1 4\n6 1 1 5 2 1 5\n"s});
    // Read in pieces of 999 bytes, each a node numbered 0 at the origin whose
    // parent (0) is the last of them: a cycle, and a set of coincident points.
    v.push_back({"a single line of 900 kB", HostileInput::File,
                 "1 1 0 0 0 1 -1\n" + std::string(900 * 1024, 'x') + "\n", true});
    // Longer than any line is allowed to be: refused.
    v.push_back(
        {"a single line of 10 MB", HostileInput::File, "1 1 0 0 0 1 -1\n" + std::string(10 * 1024 * 1024, 'x') + "\n"});
    v.push_back({"node numbers beyond 32 bits", HostileInput::File,
                 "4294967297 1 0 0 0 1 -1\n4294967298 1 1 0 0 1 4294967297\n99999999999 3 2 1 0 1 4294967298\n"
                 "-4294967297 3 0 4 1 1 99999999999\n5 3 3 3 3 1 -99999999999\n6 3 1 7 2 1 5\n"});
    v.push_back({"a node that is its own parent", HostileInput::File,
                 "1 1 0 0 0 1 -1\n2 1 10 0 0 1 2\n3 1 20 1 0 1 2\n4 1 30 0 1 1 3\n5 1 1 3 2 1 1\n6 1 2 9 4 1 5\n",
                 true});
    v.push_back({"a cycle of two", HostileInput::File,
                 "1 1 0 0 0 1 -1\n2 1 10 0 0 1 3\n3 1 20 2 0 1 2\n4 1 30 0 1 1 3\n5 1 1 3 2 1 4\n6 1 2 9 4 1 1\n",
                 true});
    v.push_back({"a cycle of 1,000", HostileInput::File, ring_of_1000(), true});
    v.push_back({"every node at one position", HostileInput::File, chain_of(12, 3.5, -2, 7)});
    v.push_back({"NaN coordinates", HostileInput::File,
                 spread_chain(8) + "9 2 nan 1 1 1 8\n10 2 1 -nan 1 1 9\n11 2 1 1 NaN 1 10\n"});
    // Beyond the float range, as Qt 4 read them: these become 0.
    v.push_back({"infinite coordinates", HostileInput::File,
                 spread_chain(8) + "9 2 inf 1 1 1 8\n10 2 1 -inf 1 1 9\n11 2 1 1 1e39 1 10\n"});
    v.push_back({"one node", HostileInput::File, "1 1 5 5 5 1 -1\n"});
    v.push_back({"four nodes", HostileInput::File, spread_chain(4)});
    v.push_back({"five nodes", HostileInput::File, spread_chain(5)});
    v.push_back({"duplicate numbers", HostileInput::File,
                 "1 1 0 0 0 1 -1\n2 3 5 0 0 1 1\n2 3 0 5 0 1 1\n3 3 5 5 0 1 2\n3 3 9 1 2 1 2\n4 3 1 1 8 1 3\n"});
    v.push_back({"a directory", HostileInput::Directory, ""});
    v.push_back({"a missing file", HostileInput::Missing, ""});
    return v;
}

// Writes the input (or makes the directory) and returns its path.
std::string place(const TempDir& dir, const HostileInput& in)
{
    const std::string path = dir.file("hostile.swc");
    if (in.kind == HostileInput::File) testkit::write_file(path, in.bytes);
    if (in.kind == HostileInput::Directory) mkdir(path.c_str(), 0755);
    return path;
}

// What the pruning and pre-processing commands must have written: the same
// stages run in this process, and the result in the writer's format.
std::string expected_export(const QList<morph::NeuronSWC>& nodes, const TempDir& dir)
{
    const std::string path = dir.file("expected.swc");
    EXPECT_TRUE(morph::write_nodes_swc(nodes, path.c_str()));
    return testkit::read_file(path);
}

bool has_nan_position(const morph::NeuronTree& t)
{
    for (const morph::NeuronSWC& s : t.nodes)
        if (std::isnan(s.x) || std::isnan(s.y) || std::isnan(s.z)) return true;
    return false;
}

// A tree without nodes is refused with status 2, and nothing is written.
// Returns: true when the tree was empty (and the run checked)
bool expect_refused_as_empty(const ProcessResult& r, const morph::NeuronTree& tree, const std::string& input,
                             const std::string& output)
{
    if (!tree.nodes.isEmpty()) return false;
    expect_clean_exit(r, 2);
    EXPECT_TRUE(ends_with(r.err, "ERROR: " + input + ": no node could be read; nothing is written.\n")) << r.err;
    EXPECT_FALSE(testkit::file_exists(output));
    return true;
}

// A tree the stages cannot write soundly (a node its own parent, every root
// lost) is refused with status 2, and nothing is written.
// Returns: true when the tree was refused (and the run checked)
bool expect_refused_as_unwritable(const ProcessResult& r, const std::string& fault, const std::string& input,
                                  const std::string& output)
{
    if (fault.empty()) return false;
    expect_clean_exit(r, 2);
    EXPECT_TRUE(ends_with(r.err, "ERROR: " + input + ": " + fault + "; nothing is written.\n")) << r.err;
    EXPECT_FALSE(testkit::file_exists(output));
    return true;
}

// ------------------------------------------------------------ twigtrim, arbornorm

TEST(HostileInput, Twigtrim)
{
    for (const HostileInput& in : hostile_inputs()) {
        SCOPED_TRACE(in.name);
        TempDir dir;
        const std::string input = place(dir, in);
        const std::string output = dir.file("out.swc");
        const ProcessResult r = run(TWIGTRIM_EXE, {"-i", input, "-o", output});
        EXPECT_TRUE(in.kind == HostileInput::File || contains(r.out, "open file [" + input + "] failed!\n")) << r.out;
        const morph::NeuronTree tree = morph::read_swc_file(QString::fromStdString(input));
        if (expect_refused_as_empty(r, tree, input, output)) continue;
        EXPECT_TRUE(!in.cycle || contains(r.err, "WARNING: calculate_diameter(): the parent links form a cycle"))
            << r.err.substr(0, 2000);
        morph::NeuronTree pruned;
        morph::prune_branch(tree, pruned);
        if (expect_refused_as_unwritable(r, morph::written_tree_fault(tree.nodes, pruned.nodes, morph::Numbering::kept),
                                         input, output))
            continue;
        expect_clean_exit(r);
        EXPECT_TRUE(ends_with(r.out, "\t " + output + " has been generated successfully.\n")) << r.out;
        EXPECT_EQ(testkit::read_file(output), expected_export(pruned.nodes, dir));
    }
}

TEST(HostileInput, Arbornorm)
{
    constexpr double kStep = 2.0;
    for (const HostileInput& in : hostile_inputs()) {
        SCOPED_TRACE(in.name);
        TempDir dir;
        const std::string input = place(dir, in);
        const std::string output = dir.file("out.swc");
        const ProcessResult r = run(ARBORNORM_EXE, {"-i", input, "-o", output});
        EXPECT_TRUE(in.kind == HostileInput::File || contains(r.out, "open file [" + input + "] failed!\n")) << r.out;
        const morph::NeuronTree tree = morph::read_swc_file(QString::fromStdString(input));
        if (expect_refused_as_empty(r, tree, input, output)) continue;
        if (has_nan_position(tree)) {
            expect_clean_exit(r, 2);
            EXPECT_TRUE(
                ends_with(r.err, "ERROR: " + input + ": a node position is NaN or infinite; nothing is written.\n"))
                << r.err;
            EXPECT_FALSE(testkit::file_exists(output));
            continue;
        }
        morph::NeuronTree pruned;
        morph::prune_branch(tree, pruned);
        const morph::NeuronTree aligned = morph::orient_tree(morph::resample(pruned, kStep));
        if (expect_refused_as_unwritable(
                r, morph::written_tree_fault(tree.nodes, aligned.nodes, morph::Numbering::renumbered), input, output))
            continue;
        expect_clean_exit(r);
        EXPECT_TRUE(contains(r.out, "PCA done\n")) << r.out;
        EXPECT_TRUE(ends_with(r.out, "\t " + output + " has been generated successfully.\n")) << r.out;

        EXPECT_EQ(testkit::read_file(output), expected_export(aligned.nodes, dir));
        EXPECT_EQ(testkit::read_file(output).compare(0, sizeof kHeader - 1, kHeader), 0);
    }
}

// ------------------------------------------------------------ treepair

enum class MatchOutcome { TooFew, Degenerate, Either };

// What the engine must do with a tree read from the file: refuse 4 or fewer
// nodes, refuse nodes that all coincide or hold NaN, else match or fail.
MatchOutcome outcome_for(const std::string& path)
{
    const morph::NeuronTree t = morph::read_swc_file(QString::fromStdString(path));
    if (t.nodes.size() < 5) return MatchOutcome::TooFew;
    bool coincide = true, nan = false;
    for (const morph::NeuronSWC& s : t.nodes) {
        coincide = coincide && s.x == t.nodes[0].x && s.y == t.nodes[0].y && s.z == t.nodes[0].z;
        nan = nan || std::isnan(s.x) || std::isnan(s.y) || std::isnan(s.z);
    }
    return coincide || nan ? MatchOutcome::Degenerate : MatchOutcome::Either;
}

// The written file: the second tree's nodes, numbers, types, radii and
// parents, in order, at finite positions.
void expect_complete_registration(const std::string& output, const std::string& second)
{
    const morph::NeuronTree moved = morph::read_swc_file(QString::fromStdString(output));
    const morph::NeuronTree original = morph::read_swc_file(QString::fromStdString(second));
    ASSERT_EQ(moved.nodes.size(), original.nodes.size());
    for (qsizetype i = 0; i < moved.nodes.size(); i++) {
        const morph::NeuronSWC& a = moved.nodes[i];
        const morph::NeuronSWC& b = original.nodes[i];
        EXPECT_EQ(a.n, b.n);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.parent, b.parent);
        EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) << "node " << i;
    }
    const std::string text = testkit::read_file(output);
    EXPECT_FALSE(contains(text, "nan") || contains(text, "inf")) << text.substr(0, 2000);
}

TEST(HostileInput, TreepairEitherSide)
{
    int registered = 0, refused_degenerate = 0;
    for (const HostileInput& in : hostile_inputs()) {
        for (const bool hostile_first : {false, true}) {
            SCOPED_TRACE(std::string(in.name) + (hostile_first ? " as -t" : " as -s"));
            TempDir dir;
            const std::string hostile = place(dir, in);
            const std::string partner = dir.file("partner.swc");
            testkit::write_file(partner, partner_tree());
            const std::string first = hostile_first ? hostile : partner;
            const std::string second = hostile_first ? partner : hostile;
            const std::string output = dir.file("out.swc");
            const ProcessResult r = run(TREEPAIR_EXE, {"-t", first, "-s", second, "-o", output});
            EXPECT_TRUE(in.kind == HostileInput::File || contains(r.out, "open file [" + hostile + "] failed!\n"))
                << r.out;
            if (expect_refused_as_empty(r, morph::read_swc_file(QString::fromStdString(hostile)), hostile, output))
                continue;

            const MatchOutcome expected = outcome_for(hostile);
            expect_clean_exit(r, ends_with(r.err, kFailedMatch) ? 2 : 0);
            if (expected == MatchOutcome::TooFew) {
                EXPECT_TRUE(ends_with(r.err, std::string(kTooFew) + kFailedMatch)) << r.err;
            } else if (expected == MatchOutcome::Degenerate) {
                const std::string which = hostile_first ? "point set A" : "point set B";
                if (contains(r.err, "coincide")) {
                    const std::string line =
                        "ERROR: all points of " + which + " coincide: there is no shape to match! \n";
                    EXPECT_TRUE(ends_with(r.err, line + kFailedMatch)) << r.err;
                } else {
                    // The reason names the coordinate and the bound it passed.
                    EXPECT_TRUE(contains(r.err, "ERROR: " + which + " cannot be normalized: ")) << r.err;
                    EXPECT_TRUE(ends_with(r.err, ")! \n" + std::string(kFailedMatch))) << r.err;
                }
                EXPECT_FALSE(contains(r.out, "normalize two input point clouds")) << "refused before the costly steps";
                refused_degenerate++;
            }
            if (ends_with(r.err, kFailedMatch)) {
                EXPECT_FALSE(testkit::file_exists(output)) << "a failed match writes nothing";
            } else {
                EXPECT_NE(expected, MatchOutcome::TooFew);
                EXPECT_NE(expected, MatchOutcome::Degenerate);
                EXPECT_TRUE(contains(r.out, "done with saving file: " + output + "\n")) << r.out;
                expect_complete_registration(output, second);
                registered++;
            }
        }
    }
    // The table reaches both ends: some inputs are refused as degenerate,
    // others are matched and written.
    EXPECT_GT(registered, 0);
    EXPECT_GT(refused_degenerate, 0);
}

// ------------------------------------------------------------ outputs that cannot be written

TEST(HostileInput, UnwritableOutputs)
{
    TempDir dir;
    const std::string input = dir.file("tree.swc");
    testkit::write_file(input, partner_tree());
    const std::string partner = dir.file("partner.swc");
    testkit::write_file(partner, partner_tree());
    const std::string folder = dir.file("a_folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string path;
        bool opens; // the file opens, and writing it fails
    } outputs[] = {
        {"in a missing folder", dir.file("no_such_folder/out.swc"), false},
        {"a directory", folder, false},
        {"a full device", "/dev/full", true},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        for (const char* exe : {TWIGTRIM_EXE, ARBORNORM_EXE}) {
            SCOPED_TRACE(exe);
            const ProcessResult r = run(exe, {"-i", input, "-o", o.path});
            expect_clean_exit(r, 3);
            EXPECT_TRUE(
                contains(r.err, "ERROR: " + o.path +
                                    (o.opens ? ": failed to write file!\n" : ": failed to open file to write!\n")))
                << r.err;
            EXPECT_FALSE(contains(r.out, "has been generated successfully")) << r.out;
        }
        const ProcessResult r = run(TREEPAIR_EXE, {"-t", partner, "-s", input, "-o", o.path});
        expect_clean_exit(r, 3);
        EXPECT_TRUE(contains(r.out, "Could not open the file to save the neuron.\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "done with saving file")) << r.out;
    }
    EXPECT_FALSE(testkit::file_exists(dir.file("no_such_folder")));
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "the directory must stay empty";
}

// ------------------------------------------------------------ memory exhaustion

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The program under an address-space limit (in KiB), through the shell's ulimit.
ProcessResult run_limited(const char* exe, long limit_kib, const std::string& args)
{
    const std::string script = "ulimit -v " + std::to_string(limit_kib) + " && exec '" + exe + "' " + args;
    return testkit::run_program("/bin/sh", {"-c", script}, kTimeLimit, "", kSeed);
}

// A tree too large for the memory a run may have must end in a message and
// status 2, not in an exception that escapes main (an abort): the reader
// stops at the memory budget.
TEST(HostileInput, MemoryExhaustionEndsWithStatusTwo)
{
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit allows";
    // Room to start and to read a small tree is found by trying; the large
    // tree needs far more than this margin on top of it.
    constexpr long kStepKiB = 16 * 1024;
    constexpr long kMaxStartKiB = 1024 * 1024;
    constexpr long kMarginKiB = 16 * 1024;
    constexpr int kLargeTreeNodes = 300000;
    TempDir dir;
    const std::string small = dir.file("small.swc");
    testkit::write_file(small, partner_tree());
    std::string big = "1 1 0 0 0 1 -1\n";
    char line[96];
    for (int n = 2; n <= kLargeTreeNodes; n++) {
        std::snprintf(line, sizeof line, "%d 3 %d %d %d 1 %d\n", n, n % 1000, n % 777, n % 13, n - 1);
        big += line;
    }
    const std::string large = dir.file("large.swc");
    testkit::write_file(large, big);

    const std::string refused = "ERROR: " + large + ": no node could be read; nothing is written.\n";
    const struct {
        const char* exe;
        std::string small_args, large_args;
    } programs[] = {
        {TWIGTRIM_EXE, "-i '" + small + "' -o /dev/null", "-i '" + large + "' -o /dev/null"},
        {ARBORNORM_EXE, "-i '" + small + "' -o /dev/null", "-i '" + large + "' -o /dev/null"},
        {TREEPAIR_EXE, "-t '" + small + "' -s '" + small + "' -o /dev/null",
         "-t '" + large + "' -s '" + small + "' -o /dev/null"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.exe);
        long start = kStepKiB;
        while (start <= kMaxStartKiB && run_limited(p.exe, start, p.small_args).exit_status != 0) start += kStepKiB;
        ASSERT_LE(start, kMaxStartKiB) << "does not run on a small tree under any limit tried";
        const ProcessResult r = run_limited(p.exe, start + kMarginKiB, p.large_args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.exit_status, 2) << r.err.substr(0, 2000);
        // The refusal names the limit that set the budget and how to lift it.
        EXPECT_NE(r.err.find("records, more than the memory budget holds: half of the "), std::string::npos)
            << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(" MB left under the address-space limit (raise it with ulimit -v); nothing is read.\n"),
                  std::string::npos)
            << r.err.substr(0, 2000);
        EXPECT_TRUE(ends_with(r.err, refused)) << r.err.substr(0, 2000);
    }
}

} // namespace

namespace
{

// Inputs that never end, under an address-space limit of 2 GiB (so that the
// peak stays below it whatever the machine): a line that never ends is
// refused at the line cap, endless node lines at the memory budget; every
// program ends with status 2, naming the line.
TEST(HostileInput, EndlessInputEndsWithStatusTwo)
{
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit allows";
    constexpr long kLimitKiB = 2L * 1024 * 1024;
    TempDir dir;
    for (const char* ext : {".swc", ".apo", ".marker"})
        ASSERT_EQ(symlink("/dev/zero", dir.file(std::string("zero") + ext).c_str()), 0);
    testkit::write_file(dir.file("small.swc"), partner_tree());
    testkit::write_file(dir.file("M.txt"), "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
    const std::string zero = dir.file("zero.swc");
    const std::string no_end = "line 1 is longer than 1048576 bytes, which no line of these files comes near";
    const std::string no_record = "no record could be read; nothing is written.\n";
    const std::string budget = "records, more than the memory budget holds: ";
    const std::string endless_nodes = "yes '1 1 0 0 0 1 -1' | ";
    const struct {
        const char* what;
        std::string command;
        std::string said; // on standard error, or on standard output for swccheck
    } cases[] = {
        {"twigtrim", std::string("'") + TWIGTRIM_EXE + "' -i " + zero + " -o out.swc", no_end},
        {"arbornorm", std::string("'") + ARBORNORM_EXE + "' -i " + zero + " -o out.swc", no_end},
        {"treepair", std::string("'") + TREEPAIR_EXE + "' -t small.swc -s " + zero + " -o out.swc", no_end},
        {"treexform swc", std::string("'") + TREEXFORM_EXE + "' -m M.txt -i " + zero + " -o out.swc", no_end},
        // A device is at its end for these readers before their first line.
        {"treexform apo", std::string("'") + TREEXFORM_EXE + "' -m M.txt -i zero.apo -o out.apo", no_record},
        {"treexform marker", std::string("'") + TREEXFORM_EXE + "' -m M.txt -i zero.marker -o out.marker", no_record},
        {"treeview", std::string("'") + TREEVIEW_EXE + "' " + zero + " -o out.png", no_end},
        {"swccheck", std::string("'") + SWCCHECK_EXE + "' " + zero, "1048576 bytes"},
        {"twigtrim, endless nodes", endless_nodes + "'" + TWIGTRIM_EXE + "' -i /dev/stdin -o out.swc", budget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = "ulimit -v " + std::to_string(kLimitKiB) + " && " + c.command;
        const ProcessResult r = testkit::run_program("/bin/sh", {"-c", script}, kTimeLimit, dir.path(), kSeed);
        expect_clean_exit(r, 2);
        EXPECT_TRUE(contains(std::string(c.what) == "swccheck" ? r.out : r.err, c.said)) << r.out << r.err;
        EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    }
}

} // namespace
