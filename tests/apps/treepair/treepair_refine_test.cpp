// treepair -r as a process: option parsing, an unchanged default run, and the
// accuracy and never-worse rule of the trimmed ICP refinement.
#include "tests/apps/treepair/swc_nodes.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using swc_nodes::kHelp;
using swc_nodes::Node;
using swc_nodes::parse_nodes;
using swc_nodes::read_nodes;
using testkit::ProcessResult;

void write_nodes(const std::string& path, const std::vector<Node>& nodes)
{
    swc_nodes::write_nodes(path, nodes, 6);
}

const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};
constexpr double kTimeLimit = 600.0;

ProcessResult treepair(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return testkit::run_program(TREEPAIR_EXE, args, kTimeLimit, cwd, kSeed);
}

const char kRefineHead[] = "(6). refine ";
const char kKeepLine[] = "\tthe refinement does not lower the cost: keep the starting transform\n";
const char kSavedLine[] = "done with saving file: ";

// ------------------------------------------------------------ fixtures

// Every step-th node of a real neuron (and its root), each hung on its
// nearest kept ancestor.
std::vector<Node> real_subsample(const std::string& file, size_t step)
{
    const std::vector<Node> all = read_nodes(testkit::real_data_dir() + "/" + file);
    std::map<int, size_t> at;
    for (size_t i = 0; i < all.size(); i++) at[all[i].n] = i;
    const auto kept = [&](int n) {
        const auto it = at.find(n);
        return it != at.end() && (it->second % step == 0 || all[it->second].parent == -1);
    };
    std::vector<Node> out;
    for (size_t i = 0; i < all.size(); i++) {
        if (!kept(all[i].n)) continue;
        Node d = all[i];
        for (size_t guard = 0; d.parent != -1 && !kept(d.parent) && guard < all.size(); guard++)
            d.parent = at.count(d.parent) != 0 ? all[at[d.parent]].parent : -1;
        out.push_back(d);
    }
    return out;
}

// A general affine map: a rotation of 150 degrees about a skew axis, unequal
// scales, a shear and a translation of the tree's own size.
std::vector<Node> moved(std::vector<Node> nodes)
{
    const double ax[3] = {0.48, -0.6, 0.64}; // unit axis
    const double a = 150 * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double rotation[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) rotation[i][j] = (i == j ? c : 0) + (1 - c) * ax[i] * ax[j];
    rotation[0][1] -= s * ax[2], rotation[1][0] += s * ax[2];
    rotation[0][2] += s * ax[1], rotation[2][0] -= s * ax[1];
    rotation[1][2] -= s * ax[0], rotation[2][1] += s * ax[0];
    const double scale[3] = {1.12, 0.9, 1.05}, shear = 0.08, shift[3] = {-640, 310, 870};
    for (Node& d : nodes) {
        const double p[3] = {scale[0] * (d.x + shear * d.y), scale[1] * d.y, scale[2] * d.z};
        double q[3];
        for (int i = 0; i < 3; i++)
            q[i] = rotation[i][0] * p[0] + rotation[i][1] * p[1] + rotation[i][2] * p[2] + shift[i];
        d.x = q[0], d.y = q[1], d.z = q[2];
    }
    return nodes;
}

// Distances of the result's nodes to the truth's, matched by node number.
std::vector<double> errors(const std::vector<Node>& truth, const std::vector<Node>& result)
{
    std::map<int, const Node*> by_n;
    for (const Node& d : result) by_n[d.n] = &d;
    std::vector<double> e;
    for (const Node& t : truth) {
        const auto it = by_n.find(t.n);
        if (it == by_n.end()) {
            ADD_FAILURE() << "node " << t.n << " missing from the result";
            continue;
        }
        const Node& o = *it->second;
        e.push_back(std::sqrt((o.x - t.x) * (o.x - t.x) + (o.y - t.y) * (o.y - t.y) + (o.z - t.z) * (o.z - t.z)));
    }
    return e;
}

double rms(const std::vector<double>& e)
{
    double s = 0;
    for (double v : e) s += v * v;
    return e.empty() ? NAN : std::sqrt(s / static_cast<double>(e.size()));
}

