// treepair --model and --mirror as a process: option errors, affine by name
// as the default, and rigid, similarity and mirrored truths recovered with
// matrices exactly of their model.
#include "tests/apps/treepair/swc_nodes.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using swc_nodes::Node;
using swc_nodes::read_nodes;
using testkit::ProcessResult;

// Handed to every run in this file. The byte comparison of two runs in AffineByNameIsTheDefault
// relies on both starting from the same seed.
const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};
constexpr double kTimeLimit = 600.0;

ProcessResult treepair(const std::vector<std::string>& args)
{
    return testkit::run_program(TREEPAIR_EXE, args, kTimeLimit, "", kSeed);
}

// Every step-th node of a real neuron (and its root), still a tree.
std::vector<Node> real_subsample(const std::string& file, size_t step)
{
    const std::vector<Node> all = read_nodes(testkit::real_data_dir() + "/" + file);
    return fixtures::subtree(all, [step](size_t i) { return i % step == 0; });
}

// scale * R(130 degrees about a skew axis) * (mirror ? diag(-1, 1, 1) : I), then a shift.
struct Truth {
    double linear[3][3];
    double t[3] = {-420, 215, 630};
};

Truth make_truth(double scale, bool mirror)
{
    // The formula below needs length 1: 0.1296 + 0.2304 + 0.64 = 1. Another axis must keep that,
    // or the result is no longer a rotation.
    const double ax[3] = {0.36, 0.48, -0.8}; // unit axis
    const double a = 130 * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double rotation[3][3];
    // Rodrigues' formula in two steps: this loop fills the symmetric part, c * I + (1 - c) * ax *
    // ax^T, and the three lines after it add the antisymmetric part, s times the cross-product
    // matrix of ax.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) rotation[i][j] = (i == j ? c : 0) + (1 - c) * ax[i] * ax[j];
    rotation[0][1] -= s * ax[2], rotation[1][0] += s * ax[2];
    rotation[0][2] += s * ax[1], rotation[2][0] -= s * ax[1];
    rotation[1][2] -= s * ax[0], rotation[2][1] += s * ax[0];
    Truth t;
    // Negating column 0 alone flips x before the rotation acts. The determinant is then scale
    // cubed with a minus sign when mirrored: scale 0.7 with mirror gives -0.343.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t.linear[i][j] = scale * rotation[i][j] * (mirror && j == 0 ? -1 : 1);
    return t;
}

// Works on its own copy of the nodes, so the caller's list stays available as the truth to compare
// with. Only the coordinates change; ids, parents and order are kept.
std::vector<Node> moved(std::vector<Node> nodes, const Truth& tr)
{
    for (Node& d : nodes) {
        // The old position is saved first because each new coordinate depends on all three old
        // ones.
        const double p[3] = {d.x, d.y, d.z};
        double q[3];
        for (int i = 0; i < 3; i++)
            q[i] = tr.linear[i][0] * p[0] + tr.linear[i][1] * p[1] + tr.linear[i][2] * p[2] + tr.t[i];
        d.x = q[0], d.y = q[1], d.z = q[2];
    }
    return nodes;
}

// Pairs nodes by index, not by id, so both lists must be in the same order. A size mismatch is
// recorded as a failure without stopping, and the sum then covers the shorter list.
double rms_to(const std::vector<Node>& truth, const std::vector<Node>& result)
{
    EXPECT_EQ(truth.size(), result.size());
    double s = 0;
    for (size_t i = 0; i < truth.size() && i < result.size(); i++) {
        const double dx = truth[i].x - result[i].x, dy = truth[i].y - result[i].y, dz = truth[i].z - result[i].z;
        s += dx * dx + dy * dy + dz * dz;
    }
    return std::sqrt(s / static_cast<double>(truth.size()));
}

// The 12 numbers of rows 1 to 3 of a transform file; empty when unreadable.
std::vector<double> transform_rows(const std::string& path)
{
    std::istringstream in(testkit::read_file(path));
    std::vector<double> m;
    double v;
    while (m.size() < 12 && in >> v) m.push_back(v);
    return m.size() == 12 ? m : std::vector<double>();
}

class TreepairModel : public ::testing::Test
{
  protected:
    // Runs before each test, which gets a fixture object of its own. nodes_ stays in memory as the
    // unmoved truth that recovered trees are measured against.
    void SetUp() override
    {
        dir_ = temp_.path();
        fixed_ = dir_ + "/fixed.swc";
        nodes_ = real_subsample("pyramidal_rat_ca1_a.swc", 8);
        swc_nodes::write_nodes(fixed_, nodes_, 6);
    }

    const testkit::TempDir temp_;
    std::string dir_, fixed_;
    std::vector<Node> nodes_;
};

TEST_F(TreepairModel, OptionErrorsExitOneBeforeReading)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--model"}, "Unknown option `--model' or incomplete argument lists.\n"},
        {{"--model", "shear"}, "ERROR: unknown model `shear'; use affine, similarity or rigid.\n"},
        {{"--model", "Rigid"}, "ERROR: unknown model `Rigid'; use affine, similarity or rigid.\n"},
        {{"--model="}, "ERROR: unknown model `'; use affine, similarity or rigid.\n"},
    };
    const std::string out = dir_ + "/out.swc";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-t", fixed_, "-s", fixed_, "-o", out};
        // The tested option goes last, after an otherwise complete command line. A bare --model
        // followed by another argument would no longer lack its value, and the first case would
        // expect the wrong message.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = treepair(args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(testkit::file_exists(out));
    }
}

