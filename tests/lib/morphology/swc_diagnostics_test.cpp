// The reader's account of each line, checked against the tree it returns and
// against a straightforward line classifier; and the programs' warning line.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

namespace
{

bool same_bits(float a, float b)
{
    // Comparing bytes makes a NaN equal to the same NaN and keeps 0.0 apart from -0.0, where ==
    // would do the opposite. The random files contain the word "nan", so this matters.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_node(const morph::NeuronSWC& p, const morph::NeuronSWC& q)
{
    return p.n == q.n && p.type == q.type && same_bits(p.x, q.x) && same_bits(p.y, q.y) && same_bits(p.z, q.z) &&
           same_bits(p.radius, q.radius) && p.parent == q.parent && p.extra1 == q.extra1 &&
           same_bits(p.extra2, q.extra2) && p.extra3 == q.extra3;
}

// ---- The straightforward classifier: one QFile::readLine per piece ---------

struct OracleLine {
    // Counted from 1. All pieces of one long line carry that line's number.
    int line = 0;
    bool clean = false;      // seven plain numbers, each read as written
    morph::NeuronSWC fields; // their values, when clean
};

// Plain decimal words, the only ones whose value is certain without Qt:
// [+-]digits, or for reals [+-]digits[.digits][e[+-]digits] with at least one
// mantissa digit and an exponent of at most 3 digits.
bool plain_number(const std::string& w, bool real)
{
    // Each step moves i forward, and the word passes only if i stops exactly at its end. "-2.25"
    // passes with 3 mantissa digits, ".5" and "5." with 1 each; "1,5" stops at the comma and "1e"
    // has no exponent digit, so both fail.
    size_t i = 0;
    // Moves i past a run of digits and returns the length of the run, which may be 0.
    const auto digits = [&] {
        const size_t from = i;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
        return i - from;
    };
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    size_t mantissa = digits();
    if (!real) return mantissa > 0 && i == w.size();
    if (i < w.size() && w[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
        const size_t exponent = digits();
        if (exponent == 0 || exponent > 3) return false;
    }
    return i == w.size();
}

bool strict_int(const std::string& w, int32_t& out)
{
    // The length limit is tested first, so a word of 120 sevens is refused without being
    // converted. plain_number has accepted the whole word, so strtoll needs no end pointer.
    if (w.size() > 99 || !plain_number(w, false)) return false;
    // strtoll sets errno on a range error but does not clear it on success, so an older error
    // would otherwise be taken for this word's.
    errno = 0;
    const long long v = std::strtoll(w.c_str(), nullptr, 10);
    // "2147483648" converts to a long long without error; only the comparison with INT32_MAX
    // refuses it.
    if (errno != 0 || v > INT32_MAX || v < INT32_MIN) return false;
    out = int32_t(v);
    return true;
}

bool strict_real(const std::string& w, float& out)
{
    if (w.size() > 99 || !plain_number(w, true)) return false;
    const double d = std::strtod(w.c_str(), nullptr);
    // "1e39" is finite as a double but above FLT_MAX, about 3.4e38; "1e999" becomes infinite. Both
    // are refused.
    if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return false;
    if (d == 0 && w.find_first_of("123456789") != std::string::npos) return false; // underflow
    out = float(d);
    return true;
}

void strict_parse(std::string text, OracleLine& o)
{
    // With the newline left on, the seventh word would be "1\n" and fail as a number. It can be
    // absent: on the last line of a file, or where a NUL cut the text short.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> words;
    size_t i = 0;
    // Only spaces separate words. A tab or a carriage return stays inside its word, so "3\t4" is
    // one word that plain_number refuses.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i == text.size()) break;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        words.push_back(text.substr(start, i - start));
    }
    // Too few words leave clean at false. Words after the seventh are ignored.
    if (words.size() < 7) return;
    morph::NeuronSWC& s = o.fields;
    // The chain stops at the first word refused, which leaves the later fields unset, so fields
    // may be used only when clean is true.
    o.clean = strict_int(words[0], s.n) && strict_int(words[1], s.type) && strict_real(words[2], s.x) &&
              strict_real(words[3], s.y) && strict_real(words[4], s.z) && strict_real(words[5], s.radius) &&
              strict_int(words[6], s.parent);
}

std::vector<OracleLine> oracle_node_lines(const std::string& path)
{
    // A file that cannot be opened gives an empty list, the same as a file without node lines.
    std::vector<OracleLine> nodes;
    QFile qf(QString::fromStdString(path));
    if (!qf.open(QIODevice::ReadOnly)) return nodes;
    // With this size readLine returns at most 999 bytes and adds a NUL, so a longer line arrives
    // in pieces: 2505 bytes come as 999, 999 and 507.
    char buf[1000];
    int line = 1;
    bool continues = false; // this piece goes on from the previous one
    // A comment line is skipped whole; a '#' piece inside a node line alone.
    bool in_comment = false, line_has_text = false;
    while (!qf.atEnd()) {
        const qint64 got = qf.readLine(buf, sizeof buf);
        // Also keeps buf[got - 1] below from reading before the buffer.
        if (got <= 0) break;
        // Taken from the raw bytes, before the text is cut at a NUL. For "1\0\n" the cut text has
        // no newline, yet the line must still be counted.
        const bool ends_line = buf[got - 1] == '\n';
        // A last line without a newline is whole, not a piece, as long as it did not continue an
        // earlier one; that is why atEnd is asked as well.
        const bool piece = continues || (!ends_line && !qf.atEnd());
        continues = !ends_line;
        std::string text(buf, size_t(got));
        // Takes out only the carriage return and keeps the newline: "1\r\n" becomes "1\n".
        if (got > 1 && ends_line && buf[got - 2] == '\r') text.erase(text.size() - 2, 1);
        text = std::string(text.c_str()); // the line stops at a NUL
        const size_t first = text.find_first_not_of(' ');
        // Saved before the count moves on, since the piece with the newline still belongs to the
        // line it ends.
        const int this_line = line;
        if (ends_line) ++line;
        if (in_comment) {
            // The comment lasts until a piece brings the newline, however many pieces that takes.
            in_comment = !ends_line;
            continue;
        }
        const bool starts_text = !line_has_text;
        // Stays set while the line is unfinished, so that the next piece knows it is not the first
        // with text.
        line_has_text = !ends_line;
        if (first == std::string::npos || text.substr(first) == "\n") {
            // Leading spaces are not text: after a piece of 999 spaces, a '#' in the next piece
            // still opens a comment line.
            if (starts_text) line_has_text = false;
            continue;
        }
        if (text[first] == '#') {
            in_comment = starts_text && !ends_line;
            continue;
        }
        OracleLine o;
        o.line = this_line;
        // A piece counts as a node but is never called clean, even when its words happen to be
        // seven numbers, because it is not a line as written.
        if (!piece) strict_parse(text.substr(first), o);
        nodes.push_back(o);
    }
    return nodes;
}

// Same tree as the plain reader, and the same line classification as the
// straightforward one.
void expect_agrees(const std::string& path)
{
    // Adds the path to each failure message below, since one test runs this over many files.
    SCOPED_TRACE(path);
    morph::NeuronTree plain, diagnosed;
    morph::SwcReadDiagnostics diag;
    const auto a = testkit::capture([&] { plain = morph::read_swc_file(QString::fromStdString(path)); });
    const auto b =
        testkit::capture([&] { diagnosed = morph::read_swc_file_diagnosed(QString::fromStdString(path), diag); });
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    // The sizes must match before the loop indexes both lists. An ASSERT leaves only this
    // function, so a caller that wants to stop has to ask HasFatalFailure.
    ASSERT_EQ(plain.nodes.size(), diagnosed.nodes.size());
    for (qsizetype i = 0; i < plain.nodes.size(); ++i)
        ASSERT_TRUE(same_node(plain.nodes[i], diagnosed.nodes[i])) << "node " << i;
    EXPECT_EQ(plain.node_index, diagnosed.node_index);
    EXPECT_EQ(plain.name, diagnosed.name);
    EXPECT_EQ(plain.comment, diagnosed.comment);

    const std::vector<OracleLine> oracle = oracle_node_lines(path);
    // Once these two sizes agree, one index i names the same node in node_lines, nodes and oracle.
    ASSERT_EQ(diag.node_lines.size(), oracle.size());
    ASSERT_EQ(size_t(diagnosed.nodes.size()), oracle.size());
    // Nodes without an issue keep 0, so they count as read correctly.
    std::vector<uint32_t> faults(oracle.size(), 0);
    for (const morph::SwcLineIssue& issue : diag.issues) {
        // The cast turns a negative node into a huge number, so this one test guards both ends of
        // the range.
        ASSERT_LT(size_t(issue.node), faults.size());
        EXPECT_EQ(issue.line, diag.node_lines[size_t(issue.node)]);
        faults[size_t(issue.node)] = issue.faults;
    }
    for (size_t i = 0; i < oracle.size(); ++i) {
        EXPECT_EQ(diag.node_lines[i], oracle[i].line) << "node " << i;
        // Only the misread bits are looked at; a clean line may carry other faults.
        const bool misread = faults[i] & morph::kSwcMisreadFaults;
        // The check runs one way. A clean line must be read without a misread fault and to the
        // exact bits, but a line that is not clean may or may not be reported, as the classifier
        // is sure only of plain decimal words.
        if (oracle[i].clean) {
            EXPECT_FALSE(misread) << "node " << i << " on line " << oracle[i].line << " faults " << faults[i];
            const morph::NeuronSWC& s = diagnosed.nodes[qsizetype(i)];
            const morph::NeuronSWC& o = oracle[i].fields;
            EXPECT_TRUE(s.n == o.n && s.type == o.type && same_bits(s.x, o.x) && same_bits(s.y, o.y) &&
                        same_bits(s.z, o.z) && same_bits(s.radius, o.radius) && s.parent == o.parent)
                << "node " << i;
        }
        // A misread line is never one of seven plain numbers.
        if (misread) {
            EXPECT_FALSE(oracle[i].clean) << "node " << i << " on line " << oracle[i].line;
        }
    }
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> out;
    // A missing folder gives an empty list and no failure. The names come in whatever order the
    // system returns them, without "." and "..".
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

TEST(SwcDiagnostics, AgreesWithTheReaderOnCorpusRealNeuronsAndFixtures)
{
    const std::string root = testkit::test_data_dir();
    std::vector<std::string> files = testkit::real_swc_files();
    for (const std::string& dir : {root + "/../../fuzz/corpus/fuzz_swc_pipeline", root + "/swccheck", root + "/swc"})
        for (const std::string& f : files_in(dir)) files.push_back(f);
    // Without a minimum, missing folders would leave nothing to compare and the test would pass.
    ASSERT_GT(files.size(), 15u);
    for (const std::string& f : files) expect_agrees(f);
}

// Random file text from the words, separators and bytes that SWC files meet.
std::string random_text(std::mt19937& rng)
{
    // The last word is written as two literals because a hex escape takes in every hex digit that
    // follows, so \xbf and 1 would run together.
    static const std::vector<std::string> words = {"1",
                                                   "-1",
                                                   "0",
                                                   "+7",
                                                   "42",
                                                   "2147483647",
                                                   "2147483648",
                                                   "99999999999",
                                                   "1.0",
                                                   "1.5",
                                                   "-2.25",
                                                   ".5",
                                                   "5.",
                                                   "1e3",
                                                   "1e39",
                                                   "-1e39",
                                                   "nan",
                                                   "inf",
                                                   "1,5",
                                                   "-0,25",
                                                   "x",
                                                   "#",
                                                   "1e",
                                                   "--1",
                                                   "0x10",
                                                   "\t",
                                                   "3\t4",
                                                   "1\r2",
                                                   std::string(120, '7'),
                                                   "\xef\xbb\xbf"
                                                   "1"};
    // The repeats set the odds: a single space three times in five, two spaces and a tab once
    // each.
    static const std::vector<std::string> seps = {" ", " ", " ", "  ", "\t"};
    std::string out;
    // No lines at all is possible, which gives an empty file.
    const int lines = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int l = 0; l < lines; ++l) {
        // Of 20 kinds, one is a comment, one a blank line, one a line longer than the read buffer,
        // and the other 17 are lines of words.
        const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
        if (kind == 0) {
            out += "# comment";
        } else if (kind == 1) {
            out += "   ";
        } else if (kind == 2) {
            // The 14 characters of the node straddle or follow the 999-byte limit. After 990
            // spaces the first piece ends in "1 1 0 0 0"; after 999 or more it is all spaces and
            // the node comes whole in the second.
            out += std::string(std::uniform_int_distribution<int>(990, 1010)(rng), ' ') + "1 1 0 0 0 1 -1";
        } else {
            const int n = std::uniform_int_distribution<int>(1, 11)(rng);
            for (int w = 0; w < n; ++w) {
                if (w) out += seps[std::uniform_int_distribution<size_t>(0, seps.size() - 1)(rng)];
                // Mostly clean numbers, so that clean lines are common.
                if (std::uniform_int_distribution<int>(0, 3)(rng) > 0)
                    out += std::to_string(std::uniform_int_distribution<int>(-3, 50)(rng));
                else
                    out += words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)];
            }
        }
        // Of 16 endings, 12 are a plain newline. A bare "\r" does not end the line, so the next
        // one is joined to it. The NUL ending needs its length given, or the string would stop
        // before it.
        const int end = std::uniform_int_distribution<int>(0, 15)(rng);
        out += end == 0 ? "\r" : end == 1 ? "\r\n" : end == 2 ? " \n" : end == 3 ? std::string("\0\n", 2) : "\n";
    }
    return out;
}