// Solves the 4 x 4 system a x = b by Gauss-Jordan with partial pivoting.
void solve4(double a[4][4], double b[4])
{
    for (int k = 0; k < 4; k++) {
        int p = k;
        for (int i = k + 1; i < 4; i++)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        for (int j = 0; j < 4; j++) std::swap(a[k][j], a[p][j]);
        std::swap(b[k], b[p]);
        for (int i = 0; i < 4; i++) {
            if (i == k) continue;
            const double f = a[i][k] / a[k][k];
            for (int j = 0; j < 4; j++) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    for (int k = 0; k < 4; k++) b[k] /= a[k][k];
}

// The jitter floor: the RMS error of the best affine map from the moving
// nodes to their true places (least squares over the true pairs), which no
// registration can beat.
double jitter_floor(const std::vector<Node>& moving, const std::vector<Node>& truth)
{
    std::map<int, const Node*> by_n;
    for (const Node& d : truth) by_n[d.n] = &d;
    double ata[4][4] = {}, atb[3][4] = {};
    for (const Node& m : moving) {
        const Node& t = *by_n.at(m.n);
        const double u[4] = {m.x, m.y, m.z, 1}, v[3] = {t.x, t.y, t.z};
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) ata[i][j] += u[i] * u[j];
            for (int k = 0; k < 3; k++) atb[k][i] += u[i] * v[k];
        }
    }
    double coef[3][4];
    for (int k = 0; k < 3; k++) {
        double a[4][4];
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) a[i][j] = ata[i][j];
        for (int i = 0; i < 4; i++) coef[k][i] = atb[k][i];
        solve4(a, coef[k]);
    }
    std::vector<Node> fitted = moving;
    for (Node& d : fitted) {
        const double u[4] = {d.x, d.y, d.z, 1};
        double q[3];
        for (int k = 0; k < 3; k++)
            q[k] = coef[k][0] * u[0] + coef[k][1] * u[1] + coef[k][2] * u[2] + coef[k][3] * u[3];
        d.x = q[0], d.y = q[1], d.z = q[2];
    }
    return rms(errors(truth, fitted));
}

// The standard output of a -r run without its refinement block: the block
// starts with the step line and ends with the line before the writer's.
std::string without_refine_block(const std::string& out)
{
    const size_t head = out.find(kRefineHead);
    const size_t saved = out.find(kSavedLine, head == std::string::npos ? 0 : head);
    if (head == std::string::npos || saved == std::string::npos) return out;
    return out.substr(0, head) + out.substr(saved);
}

// The refinement as the library prints it: for each rung tried a block of
// the step line, round lines numbered from 0 with, between them, the lines
// of the schedule's steps (">>") and of stops, and the keep or refined line;
// after a hypothesis's rungs a line that weighs it, and a line for the
// global starts when they were tried, and one for the assigned pairs of
// small trees.
void expect_refine_block(const std::string& out)
{
    const size_t head = out.find(kRefineHead);
    ASSERT_NE(head, std::string::npos) << out;
    const size_t saved = out.find(kSavedLine, head);
    ASSERT_NE(saved, std::string::npos);
    std::istringstream in(out.substr(head, saved - head));
    std::string line;
    int round = -1, n_blocks = 0, n_hypotheses = 0;
    bool block_closed = true;
    while (std::getline(in, line)) {
        int r = -1, kept = 0;
        double mean = 0;
        if (line.rfind(kRefineHead, 0) == 0) {
            EXPECT_TRUE(block_closed) << line;
            EXPECT_NE(line.find(" transform (trimmed ICP) "), std::string::npos) << line;
            n_blocks++;
            round = 0;
            block_closed = false;
        } else if (sscanf(line.c_str(), "\t(%d). pairs kept=%d, trimmed mean distance=%lf", &r, &kept, &mean) == 3) {
            EXPECT_FALSE(block_closed) << line;
            EXPECT_EQ(r, round++);
            EXPECT_GT(kept, 0);
        } else if (line.rfind("\tstop: ", 0) == 0 || (!block_closed && line.rfind("\t>>", 0) == 0)) {
            EXPECT_FALSE(block_closed) << line;
        } else if (line + "\n" == kKeepLine || line.rfind("\tkeep the refined transform: cost ", 0) == 0) {
            EXPECT_FALSE(block_closed) << line;
            block_closed = true;
        } else if (line.rfind("\t>>hypothesis ", 0) == 0) {
            EXPECT_TRUE(block_closed) << line;
            n_hypotheses++;
        } else {
            EXPECT_TRUE(line.rfind("\t>>global starts: ", 0) == 0 || line.rfind("\t>>assigned pairs: ", 0) == 0 ||
                        line.rfind("\t>>input placement: ", 0) == 0 || line.rfind("\t>>ambiguous: ", 0) == 0 ||
                        line.rfind("\t>>the winner lay farther ", 0) == 0)
                << line;
        }
    }
    EXPECT_TRUE(block_closed);
    EXPECT_GE(n_blocks, 1);
    EXPECT_GE(n_hypotheses, 1);
}

