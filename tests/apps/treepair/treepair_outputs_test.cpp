// treepair's extra outputs (the transform, the report, the matched pairs),
// --quiet and the long option names, and treexform applied to its transform,
// on truth-known pairs: moved copies of real neurons whose true map is in
// their pair.json.
#include "tests/apps/treepair/swc_nodes.h"
#include "tests/tools/testkit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;
using swc_nodes::Node;
using testkit::ProcessResult;

const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};
// What a written coordinate may be off by: three decimals.
constexpr double kWrittenPrecision = 0.0005;

ProcessResult treepair(const std::vector<std::string>& args)
{
    return testkit::run_program(TREEPAIR_EXE, args, 300.0, "", kSeed);
}

ProcessResult arbornorm(const std::vector<std::string>& args)
{
    return testkit::run_program(ARBORNORM_EXE, args, 60.0);
}

ProcessResult treexform(const std::vector<std::string>& args)
{
    return testkit::run_program(TREEXFORM_EXE, args, 60.0);
}

struct TruthCase {
    std::string name, fixed, moving, truth, pair;
};

std::vector<TruthCase> truth_cases()
{
    const std::string data = testkit::test_data_dir() + "/registration/";
    const std::string example = std::string(MORPH_SOURCE_DIR) + "/examples/";
    std::vector<TruthCase> cases;
    for (const char* c : {"ca1_a_dropout0", "ec3_a_dropout30"})
        cases.push_back(
            {c, data + c + "/fixed.swc", data + c + "/moving.swc", data + c + "/truth.swc", data + c + "/pair.json"});
    cases.push_back({"example", example + "neocortex_rat_c010398b.swc", example + "registration_pair/moving.swc",
                     example + "registration_pair/truth.swc", example + "registration_pair/pair.json"});
    return cases;
}

json read_json(const std::string& path)
{
    std::ifstream in(path);
    return json::parse(in);
}

std::vector<std::vector<double>> read_matrix(const std::string& path)
{
    std::istringstream in(testkit::read_file(path));
    std::vector<std::vector<double>> m(4, std::vector<double>(4));
    for (auto& row : m)
        for (double& v : row) in >> v;
    return m;
}

struct MatchRow {
    int fixed_id, moving_id;
    double distance;
};

std::vector<MatchRow> read_matches(const std::string& path)
{
    std::istringstream in(testkit::read_file(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "fixed_id,moving_id,distance");
    std::vector<MatchRow> rows;
    while (std::getline(in, line)) {
        MatchRow r{};
        EXPECT_EQ(sscanf(line.c_str(), "%d,%d,%lf", &r.fixed_id, &r.moving_id, &r.distance), 3) << line;
        rows.push_back(r);
    }
    return rows;
}

double rms_against(const std::vector<Node>& out, const std::vector<Node>& truth)
{
    std::map<int, const Node*> at;
    for (const Node& t : truth) at[t.n] = &t;
    double sum = 0;
    for (const Node& o : out) {
        const Node& t = *at.at(o.n);
        sum += (o.x - t.x) * (o.x - t.x) + (o.y - t.y) * (o.y - t.y) + (o.z - t.z) * (o.z - t.z);
    }
    return std::sqrt(sum / static_cast<double>(out.size()));
}

// Largest singular value of a 3x3 matrix: the square root of the largest
// eigenvalue of A^T A, by power iteration.
double largest_singular_value(const std::vector<std::vector<double>>& a)
{
    double v[3] = {1, 1, 1}, lambda = 0;
    for (int it = 0; it < 500; it++) {
        double w[3] = {0, 0, 0}, u[3] = {0, 0, 0};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) u[r] += a[r][c] * v[c];
        for (int c = 0; c < 3; c++)
            for (int r = 0; r < 3; r++) w[c] += a[r][c] * u[r];
        lambda = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int k = 0; k < 3; k++) v[k] = w[k] / lambda;
    }
    return std::sqrt(lambda);
}

// ------------------------------------------------------------ the cases