TEST(SwcDiagnostics, AgreesWithTheReaderOnRandomFiles)
{
    testkit::TempDir dir;
    // A fixed seed repeats the same files on each run, so a failing trial number can be found
    // again.
    std::mt19937 rng(19);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string path = dir.file("r" + std::to_string(trial) + ".swc");
        testkit::write_file(path, random_text(rng));
        expect_agrees(path);
        // A fatal failure in expect_agrees returns only from there; without this the remaining
        // trials would run on.
        if (HasFatalFailure()) return;
    }
}

// The byte facts straight from the whole text: what the block-by-block scan
// must find.
struct ByteFacts {
    int lines = 0;
    // hiding_cr counts those of the lone ones that are followed, after optional spaces, by the
    // start of a number.
    int64_t nul_bytes = 0, lone_cr = 0, hiding_cr = 0;
    int first_lone_cr_line = 0, first_hiding_cr_line = 0;
};

ByteFacts whole_text_facts(const std::string& t)
{
    ByteFacts f;
    int line = 1;
    const auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') ++line;
        if (t[i] == '\0') ++f.nul_bytes;
        // A carriage return before a newline or at the very end of the text is not a lone one.
        if (t[i] != '\r' || i + 1 >= t.size() || t[i + 1] == '\n') continue;
        if (f.lone_cr++ == 0) f.first_lone_cr_line = line;
        size_t j = i + 1;
        while (j < t.size() && t[j] == ' ') ++j;
        // j may equal t.size(), where a const string's operator[] gives a NUL, so the sign test
        // needs no bounds check of its own. In "x\r-2\r 3\r\r\n" three returns are lone and the
        // first two of them hide a number.
        if (digit(j) || ((t[j] == '+' || t[j] == '-') && digit(j + 1))) {
            if (f.hiding_cr++ == 0) f.first_hiding_cr_line = line;
        }
    }
    // A final newline ends the last line and opens no new one: "a\n" has 1 line, "a\nb" has 2.
    f.lines = t.empty() ? 0 : (t.back() == '\n' ? line - 1 : line);
    return f;
}

