// The three programs print one warning line when their input had lines that
// did not read as nodes, and nothing more on clean files.
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using testkit::ProcessResult;

// A small branching tree, irregular enough for treepair to match.
std::string tree_text(bool with_comma)
{
    std::string out = "# warning test\n";
    char line[128];
    for (int i = 1; i <= 24; ++i) {
        const double a = 0.7 * i;
        // Every fifth node hangs from node i / 2 instead of the one before it, so 5 branches off
        // at 2 and 10 at 5.
        const int parent = i == 1 ? -1 : (i % 5 == 0 ? i / 2 : i - 1);
        std::snprintf(line, sizeof line, "%d 3 %.3f %.3f %.3f 1 %d\n", i, 10 * i * std::cos(a), 7 * i * std::sin(a),
                      0.3 * i * i, parent);
        out += line;
        if (with_comma && i == 6) out += "25 3 1,5 2,5 0 1 6\n"; // line 8
    }
    return out;
}

// Picks the lines of standard error that mention swccheck, as the misread warning does, and passes
// over whatever else a program prints there. A last line without a line break counts too.
std::vector<std::string> warning_lines(const std::string& err)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.find("swccheck") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A program and how to build its arguments. args is a plain function pointer, so the lambdas in
// the table cannot capture anything; in is the file under test, and clean serves only a program
// that needs a second input.
struct Program {
    const char* name;
    std::vector<std::string> (*args)(const std::string& in, const std::string& clean, const std::string& out);
    const char* exe;
};

const Program kPrograms[] = {
    {"twigtrim",
     [](const std::string& in, const std::string&, const std::string& out) {
         return std::vector<std::string>{"-i", in, "-o", out};
     },
     TWIGTRIM_EXE},
    {"arbornorm",
     [](const std::string& in, const std::string&, const std::string& out) {
         return std::vector<std::string>{"-i", in, "-o", out};
     },
     ARBORNORM_EXE},
    // The misread file second, so that the line comes after the clean read.
    {"treepair",
     [](const std::string& in, const std::string& clean, const std::string& out) {
         return std::vector<std::string>{"-t", clean, "-s", in, "-o", out};
     },
     TREEPAIR_EXE},
};

TEST(MisreadWarning, OneLineForAMisreadInputNoneForACleanOne)
{
    testkit::TempDir dir;
    const std::string clean = dir.file("clean.swc");
    const std::string comma = dir.file("comma.swc");
    testkit::write_file(clean, tree_text(false));
    testkit::write_file(comma, tree_text(true));
    const std::vector<std::string> env = {"TREEPAIR_SEED=1"};
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const ProcessResult good =
            testkit::run_program(p.exe, p.args(clean, clean, dir.file("out.swc")), 300.0, "", env);
        EXPECT_EQ(good.exit_status, 0);
        EXPECT_TRUE(warning_lines(good.err).empty()) << good.err;
        // Beyond the misread warning, a clean file must not raise a warning of another kind.
        EXPECT_EQ(good.err.find("WARNING: "), std::string::npos) << good.err;

        const ProcessResult bad =
            testkit::run_program(p.exe, p.args(comma, clean, dir.file("out.swc")), 300.0, "", env);
        // A misread line is reported but does not make the run fail.
        EXPECT_EQ(bad.exit_status, 0);
        const std::vector<std::string> lines = warning_lines(bad.err);
        // An ASSERT, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << bad.err;
        EXPECT_EQ(lines[0],
                  "WARNING: 1 line of " + comma + " did not read as a node (line 8); swccheck " + comma + " shows it.");
    }
}

} // namespace