// ------------------------------------------------------- option parsing

TEST(TreepairRefine, OptionIsParsedAmongTheOthers)
{
    const testkit::TempDir dir;
    const std::string out = dir.file("out.swc");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"-r", "-h"}, 0, kHelp, ""},
        {{"-rh"}, 0, kHelp, ""},
        {{"-h", "-r"}, 0, kHelp, ""},
        // -r takes no argument: the next word is read on its own.
        {{"-r", "-x"}, 1, "", "Unknown option `-x' or incomplete argument lists.\n"},
        {{"-r5"}, 1, "", "Unknown option `-5' or incomplete argument lists.\n"},
        {{"-x", "-r"}, 1, "", "Unknown option `-x' or incomplete argument lists.\n"},
        // As the argument of -t or -o it is refused like any word that looks
        // like an option.
        {{"-t", "-r", "-s", "b.swc"}, 1, "", "Found illegal or NULL parameter for the option -t.\n"},
        {{"-t", "a.swc", "-o", "-r"}, 1, "", "Found illegal or NULL parameter for the option -o.\n"},
        // A valid option, so the later checks are reached.
        {{"-r"}, 1, "", "ERROR: no output file given; use -o <swc_invp>.\n"},
        {{"-t", "a.swc", "-r", "-s", "b.SWC", "-o", out},
         2,
         "ERROR: at least one swc file is invalid.\n",
         "ERROR: b.SWC: a tree's name must end in .swc (in lower case).\n"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const ProcessResult r = treepair(c.args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(testkit::file_exists(out));
    }
}

// ------------------------------------------------------- registrations

// A thinned real neuron (270 nodes) moved by a random affine map with
// Gaussian jitter of 0.05 mean edge lengths and 30 % of its nodes dropped
// (189 left), with the true places of the moving nodes; and the output and
// standard output of a seeded run of treepair without -r, recorded before
// the option existed (run inside the folder, with these names).
struct StoredCase {
    std::string fixed, moving, truth, out, stdout_text;
};

StoredCase stored_case()
{
    const std::string d = testkit::test_data_dir() + "/treepair/";
    return {testkit::read_file(d + "refine_case_fixed.swc"), testkit::read_file(d + "refine_case_moving.swc"),
            testkit::read_file(d + "refine_case_truth.swc"), testkit::read_file(d + "refine_case_seed1_out.swc"),
            testkit::read_file(d + "refine_case_seed1_stdout.txt")};
}

// The floor and the registration targets of the refinement.
constexpr double kFloorFactor = 1.2;

TEST(TreepairRefine, WithoutTheOptionNothingChangesAndWithItThirtyPercentDroppedReachesTheFloor)
{
    const StoredCase c = stored_case();
    ASSERT_FALSE(c.stdout_text.empty());
    const testkit::TempDir dir;
    testkit::write_file(dir.file("fixed.swc"), c.fixed);
    testkit::write_file(dir.file("moving.swc"), c.moving);

    const ProcessResult plain = treepair({"-t", "fixed.swc", "-s", "moving.swc", "-o", "out.swc"}, dir.path());
    ASSERT_TRUE(plain.exited);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.out, c.stdout_text);
    const std::string out_plain = testkit::read_file(dir.file("out.swc"));
    EXPECT_EQ(out_plain, c.out);

    // -r anywhere on the line: the same run, and up to the refinement the
    // same standard output.
    const std::vector<std::vector<std::string>> placements = {
        {"-r", "-t", "fixed.swc", "-s", "moving.swc", "-o", "out.swc"},
        {"-t", "fixed.swc", "-r", "-s", "moving.swc", "-o", "out.swc"},
        {"-N", "5", "-t", "fixed.swc", "-s", "moving.swc", "-o", "out.swc", "-r", "-n", "x"},
    };
    std::string out_refined;
    for (size_t k = 0; k < placements.size(); k++) {
        SCOPED_TRACE(k);
        testkit::write_file(dir.file("out.swc"), "");
        const ProcessResult r = treepair(placements[k], dir.path());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        expect_refine_block(r.out);
        EXPECT_EQ(without_refine_block(r.out), c.stdout_text);
        const std::string o = testkit::read_file(dir.file("out.swc"));
        if (k == 0) {
            out_refined = o;
        } else {
            EXPECT_EQ(o, out_refined);
        }
    }

    // The output keeps the moving tree's nodes, only x, y, z change.
    const std::vector<Node> moving = parse_nodes(c.moving), truth = parse_nodes(c.truth);
    const std::vector<Node> refined = parse_nodes(out_refined);
    ASSERT_EQ(refined.size(), moving.size());
    for (size_t i = 0; i < refined.size(); i++) {
        EXPECT_EQ(refined[i].n, moving[i].n);
        EXPECT_EQ(refined[i].type, moving[i].type);
        EXPECT_EQ(refined[i].parent, moving[i].parent);
        EXPECT_NEAR(refined[i].r, moving[i].r, 1e-3);
    }
    const double floor = jitter_floor(moving, truth);
    const double e_plain = rms(errors(truth, parse_nodes(out_plain)));
    const double e_refined = rms(errors(truth, refined));
    EXPECT_LE(e_refined, kFloorFactor * floor) << "floor " << floor;
    // RANSAC alone is far from the floor here, so the refinement is what
    // brings it there.
    EXPECT_GT(e_plain, 5 * floor);
}