// A file of several read blocks, with carriage returns, NULs and long lines
// where the blocks meet, gives the facts of the whole text.
TEST(SwcDiagnostics, ByteFactsAcrossReadBlocks)
{
    testkit::TempDir dir;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 3; ++trial) {
        // Each text grows to at least 5 * 2^19 = 2621440 bytes. The fixed tail puts lone and
        // number-hiding returns all through it, whatever random_text draws.
        std::string text;
        while (text.size() < (size_t(5) << 19)) text += random_text(rng) + "# x\r-2\r 3\r\r\n";
        const std::string path = dir.file("big.swc");
        testkit::write_file(path, text);
        morph::SwcReadDiagnostics d;
        testkit::capture([&] { morph::read_swc_file_diagnosed(QString::fromStdString(path), d); });
        const ByteFacts want = whole_text_facts(text);
        EXPECT_EQ(d.file_bytes, int64_t(text.size()));
        EXPECT_EQ(d.lines, want.lines);
        EXPECT_EQ(d.nul_bytes, want.nul_bytes);
        EXPECT_EQ(d.lone_cr, want.lone_cr);
        EXPECT_EQ(d.first_lone_cr_line, want.first_lone_cr_line);
        EXPECT_EQ(d.hiding_cr, want.hiding_cr);
        EXPECT_EQ(d.first_hiding_cr_line, want.first_hiding_cr_line);
        expect_agrees(path);
    }
}