// --model affine is the default: the same file, transform and standard output.
TEST_F(TreepairModel, AffineByNameIsTheDefault)
{
    const std::string moving = dir_ + "/moving.swc";
    swc_nodes::write_nodes(moving, moved(nodes_, make_truth(1.1, false)), 6);
    std::string files[2][2];
    ProcessResult r[2];
    // Both runs use the same paths, so a path printed in their messages cannot make them differ.
    // The second run overwrites the files, which is why each run's contents are read into memory
    // at once.
    for (int k = 0; k < 2; k++) {
        const std::string out = dir_ + "/out.swc", transform = dir_ + "/transform.txt";
        std::vector<std::string> args = {"-t", fixed_, "-s", moving, "-o", out, "--transform", transform};
        // The second run also passes --mirror, so the test requires that it changes nothing for
        // the affine model here.
        if (k == 1) args.insert(args.end(), {"--model", "affine", "--mirror"});
        r[k] = treepair(args);
        ASSERT_EQ(r[k].exit_status, 0);
        files[k][0] = testkit::read_file(out);
        files[k][1] = testkit::read_file(transform);
    }
    EXPECT_EQ(files[0][0], files[1][0]);
    EXPECT_EQ(files[0][1], files[1][1]);
    EXPECT_EQ(r[0].out, r[1].out);
    EXPECT_EQ(r[0].err, r[1].err);
}

// Each truth is recovered by its model; the written matrix is exactly of the
// model, mirrored only when allowed.
TEST_F(TreepairModel, ModelsRecoverTheirTruths)
{
    const struct {
        const char* name;
        double scale;
        bool mirror;
        std::vector<std::string> options;
        int det_sign;
        bool recovers;
    } cases[] = {
        {"rigid", 1.0, false, {"--model", "rigid"}, 1, true},
        {"rigid -r", 1.0, false, {"--model", "rigid", "-r"}, 1, true},
        {"similarity -r", 1.3, false, {"--model", "similarity", "-r"}, 1, true},
        {"mirrored rigid", 1.0, true, {"--model", "rigid", "--mirror", "-r"}, -1, true},
        {"mirrored similarity", 0.7, true, {"--model=similarity", "--mirror"}, -1, true},
        {"mirror not allowed", 1.0, true, {"--model", "rigid"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string moving = dir_ + "/moving.swc", out = dir_ + "/out.swc", transform = dir_ + "/m.txt";
        swc_nodes::write_nodes(moving, moved(nodes_, make_truth(c.scale, c.mirror)), 6);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-t", fixed_, "-s", moving, "-o", out, "--transform", transform});
        const ProcessResult r = treepair(args);
        // A failure here ends the whole test, so the remaining cases are not run.
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const double err = rms_to(nodes_, read_nodes(out));
        // The tree spans several hundred units; float output and rounding
        // of the input leave far less than 0.01.
        if (c.recovers) {
            EXPECT_LT(err, 0.01);
        } else {
            // No proper rotation undoes a reflection, so the trees must stay apart. The run still
            // exits 0, and its matrix must still pass the model checks below.
            EXPECT_GT(err, 1.0);
        }

        const std::vector<double> m = transform_rows(transform);
        ASSERT_EQ(m.size(), 12u);
        // Entries 3, 7 and 11 are the shift and are left out.
        const double linear[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
        const double det = linear[0][0] * (linear[1][1] * linear[2][2] - linear[1][2] * linear[2][1]) -
                           linear[0][1] * (linear[1][0] * linear[2][2] - linear[1][2] * linear[2][0]) +
                           linear[0][2] * (linear[1][0] * linear[2][1] - linear[1][1] * linear[2][0]);
        EXPECT_EQ(det > 0 ? 1 : -1, c.det_sign);
        // For a rotation or reflection times a scale s, the determinant is plus or minus s cubed,
        // so this is s squared. Undoing scale 1.3 gives a determinant near 0.455, s2 near 0.592
        // and a scale near 0.769.
        const double s2 = std::pow(std::fabs(det), 2.0 / 3.0);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                // Entry (i, j) of linear^T * linear, which is s2 times the identity for a scaled
                // rotation or reflection. Shear would show off the diagonal, uneven scaling on it.
                const double g =
                    linear[0][i] * linear[0][j] + linear[1][i] * linear[1][j] + linear[2][i] * linear[2][j];
                EXPECT_NEAR(g / s2, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
            }
        if (c.recovers) {
            // B -> A undoes the truth: its scale is the inverse one.
            EXPECT_NEAR(std::sqrt(s2), 1 / c.scale, 1e-4);
        }
        // Finds the model name only when it is a separate argument; with --model=similarity, entry
        // 1 is --mirror. A new rigid case must use the two-argument form to get this check, and
        // each case needs at least two options.
        if (std::string(c.options[1]) == "rigid") {
            EXPECT_NEAR(s2, 1.0, 1e-9);
        }
    }
}

} // namespace