// With -r the matrix is the true map to within 1 % (relative Frobenius norm
// of the linear part), the report's figures agree with the matches table,
// and treexform with the matrix writes treepair's output bytes.
TEST(TreepairOutputs, TruthKnownPairs)
{
    for (const TruthCase& c : truth_cases()) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const ProcessResult r =
            treepair({"-r", "-t", c.fixed, "-s", c.moving, "-o", dir.file("out.swc"), "--transform", dir.file("M.txt"),
                      "--report", dir.file("report.json"), "--matches", dir.file("pairs.csv")});
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.exit_status, 0) << r.err;

        const json truth = read_json(c.pair);
        const auto m = read_matrix(dir.file("M.txt"));
        double diff = 0, norm = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                const double t = truth["moving_to_fixed"][i][j].get<double>();
                diff += (m[i][j] - t) * (m[i][j] - t);
                norm += t * t;
            }
        EXPECT_LT(std::sqrt(diff / norm), 0.01);
        EXPECT_EQ(m[3], (std::vector<double>{0, 0, 0, 1}));

        // The report holds the matrix as written, bit for bit.
        const json report = read_json(dir.file("report.json"));
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) EXPECT_EQ(report["matrix"][i][j].get<double>(), m[i][j]);
        EXPECT_EQ(report["seed"], 1);
        EXPECT_EQ(report["exit_status"], 0);
        EXPECT_TRUE(report["failed_stage"].is_null());
        EXPECT_EQ(report["score"]["verdict"], "good");
        EXPECT_TRUE(report["refine"]["ran"].get<bool>());
        EXPECT_FALSE(report["matrix_reading"]["mirror"].get<bool>());
        const json& counts = report["counts"];
        EXPECT_GE(counts["initial_matches"].get<int>(), counts["after_multimatch_removal"].get<int>());
        // The final pairs are the refinement's, over the whole trees: far more than the seed pairs.
        EXPECT_GT(counts["final_pairs"].get<int>(), counts["after_multimatch_removal"].get<int>());
        EXPECT_EQ(report["residuals"]["source"], "refinement pairs");

        // The residuals recomputed from the table: the distance column and
        // the written coordinates (three decimals) of the pairs' nodes.
        const std::vector<MatchRow> rows = read_matches(dir.file("pairs.csv"));
        ASSERT_EQ(static_cast<int>(rows.size()), counts["final_pairs"].get<int>());
        ASSERT_FALSE(rows.empty());
        std::map<int, Node> fixed, moved;
        for (const Node& n : swc_nodes::read_nodes(c.fixed)) fixed[n.n] = n;
        for (const Node& n : swc_nodes::read_nodes(dir.file("out.swc"))) moved[n.n] = n;
        double sum = 0, sum_from_nodes = 0;
        for (const MatchRow& row : rows) {
            sum += row.distance * row.distance;
            const Node& a = fixed.at(row.fixed_id);
            const Node& b = moved.at(row.moving_id);
            const double d =
                std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
            EXPECT_NEAR(d, row.distance, 4 * kWrittenPrecision);
            sum_from_nodes += d * d;
        }
        const double rms = report["residuals"]["rms"].get<double>();
        EXPECT_NEAR(std::sqrt(sum / static_cast<double>(rows.size())), rms, 1e-9 * (1 + rms));
        EXPECT_NEAR(std::sqrt(sum_from_nodes / static_cast<double>(rows.size())), rms, 4 * kWrittenPrecision);

        // At the jitter floor.
        const double floor = truth["jitter_floor_rms"].get<double>();
        EXPECT_LT(rms_against(swc_nodes::read_nodes(dir.file("out.swc")), swc_nodes::read_nodes(c.truth)),
                  1.05 * floor);

        // treexform reproduces the output, keeping the moving tree's header
        // comment where treepair writes the one #comment line the reader
        // keeps; its inverse brings the moving tree back to within what
        // writing loses, amplified by the inverse.
        const ProcessResult x = treexform({"-m", dir.file("M.txt"), "-i", c.moving, "-o", dir.file("x.swc")});
        ASSERT_EQ(x.exit_status, 0) << x.err;
        const std::string moved_text = testkit::read_file(dir.file("x.swc"));
        const std::string written = testkit::read_file(dir.file("out.swc"));
        const std::string columns = "##n,type,x,y,z,radius,parent\n";
        ASSERT_NE(moved_text.find(columns), std::string::npos);
        EXPECT_EQ(moved_text.substr(moved_text.find(columns)), written.substr(written.find(columns)));
        const std::string provenance =
            testkit::read_file(c.moving).substr(2, testkit::read_file(c.moving).find('\n') - 2);
        EXPECT_NE(moved_text.find("#comment " + provenance + "\n"), std::string::npos) << provenance;
        const ProcessResult back = treexform({"--matrix", dir.file("M.txt"), "--input", dir.file("x.swc"), "--output",
                                              dir.file("back.swc"), "--inverse"});
        ASSERT_EQ(back.exit_status, 0) << back.err;
        // The linear part of the inverse, from the cofactors of m's.
        std::vector<std::vector<double>> inv(3, std::vector<double>(3));
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
        const double bound = std::sqrt(3.0) * kWrittenPrecision * (1 + largest_singular_value(inv));
        const std::vector<Node> original = swc_nodes::read_nodes(c.moving);
        const std::vector<Node> returned = swc_nodes::read_nodes(dir.file("back.swc"));
        ASSERT_EQ(original.size(), returned.size());
        double worst = 0;
        for (size_t i = 0; i < original.size(); i++) {
            const Node& a = original[i];
            const Node& b = returned[i];
            EXPECT_EQ(a.n, b.n);
            // The float the tree is read into adds its own rounding.
            const double f = 1e-7 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z) + 1);
            worst = std::max(
                worst,
                std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)) - f);
        }
        EXPECT_LE(worst, bound);
    }
}