morph::SwcReadDiagnostics diagnose(const std::string& text)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("t.swc"), text);
    morph::SwcReadDiagnostics diag;
    testkit::capture([&] { morph::read_swc_file_diagnosed(QString::fromStdString(dir.file("t.swc")), diag); });
    return diag;
}

TEST(SwcDiagnostics, FileFacts)
{
    const morph::SwcReadDiagnostics d = diagnose("\xef\xbb\xbf# c\n\n1 1 0 0 0 1 -1\r2 1 0 0 0 1 1\r\n3 1 0 0 0 1 2\r");
    EXPECT_TRUE(d.opened);
    EXPECT_TRUE(d.utf8_bom);
    EXPECT_FALSE(d.utf16_bom);
    EXPECT_EQ(d.lone_cr, 1); // the CR LF and the CR that ends the file are harmless
    EXPECT_EQ(d.first_lone_cr_line, 3);
    EXPECT_EQ(d.lines, 4);
    EXPECT_EQ(d.blank_lines, 1);
    EXPECT_EQ(d.comment_lines, 0); // the mark makes the comment a node
    EXPECT_EQ(d.node_lines, (std::vector<int>{1, 3, 4}));

    morph::SwcReadDiagnostics missing;
    testkit::capture([&] { morph::read_swc_file_diagnosed("/nonexistent/none.swc", missing); });
    EXPECT_FALSE(missing.opened);
}