// A noiseless moved copy comes back up to the writer's three decimals.
TEST(TreepairRefine, NoiselessMovedCopyIsRecoveredToRounding)
{
    // Half a unit in the third decimal on each axis, and the single-precision
    // narrowing of coordinates below 1000.
    const double kRounding = std::sqrt(3.0) * (5e-4 + 6.2e-5);
    const testkit::TempDir dir;
    const std::vector<Node> fixed = real_subsample("neocortex_rat_c010398b.swc", 6);
    ASSERT_GT(fixed.size(), 200u);
    ASSERT_LT(fixed.size(), 300u);
    write_nodes(dir.file("fixed.swc"), fixed);
    write_nodes(dir.file("moving.swc"), moved(fixed));
    const ProcessResult r =
        treepair({"-t", dir.file("fixed.swc"), "-s", dir.file("moving.swc"), "-o", dir.file("out.swc"), "-r"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    expect_refine_block(r.out);
    const std::vector<double> e = errors(fixed, read_nodes(dir.file("out.swc")));
    ASSERT_EQ(e.size(), fixed.size());
    for (size_t i = 0; i < e.size(); i++) EXPECT_LE(e[i], kRounding) << "node " << fixed[i].n;
}

// The refinement never makes a result worse: its output is byte for byte
// the run without -r, or no farther from the truth.
TEST(TreepairRefine, NeverWorseThanWithout)
{
    const StoredCase stored = stored_case();
    const std::vector<Node> tree = real_subsample("pyramidal_rat_ca1_a.swc", 12);
    std::vector<Node> flat = tree;
    for (Node& d : flat) d.z = 0;
    const struct {
        const char* name;
        std::vector<Node> fixed, moving, truth;
    } cases[] = {
        // RANSAC's near-identity leaves rounding-level distances only.
        {"identical trees", tree, tree, tree},
        // The refit of a flat tree is singular.
        {"identical flat trees", flat, flat, flat},
        {"30 % dropped", parse_nodes(stored.fixed), parse_nodes(stored.moving), parse_nodes(stored.truth)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempDir dir;
        write_nodes(dir.file("fixed.swc"), c.fixed);
        write_nodes(dir.file("moving.swc"), c.moving);
        const ProcessResult plain = treepair({"-t", "fixed.swc", "-s", "moving.swc", "-o", "out.swc"}, dir.path());
        const std::string out_plain = testkit::read_file(dir.file("out.swc"));
        testkit::write_file(dir.file("out.swc"), "");
        const ProcessResult refined =
            treepair({"-r", "-t", "fixed.swc", "-s", "moving.swc", "-o", "out.swc"}, dir.path());
        const std::string out_refined = testkit::read_file(dir.file("out.swc"));
        ASSERT_TRUE(plain.exited && refined.exited);
        EXPECT_EQ(plain.exit_status, 0);
        EXPECT_EQ(refined.exit_status, 0);
        ASSERT_FALSE(out_plain.empty()) << plain.err;
        expect_refine_block(refined.out);
        EXPECT_EQ(without_refine_block(refined.out), plain.out);
        // The search weighs RANSAC's own transform too, so that it can only
        // place the tree closer.
        if (out_refined != out_plain) {
            EXPECT_LE(rms(errors(c.truth, parse_nodes(out_refined))), rms(errors(c.truth, parse_nodes(out_plain))));
        }
    }
}

} // namespace