// Two unrelated neurons: whatever map is found, it is not judged good.
// Two unrelated neurons, also resampled sparse (the bounding-box diagonal
// about 20 steps long): never good; a run that computes the verdict says it on
// standard error, also when quiet, and --min-verdict turns it into status 4
// with every output written. A right registration says nothing and exits 0.
TEST(TreepairOutputs, VerdictLineAndLeastVerdict)
{
    const std::string data = testkit::test_data_dir() + "/registration/";
    const std::string real = testkit::test_data_dir() + "/real/";
    testkit::TempDir dir;
    for (const char* name : {"pyramidal_rat_ca1_b", "neocortex_rat_c010398b"}) {
        const ProcessResult a =
            arbornorm({"-i", real + name + ".swc", "-o", dir.file(std::string(name) + "_s20.swc"), "-s", "20"});
        ASSERT_EQ(a.exit_status, 0) << a.err;
    }
    const std::vector<std::string> unrelated = {"-t", data + "ca1_a_dropout0/fixed.swc", "-s",
                                                data + "ec3_a_dropout30/moving.swc"};
    const std::vector<std::string> sparse = {"-t", dir.file("pyramidal_rat_ca1_b_s20.swc"), "-s",
                                             dir.file("neocortex_rat_c010398b_s20.swc")};
    const std::vector<std::string> right = {"-t", data + "ca1_a_dropout0/fixed.swc", "-s",
                                            data + "ca1_a_dropout0/moving.swc"};
    const struct {
        const char* what;
        std::vector<std::string> pair, extra;
        int status;
        bool verdict_line;
    } cases[] = {
        {"unrelated, refined", unrelated, {"-r", "--quiet"}, 0, true},
        {"unrelated, judged by the report", unrelated, {"--report", dir.file("r.json")}, 0, true},
        {"unrelated, no verdict asked for", unrelated, {}, 0, false},
        {"unrelated, least good", unrelated, {"-r", "--min-verdict", "good"}, 4, true},
        {"sparse unrelated", sparse, {"-r", "--quiet", "--report", dir.file("r.json")}, 0, true},
        {"sparse unrelated, least good", sparse, {"-r", "--quiet", "--min-verdict", "good"}, 4, true},
        {"right, least good", right, {"-r", "--quiet", "--min-verdict", "good"}, 0, false},
        {"right, least doubtful", right, {"-r", "--quiet", "--min-verdict", "doubtful"}, 0, false},
        {"unrelated, least failed", unrelated, {"-r", "--quiet", "--min-verdict", "failed"}, 0, true},
        {"unrelated, least aligned", unrelated, {"-r", "--quiet", "--min-verdict", "aligned"}, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dir.file("out.swc").c_str());
        std::vector<std::string> args = c.pair;
        args.insert(args.end(), {"-o", dir.file("out.swc")});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = treepair(args);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_TRUE(testkit::file_exists(dir.file("out.swc")));
        const size_t at = r.err.find("verdict: ");
        EXPECT_EQ(at != std::string::npos, c.verdict_line) << r.err;
        if (at == std::string::npos) continue;
        // One line, the last of standard error, naming a verdict below good, its reason and what to try.
        EXPECT_TRUE(r.err.compare(at, 17, "verdict: failed: ") == 0 ||
                    r.err.compare(at, 19, "verdict: doubtful: ") == 0)
            << r.err;
        EXPECT_NE(r.err.find("; try ", at), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << r.err;
    }
    const json report = read_json(dir.file("r.json"));
    EXPECT_NE(report["score"]["verdict"], "good");
    EXPECT_FALSE(report["score"]["reasons"].empty());

    const ProcessResult bad = treepair({"--min-verdict", "fair"});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.err, "ERROR: --min-verdict takes good, aligned, ambiguous, doubtful or failed, not `fair'.\n");
}

