// The findings of swccheck's checks: one small file per finding, each
// reported with its code, severity and line.
#include "checking/swc_check.h"

#include "morphology/read_limits.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QString>

#include <string>

namespace
{

struct Checked {
    morph::NeuronTree tree;
    morph::SwcReadDiagnostics diag;
    morph::SwcCheckResult result;
};

Checked check_file(const std::string& path)
{
    Checked c;
    testkit::capture([&] { c.tree = morph::read_swc_file_diagnosed(QString::fromStdString(path), c.diag); });
    morph::check_swc(c.tree, c.diag, c.result);
    return c;
}

Checked check_text(const std::string& text)
{
    testkit::TempDir dir;
    const std::string path = dir.file("case.swc");
    testkit::write_file(path, text);
    return check_file(path);
}

std::string listing(const morph::SwcCheckResult& r)
{
    std::string out;
    for (const morph::SwcFinding& f : r.findings)
        out += std::to_string(f.line) + (f.severity == morph::SwcSeverity::Error ? " error " : " note ") + f.code +
               ": " + f.message + "\n";
    return out;
}

bool has_finding(const morph::SwcCheckResult& r, const std::string& code, morph::SwcSeverity severity, int line)
{
    for (const morph::SwcFinding& f : r.findings)
        if (f.code == code && f.severity == severity && f.line == line) return true;
    return false;
}

constexpr morph::SwcSeverity kError = morph::SwcSeverity::Error;
constexpr morph::SwcSeverity kNote = morph::SwcSeverity::Note;

// Two comment lines and a blank line come first, so that a finding on the
// n-th node line of a case is on line n + 3.
const std::string kHead = "# case\n##n,type,x,y,z,radius,parent\n\n";
const std::string kRoot = "1 1 0 0 0 1 -1\n";
const std::string kChild = "2 3 1 0 0 1 1\n";

struct Case {
    const char* what;
    std::string text;
    const char* code;
    morph::SwcSeverity severity;
    int line;
};

TEST(SwcCheck, EachFindingOnItsLine)
{
    const std::string long_word = "1." + std::string(120, '0');
    const Case cases[] = {
        {"6 fields", kHead + kRoot + kChild + "3 3 2 0 0 1\n", "too-few-fields", kError, 6},
        {"a word", kHead + kRoot + kChild + "3 3 x 0 0 1 2\n", "not-a-number", kError, 6},
        {"comma", kHead + kRoot + kChild + "3 3 2,5 0 0 1 2\n", "decimal-comma", kError, 6},
        {"real id", kHead + kRoot + kChild + "3.0 3 2 0 0 1 2\n", "not-an-integer", kError, 6},
        {"huge real", kHead + kRoot + kChild + "3 3 1e39 0 0 1 2\n", "number-out-of-range", kError, 6},
        {"huge int", kHead + kRoot + kChild + "3 3 2 0 0 1 99999999999\n", "number-out-of-range", kError, 6},
        {"huge real id", kHead + kRoot + kChild + "1e400 3 2 0 0 1 2\n", "number-out-of-range", kError, 6},
        {"tiny real", kHead + kRoot + kChild + "3 3 1e-400 0 0 1 2\n", "number-out-of-range", kError, 6},
        {"nan parent", kHead + kRoot + kChild + "3 3 2 0 0 1 nan\n", "not-a-number", kError, 6},
        {"tabs", kHead + kRoot + "2\t3\t1\t0\t0\t1\t1\n", "tabs", kError, 5},
        {"100 digits", kHead + kRoot + "2 3 " + long_word + " 0 0 1 1\n", "long-word", kError, 5},
        {"long line", kHead + kRoot + "2 3 1 0 0 1 1" + std::string(1200, ' ') + "\n" + "3 3 2 0 0 1 2\n", "long-line",
         kError, 5},
        {"duplicate", kHead + kRoot + kChild + "2 3 2 0 0 1 1\n", "duplicate-id", kError, 6},
        {"no parent", kHead + kRoot + kChild + "3 3 2 0 0 1 9\n", "missing-parent", kError, 6},
        {"parent 0", kHead + kRoot + "2 3 1 0 0 1 0\n", "missing-parent", kError, 5},
        {"cycle", kHead + kRoot + "2 3 1 0 0 1 3\n3 3 2 0 0 1 2\n", "cycle", kError, 5},
        {"self", kHead + kRoot + "2 3 1 0 0 1 2\n", "self-parent", kError, 5},
        {"nan", kHead + kRoot + "2 3 nan 0 0 1 1\n", "non-finite-value", kError, 5},
        {"no node", kHead, "no-nodes", kError, 0},
        {"two roots", kHead + kRoot + kChild + "3 1 5 0 0 1 -1\n", "several-roots", kNote, 6},
        {"unsorted", kHead + kRoot + "2 3 1 0 0 1 3\n3 3 2 0 0 1 1\n", "parent-after-child", kNote, 5},
        {"far away", kHead + kRoot + "2 3 2e6 0 0 1 1\n", "far-coordinate", kNote, 5},
        {"radius 0", kHead + kRoot + "2 3 1 0 0 0 1\n", "zero-radius", kNote, 5},
        {"radius < 0", kHead + kRoot + "2 3 1 0 0 -1 1\n", "negative-radius", kNote, 5},
        {"one place", kHead + "1 1 5 5 5 1 -1\n2 3 5 5 5 1 1\n", "one-position", kNote, 0},
        {"type 9", kHead + kRoot + "2 9 1 0 0 1 1\n", "type-out-of-range", kNote, 5},
        {"type -1", kHead + kRoot + "2 -1 1 0 0 1 1\n", "type-out-of-range", kNote, 5},
        {"ids skip", kHead + kRoot + "3 3 1 0 0 1 1\n", "ids-not-sequential", kNote, 5},
        {"inline", kHead + kRoot + "2 3 1 0 0 1 1 # tip\n", "extra-column", kNote, 5},
    };
    for (const Case& c : cases) {
        const Checked got = check_text(c.text);
        EXPECT_TRUE(has_finding(got.result, c.code, c.severity, c.line))
            << c.what << ": wanted " << c.code << " on line " << c.line << ", got\n"
            << listing(got.result);
    }
}

// A line read in pieces is reported once; one NUL byte is its line's
// finding, not a sign of UTF-16 text.
TEST(SwcCheck, NoFindingTwice)
{
    const auto count = [](const morph::SwcCheckResult& r, const std::string& code) {
        return std::count_if(r.findings.begin(), r.findings.end(), [&](const auto& f) { return f.code == code; });
    };
    const Checked long_line = check_text(kHead + kRoot + "2 3 1 0 0 1 1 " + std::string(1200, 'x') + "\n");
    EXPECT_EQ(count(long_line.result, "long-line"), 1) << listing(long_line.result);
    const Checked one_nul = check_text(kHead + kRoot + std::string("2 3 1\0 0 0 1 1\n", 16));
    EXPECT_EQ(count(one_nul.result, "utf-16"), 0) << listing(one_nul.result);
    EXPECT_EQ(count(one_nul.result, "nul-byte"), 1) << listing(one_nul.result);
}

TEST(SwcCheck, ByteLevelFindings)
{
    const std::string dir = testkit::test_data_dir() + "/swccheck/";
    const Case cases[] = {
        {"BOM", "utf8_byte_order_mark.swc", "byte-order-mark", kError, 1},
        {"BOM eats the comment", "utf8_byte_order_mark.swc", "not-a-number", kError, 1},
        {"UTF-16", "utf16le.swc", "utf-16", kError, 1},
        {"UTF-16 reads as one node", "utf16le.swc", "nul-byte", kError, 1},
        {"CR only", "carriage_returns_only.swc", "carriage-return", kError, 1},
        {"CR glues the parent to the next id", "carriage_returns_only.swc", "not-a-number", kError, 1},
        {"NUL", "nul_byte.swc", "nul-byte", kError, 2},
    };
    for (const Case& c : cases) {
        const Checked got = check_file(dir + c.text);
        EXPECT_TRUE(has_finding(got.result, c.code, c.severity, c.line))
            << c.what << ": wanted " << c.code << " on line " << c.line << ", got\n"
            << listing(got.result);
    }
    EXPECT_EQ(check_file(dir + "utf16le.swc").tree.nodes.size(), 1);
    EXPECT_EQ(check_file(dir + "carriage_returns_only.swc").tree.nodes.size(), 1);
}

// A carriage return without a line feed is an error only where it stands for
// a line end before a node line's text, which the tools then do not read as a
// node; anywhere else (a comment, a line's end) it changes nothing: a note.
TEST(SwcCheck, CarriageReturnsAreErrorsOnlyWhereTheyHideANode)
{
    struct CrCase {
        const char* what;
        std::string text;
        bool error;
        int line;
    };
    const CrCase cases[] = {
        // As a real file has it: "# ... edited using StdSwc ...\r\r\n".
        {"doubled before the line feed of a comment", "# edited using StdSwc 1.31\r\r\n" + kRoot + kChild, false, 1},
        {"inside a comment's text", "# made on a Mac\r by hand\n" + kRoot, false, 1},
        {"doubled at a node line's end", kRoot + "2 3 1 0 0 1 1\r\r\n", false, 2},
        {"a dash after it", "# a\r- b\n" + kRoot, false, 1},
        {"a comment hides the first node", "# header\r" + kRoot + kChild, true, 1},
        {"a signed number after blanks", "# header\r  -1 1 0 0 0 1 -1\n" + kChild, true, 1},
        {"the extras hide the next node", "1 1 0 0 0 1 -1 0 0 0\r" + kChild, true, 1},
    };
    for (const CrCase& c : cases) {
        const Checked got = check_text(c.text);
        const char* code = c.error ? "carriage-return" : "stray-carriage-return";
        EXPECT_TRUE(has_finding(got.result, code, c.error ? kError : kNote, c.line))
            << c.what << ": wanted " << code << " on line " << c.line << ", got\n"
            << listing(got.result);
        if (!c.error) {
            EXPECT_EQ(got.result.errors, 0) << c.what << "\n" << listing(got.result);
        }
    }
}

// A file the reader gives up on is refused for its own reason, with its line.
TEST(SwcCheck, ARefusedFileSaysWhy)
{
    // Blanks fill the line: its pieces after the first are blank lines.
    const std::string at_cap(size_t(morph::kMaxLineBytes), ' ');
    const Checked longest = check_text(kRoot + "2 3 1 0 0 1 1" + at_cap.substr(13) + "\n");
    EXPECT_EQ(longest.tree.nodes.size(), 2) << listing(longest.result);
    EXPECT_FALSE(has_finding(longest.result, "line-too-long", kError, 2)) << listing(longest.result);
    const Checked beyond = check_text(kRoot + "2 3 1 0 0 1 1" + at_cap.substr(12) + "\n" + kChild);
    EXPECT_TRUE(beyond.tree.nodes.isEmpty());
    EXPECT_TRUE(has_finding(beyond.result, "line-too-long", kError, 2)) << listing(beyond.result);
    EXPECT_EQ(beyond.result.errors, 1) << listing(beyond.result);
}

TEST(SwcCheck, CleanFilesHaveNoFindings)
{
    const std::string texts[] = {
        kHead + kRoot + kChild + "3 3 2 0 0 1 2\n",
        // Line ends of CR LF, a last line without one, leading and trailing
        // blanks: all read as written.
        "1 1 0 0 0 1 -1\r\n  2 3 1 0 0 1 1 \r\n3 3 2 0 0 1 2",
        // ESWC lines: numbers in the extra columns.
        "1 1 0 0 0 1 -1 0 0 0.5\n2 3 1 0 0 1 1 1 2 3.25\n",
    };
    for (const std::string& t : texts) {
        const Checked got = check_text(t);
        EXPECT_EQ(listing(got.result), "") << t;
        EXPECT_EQ(got.result.errors + got.result.notes, 0);
    }
}

TEST(SwcCheck, OneErrorPerMisreadLineAndCounts)
{
    // Two bad fields on one line make one finding that names the first and
    // counts the other; a finding on a node line names its line, not its node.
    const Checked got = check_text(kHead + kRoot + "2 3 1,5 0 0,5 1 1\n" + "\n# later\n" + "3 3 2 0 0 1 2\n");
    ASSERT_EQ(got.result.findings.size(), 1u) << listing(got.result);
    const morph::SwcFinding& f = got.result.findings[0];
    EXPECT_EQ(f.code, "decimal-comma");
    EXPECT_EQ(f.line, 5);
    EXPECT_NE(f.message.find("x \"1,5\""), std::string::npos) << f.message;
    EXPECT_NE(f.message.find("1 more field"), std::string::npos) << f.message;
    EXPECT_EQ(got.result.errors, 1);
    EXPECT_EQ(got.result.nodes, 3);
    EXPECT_EQ(got.result.lines, 8);
}

TEST(SwcCheck, LongCycleAndFindingsInLineOrder)
{
    // A cycle of 4 that is entered from a chain hanging off it: one finding,
    // on the cycle's first line; the chain itself is no cycle.
    const Checked got = check_text("1 1 0 0 0 1 -1\n"
                                   "2 3 1 0 0 1 5\n"
                                   "3 3 2 0 0 1 2\n"
                                   "4 3 3 0 0 1 3\n"
                                   "5 3 4 0 0 1 4\n"
                                   "6 3 5 0 0 1 5\n"
                                   "7 3 6 0 0 1 6\n");
    int cycles = 0;
    for (const morph::SwcFinding& f : got.result.findings) {
        if (f.code != "cycle") continue;
        ++cycles;
        EXPECT_EQ(f.line, 2);
        EXPECT_NE(f.message.find("2, 3, 4, 5 (4 nodes)"), std::string::npos) << f.message;
    }
    EXPECT_EQ(cycles, 1) << listing(got.result);
    for (size_t i = 1; i < got.result.findings.size(); ++i)
        EXPECT_LE(got.result.findings[i - 1].line, got.result.findings[i].line);
}

TEST(SwcCheck, RealNeurons)
{
    // What the bundled neurons hold; the decimal-comma file reads as zeros.
    struct Expect {
        const char* file;
        int errors;
        const char* code; // one finding that must be there, or ""
    };
    const Expect expected[] = {
        {"demo_inline_comments.swc", 0, "extra-column"},
        {"entorhinal_ec3_a.swc", 0, ""},
        {"entorhinal_ec3_b_large.swc", 0, "zero-radius"},
        {"flywire_fly_unsorted.swc", 0, "parent-after-child"},
        {"l1_interneuron_rat_decimal_commas.swc", 25058, "decimal-comma"},
        {"neocortex_rat_c010398b.swc", 0, ""},
        {"pyramidal_rat_ca1_a.swc", 0, ""},
        {"pyramidal_rat_ca1_b.swc", 0, ""},
        {"tiny_three_point_soma.swc", 0, "zero-radius"},
    };
    for (const Expect& e : expected) {
        const Checked got = check_file(testkit::real_data_dir() + "/" + e.file);
        EXPECT_EQ(got.result.errors, e.errors) << e.file;
        if (*e.code) {
            bool found = false;
            for (const morph::SwcFinding& f : got.result.findings) found = found || f.code == e.code;
            EXPECT_TRUE(found) << e.file << " lacks " << e.code;
        }
    }
}

} // namespace