TEST(SwcDiagnostics, WarningLine)
{
    struct Case {
        std::string text;
        std::string warning;
    };
    // Lines and nodes are counted apart. 2500 fives make a line of 2505 bytes, read as 3 pieces: 1
    // line, 3 nodes. 1500 fives make 2 pieces, and with the "x" line that is 2 lines and 3 nodes.
    const Case cases[] = {
        {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", ""},
        // Words after the seventh only change the extra columns.
        {"1 1 0 0 0 1 -1 # root\n", ""},
        {"# c\n1 1 0 0 0 1 -1\n2 3 1,5 0 0 1 1\n",
         "WARNING: 1 line of cell.swc did not read as a node (line 3); swccheck cell.swc shows it.\n"},
        {"1 1 0 0 0 1 -1\n2\t3\t1\t0\t0\t1\t1\n\n3 3 x 0 0 1 1\n4 3 0 0 0 1\n",
         "WARNING: 3 lines of cell.swc did not read as nodes (first: line 2); swccheck cell.swc lists them.\n"},
        // The pieces of one long line are one line, read as a node each.
        {"1 1 0 0 0 1 -1\n2 3 " + std::string(2500, '5') + "\n",
         "WARNING: 1 line of cell.swc did not read as a node: it was read in pieces as 3 nodes (line 2); swccheck "
         "cell.swc shows it.\n"},
        {"1 1 0 0 0 1 -1\n2 3 " + std::string(1500, '5') + "\n3 3 x 0 0 1 1\n",
         "WARNING: 2 lines of cell.swc did not read as nodes: they were read as 3 nodes (first: line 2); swccheck "
         "cell.swc lists them.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(morph::swc_misread_warning(diagnose(c.text), "cell.swc"), c.warning) << c.text;

    // The warning belongs on stderr, with stdout left empty, and the file name appears as given,
    // its space unquoted.
    const morph::SwcReadDiagnostics bad = diagnose("2 3 1,5 0 0 1 1\n");
    const auto printed = testkit::capture([&] { morph::print_swc_misread_warning(bad, "dir/a b.swc"); });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err,
              "WARNING: 1 line of dir/a b.swc did not read as a node (line 1); swccheck dir/a b.swc shows it.\n");
    const morph::SwcReadDiagnostics good = diagnose("1 1 0 0 0 1 -1\n");
    EXPECT_EQ(testkit::capture([&] { morph::print_swc_misread_warning(good, "a.swc"); }).err, "");
}

} // namespace