// What the verdict line proposes to try is never an option the run was given.
TEST(TreepairOutputs, VerdictHintLeavesOutGivenOptions)
{
    const std::string data = testkit::test_data_dir() + "/registration/";
    testkit::TempDir dir;
    const struct {
        std::vector<std::string> extra, given;
    } cases[] = {
        {{"-r"}, {"-r,"}},
        {{"-r", "--model", "rigid"}, {"-r,", "--model rigid"}},
        {{"-r", "--model", "rigid", "--mirror"}, {"-r,", "--model rigid", "--mirror"}},
        {{"--local", "--model", "similarity"}, {"-r,", "--local"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-t",      data + "ca1_a_dropout0/fixed.swc",
                                         "-s",      data + "ec3_a_dropout30/moving.swc",
                                         "-o",      dir.file("out.swc"),
                                         "--quiet", "--min-verdict",
                                         "good"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(args.back());
        const ProcessResult r = treepair(args);
        EXPECT_EQ(r.exit_status, 4) << r.err;
        const size_t at = r.err.find("; try ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string hint = r.err.substr(at + 6);
        for (const std::string& option : c.given) EXPECT_EQ(hint.find(option), std::string::npos) << hint;
        EXPECT_NE(hint.find("a fuller template"), std::string::npos) << hint;
    }
}

// The long names do what the short ones do, --quiet leaves only errors and
// warnings (here none, not even the readers' banners), and neither changes
// the output.
TEST(TreepairOutputs, LongNamesAndQuiet)
{
    const TruthCase c = truth_cases()[0];
    testkit::TempDir dir;
    const ProcessResult plain = treepair({"-t", c.fixed, "-s", c.moving, "-o", dir.file("plain.swc"), "-r"});
    ASSERT_EQ(plain.exit_status, 0);
    const ProcessResult quiet =
        treepair({"--fixed", c.fixed, "--moving=" + c.moving, "--output", dir.file("long.swc"), "--refine", "--quiet"});
    ASSERT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(plain.err.find("---------------------read "), std::string::npos) << plain.err;
    EXPECT_EQ(testkit::read_file(dir.file("long.swc")), testkit::read_file(dir.file("plain.swc")));

    const ProcessResult help = treepair({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, swc_nodes::kHelp);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> errors = {
        {{"--bogus"}, "Unknown option `--bogus' or incomplete argument lists.\n"},
        {{"-t", "a.swc", "--transform"}, "Unknown option `--transform' or incomplete argument lists.\n"},
        {{"--fixed"}, "Unknown option `-t' or incomplete argument lists.\n"},
        {{"--report", "-x.json"}, "Found illegal or NULL parameter for the option --report.\n"},
    };
    for (const Case& e : errors) {
        const ProcessResult r = treepair(e.args);
        EXPECT_EQ(r.exit_status, 1) << e.args[0];
        EXPECT_EQ(r.err, e.err) << e.args[0];
    }
}

// A failed run writes its report with the stage that stopped it; an extra
// output that cannot be written leaves the tree written and exits 3.
TEST(TreepairOutputs, FailuresStillReport)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("tiny.swc"), "1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n3 1 0 1 0 1 2\n");
    const TruthCase c = truth_cases()[0];

    const ProcessResult small = treepair({"-t", c.fixed, "-s", dir.file("tiny.swc"), "-o", dir.file("out.swc"),
                                          "--report", dir.file("r.json"), "--transform", dir.file("M.txt")});
    EXPECT_EQ(small.exit_status, 2);
    EXPECT_FALSE(testkit::file_exists(dir.file("out.swc")));
    EXPECT_FALSE(testkit::file_exists(dir.file("M.txt")));
    const json failed = read_json(dir.file("r.json"));
    EXPECT_EQ(failed["exit_status"], 2);
    EXPECT_EQ(failed["score"]["verdict"], "failed");
    EXPECT_TRUE(failed["failed_stage"].is_string());
    EXPECT_TRUE(failed["matrix"].is_null());
    EXPECT_NE(failed["message"].get<std::string>().find("ERROR: "), std::string::npos);
    EXPECT_EQ(failed["inputs"]["moving"]["nodes"], 3);

    const ProcessResult unreadable = treepair(
        {"-t", c.fixed, "-s", dir.file("missing.swc"), "-o", dir.file("out.swc"), "--report", dir.file("r.json")});
    EXPECT_EQ(unreadable.exit_status, 2);
    EXPECT_EQ(read_json(dir.file("r.json"))["failed_stage"], "reading");

    const ProcessResult named = treepair(
        {"-t", c.fixed, "-s", dir.file("tiny.SWC"), "-o", dir.file("out.swc"), "--report", dir.file("r.json")});
    EXPECT_EQ(named.exit_status, 2);
    const json names = read_json(dir.file("r.json"));
    EXPECT_EQ(names["failed_stage"], "input names");
    EXPECT_EQ(names["message"], "ERROR: at least one swc file is invalid.\nERROR: " + dir.file("tiny.SWC") +
                                    ": a tree's name must end in .swc (in lower case).\n");

    const ProcessResult extra = treepair({"-t", c.fixed, "-s", c.moving, "-o", dir.file("out.swc"), "--transform",
                                          dir.file("no/such/M.txt"), "--report", dir.file("r.json")});
    EXPECT_EQ(extra.exit_status, 3);
    EXPECT_TRUE(testkit::file_exists(dir.file("out.swc")));
    const json partial = read_json(dir.file("r.json"));
    EXPECT_EQ(partial["exit_status"], 3);
    EXPECT_EQ(partial["failed_stage"], "writing");
    EXPECT_EQ(partial["score"]["verdict"], "good");
}

} // namespace

// --picture draws the registration after the tree is written: a picture that
// cannot be written leaves the tree and the transform written and exits 3;
// a name that is neither .png nor .svg is an option error.
TEST(TreepairOutputs, Picture)
{
    const TruthCase c = truth_cases().back();
    testkit::TempDir dir;
    const ProcessResult drawn = treepair(
        {"-t", c.fixed, "-s", c.moving, "-o", dir.file("out.swc"), "-r", "--picture", dir.file("reg.png"), "--quiet"});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_EQ(testkit::read_file(dir.file("reg.png")).substr(1, 3), "PNG");

    const ProcessResult lost = treepair({"-t", c.fixed, "-s", c.moving, "-o", dir.file("out2.swc"), "-r", "--transform",
                                         dir.file("m.txt"), "--picture", dir.file("no/reg.svg")});
    EXPECT_EQ(lost.exit_status, 3);
    EXPECT_EQ(testkit::read_file(dir.file("out2.swc")), testkit::read_file(dir.file("out.swc")));
    EXPECT_TRUE(testkit::file_exists(dir.file("m.txt")));
    EXPECT_NE(lost.err.find("the picture could not be written"), std::string::npos) << lost.err;

    const ProcessResult wrong =
        treepair({"-t", c.fixed, "-s", c.moving, "-o", dir.file("out3.swc"), "--picture", dir.file("reg.jpg")});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_FALSE(testkit::file_exists(dir.file("out3.swc")));
}

// A tree that cannot be written is said on standard error, with --quiet too.
TEST(TreepairOutputs, LostOutputIsSaid)
{
    const TruthCase c = truth_cases().back();
    testkit::TempDir dir;
    const ProcessResult r = treepair(
        {"-t", c.fixed, "-s", c.moving, "-o", dir.file("no/out.swc"), "--quiet", "--report", dir.file("r.json")});
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_NE(r.err.find("ERROR: " + dir.file("no/out.swc") + ": the output could not be written."), std::string::npos)
        << r.err;
    EXPECT_EQ(read_json(dir.file("r.json"))["failed_stage"], "writing");
}

// --matches by its ending: the exports hold the table's pairs, in its order
// (a segment per pair, or one cloud or block per side); an export that
// cannot be written exits 3 with the moved tree written.
TEST(TreepairOutputs, MatchesFormats)
{
    const TruthCase c = truth_cases().back();
    testkit::TempDir dir;
    const auto run_with = [&](const std::string& matches) {
        return treepair({"-t", c.fixed, "-s", c.moving, "-o", dir.file("out.swc"), "--matches", matches, "--quiet"});
    };
    ASSERT_EQ(run_with(dir.file("pairs.csv")).exit_status, 0);
    const std::vector<MatchRow> rows = read_matches(dir.file("pairs.csv"));
    ASSERT_FALSE(rows.empty());
    std::map<int, Node> fixed;
    for (const Node& n : swc_nodes::read_nodes(c.fixed)) fixed[n.n] = n;

    ASSERT_EQ(run_with(dir.file("pairs.swc")).exit_status, 0);
    const std::vector<Node> segments = swc_nodes::read_nodes(dir.file("pairs.swc"));
    ASSERT_EQ(segments.size(), 2 * rows.size());
    for (size_t k = 0; k < rows.size(); k++) {
        const Node& root = segments[2 * k];
        const Node& child = segments[2 * k + 1];
        EXPECT_EQ(root.parent, -1);
        EXPECT_EQ(child.parent, root.n);
        EXPECT_NEAR(root.x, fixed.at(rows[k].fixed_id).x, 0.006);
        const double d = std::sqrt((root.x - child.x) * (root.x - child.x) + (root.y - child.y) * (root.y - child.y) +
                                   (root.z - child.z) * (root.z - child.z));
        EXPECT_NEAR(d, rows[k].distance, 0.02);
    }

    for (const char* ending : {".apo", ".marker"}) {
        SCOPED_TRACE(ending);
        const std::string name = dir.file(std::string("pairs") + ending);
        ASSERT_EQ(run_with(name).exit_status, 0);
        const std::string text = testkit::read_file(name);
        const long lines = std::count(text.begin(), text.end(), '\n');
        if (std::string(ending) == ".apo") {
            EXPECT_EQ(lines, static_cast<long>(2 * rows.size()));
        } else {
            size_t block = 10;
            while (block <= rows.size()) block *= 10;
            EXPECT_EQ(lines, static_cast<long>(1 + 3 * block)); // the header, a blank block, two blocks
        }
    }

    testkit::write_file(dir.file("out.swc"), "");
    const ProcessResult lost = run_with(dir.file("no/pairs.marker"));
    EXPECT_EQ(lost.exit_status, 3);
    EXPECT_FALSE(testkit::read_file(dir.file("out.swc")).empty());
    EXPECT_NE(lost.err.find("ERROR: " + dir.file("no/pairs.marker") + ": the matched pairs could not be written."),
              std::string::npos)
        << lost.err;
}
