/*
 * Checks the reading and writing of SWC neuron files against independent models. A plain reader
 * kept here, oracle_readSWC, gives the tree and the printed text that morph::read_swc_file has to
 * reproduce for random, fixture and real files, while tables of small inputs pin single rules with
 * values worked out by hand. The helpers write text to a temporary folder, run a reader with
 * stdout and stderr captured, and compare trees field by field. The writer tests compare bytes
 * with fixed strings or with printf, then read the output back.
 */
#include "morphology/morphfiles.h"
#include "morphology/read_limits.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// ---- The straightforward reader: one QFile::readLine per line --------------

int32_t oracle_int(const QString& w)
{
    // toInt gives 0 for a word that is no whole decimal number or does not fit 32 bits, so "1.0"
    // and "2147483648" both read as 0. The result cannot be told from a real 0 in the file.
    return w.trimmed().toInt();
}

// Kept apart from morph::qt4_to_float on purpose of comparison: if both readers shared one
// conversion, an error in it would show no difference between them.
float oracle_float(const QString& w)
{
    bool ok = false;
    const double d = w.trimmed().toDouble(&ok);
    // Infinities fail the range test and become 0, but NaN compares false with both limits and
    // passes through as NaN. The test is made on the double, before narrowing: 3.4028235e38 lies
    // just above FLT_MAX and gives 0, while 3.4028234e38 lies below and is kept.
    if (!ok || d > FLT_MAX || d < -FLT_MAX) // Qt 4: 0 beyond the float range
        return 0.0f;
    return float(d);
}

// Reads one piece of a line per turn of the loop and carries the state of a long line over in
// in_comment, line_has_text and text. Nodes, name and comment are gathered in locals and reach the
// tree only at the end, if there was a node. What it prints counts as part of the result, since
// expect_same_as_oracle compares stdout and stderr too.
morph::NeuronTree oracle_readSWC(const QString& filename)
{
    morph::NeuronTree nt;
    QFile qf(filename);
    // Qt 6's text mode drops carriage returns in ways that depend on its
    // buffering; Qt 4 dropped one right before the line feed, as done below.
    if (!qf.open(QIODevice::ReadOnly)) {
        std::printf("open file [%s] failed!\n", filename.toLocal8Bit().constData());
        return nt;
    }
    qDebug("-------------------------------------------------------");
    int count = 0;
    QList<morph::NeuronSWC> list;
    QHash<int, int> index;
    QString name, comment;
    // readLine fills at most 999 of these bytes and adds a zero byte, so the size of this buffer
    // fixes where long lines are split. Changing it changes which pieces become nodes.
    char curline[1000];
    // A comment line is skipped whole; its name or comment text goes on up
    // to a zero byte. Node lines come in pieces of 999 bytes.
    bool in_comment = false, line_has_text = false;
    // Points to name or comment while a comment line goes on in further pieces; null means that
    // the rest of the line is dropped. It has a meaning only while in_comment is set.
    QString* text = nullptr;
    while (!qf.atEnd()) {
        qint64 got = qf.readLine(curline, sizeof curline);
        if (got <= 0) break;
        const bool ends_line = curline[got - 1] == '\n';
        // Turns CR LF into a single line feed: "ab\r\n" has got = 4 and becomes "ab\n" with got =
        // 3. Just one CR goes, so "\r\r\n" keeps its first. Both bytes must be in the same piece;
        // a CR that ends a full piece stays, because the next piece is the line feed alone.
        if (got > 1 && curline[got - 1] == '\n' && curline[got - 2] == '\r') {
            curline[got - 2] = '\n';
            curline[got - 1] = '\0';
            // got has to shrink with the text, or the strlen test below would take the dropped
            // byte for a zero byte in the file.
            --got;
        }
        // strlen stops at the first zero byte, so a length below got means that the file has one
        // in this piece. fromLatin1 stops there as well, and what follows in the piece is lost.
        const bool cut = qint64(std::strlen(curline)) < got;
        QString line = QString::fromLatin1(curline);
        if (in_comment) {
            // The appended piece may bring the line feed along; it is removed from name and
            // comment after the loop.
            if (text) text->append(line);
            // The text before the zero byte has just been added; clearing the pointer keeps later
            // pieces out, while in_comment goes on skipping them until the line ends.
            if (cut) text = nullptr;
            in_comment = !ends_line;
            continue;
        }
        // True as long as the earlier pieces of this line held nothing but blanks. This lets a '#'
        // after 1500 blanks, in the second piece, still open a comment line.
        const bool starts_text = !line_has_text;
        // Assumes that this piece holds text and that the line goes on; the blank case below takes
        // it back. After a line end it is false, ready for the next line.
        line_has_text = !ends_line;
        // Just the blank character is skipped. A line holding a single tab is therefore not empty
        // and becomes a node numbered 0.
        int i = 0;
        while (i < line.size() && line[i] == ' ') ++i;
        line = line.mid(i);
        if (line.isEmpty() || line == "\n") {
            // A blank piece leaves the line without text only if no earlier piece had any. Without
            // this test, blanks in the middle of a node line would let a following '#' piece start
            // a comment line.
            if (starts_text) line_has_text = false;
            continue;
        }
        // The keys need their blank, so "#name" alone and "#namex y" match neither. Assigning, not
        // appending, makes the last such line of the file win.
        if (line.startsWith('#')) {
            QString* target = nullptr;
            if (line.startsWith("#name ")) {
                name = line.mid(6);
                target = &name;
            } else if (line.startsWith("#comment ")) {
                comment = line.mid(9);
                target = &comment;
            }
            // Later pieces are skipped only if the '#' is the first text of its line. A '#' piece
            // inside a node line is passed over by itself, and the piece after it is parsed as a
            // node again.
            if (starts_text && !ends_line) {
                in_comment = true;
                // A zero byte in this first piece has already ended the name or comment, so
                // nothing more may be added to it.
                text = cut ? nullptr : target;
            }
            continue;
        }
        ++count;
        // The line feed is still attached. It normally clings to the last word and is trimmed by
        // the conversions, but after a blank it is a word of its own: "1 2 3 4 5 6 7 \n" has eight
        // words, and the eighth sets extra3 to 0 instead of leaving it at -1.
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        morph::NeuronSWC s;
        for (int k = 0; k < words.size() && k < 10; ++k) {
            // Cutting comes before converting and can change the value: 96 zeros and "1.5x" make
            // 100 characters, lose the x and read as 1.5.
            const QString w = words[k].left(99);
            // Columns absent from the line leave the defaults of NeuronSWC in place. The eighth
            // column goes to extra3 and the ninth to extra1, so file order and the numbers in the
            // field names differ.
            switch (k) {
            case 0: s.n = oracle_int(w); break;
            case 1: s.type = oracle_int(w); break;
            case 2: s.x = oracle_float(w); break;
            case 3: s.y = oracle_float(w); break;
            case 4: s.z = oracle_float(w); break;
            case 5: s.radius = oracle_float(w); break;
            case 6: s.parent = oracle_int(w); break;
            case 7: s.extra3 = oracle_int(w); break;
            case 8: s.extra1 = oracle_int(w); break;
            case 9: s.extra2 = oracle_float(w); break;
            }
        }
        list.append(s);
        // Maps a node number to its position in the list. insert replaces an existing entry, so of
        // several nodes with one number the last is found, though all of them stay in the list.
        index.insert(s.n, int(list.size() - 1));
    }
    qDebug("---------------------read %d lines, %d remained lines", count, int(list.size()));
    // A file without nodes returns the default tree, even if it had a #name or #comment line.
    if (!list.isEmpty()) {
        nt.n = 1;
        nt.file_path = QFileInfo(filename).absoluteFilePath();
        nt.nodes = list;
        nt.node_index = index;
        nt.color = morph::RgbaColor{0, 0, 0, 0};
        nt.name = name.remove('\n');
        // baseName ends at the first dot, so "named.part.swc" gives "named".
        if (nt.name.isEmpty()) nt.name = QFileInfo(filename).baseName();
        nt.comment = comment.remove('\n');
    }
    return nt;
}

// ---- Helpers ----------------------------------------------------------------

template <typename T> bool same_bits(T a, T b)
{
    // Comparing with == would fail for two equal NaNs and would accept -0 for 0.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every field, floats by their bits (NaN and -0 included).
::testing::AssertionResult identical(const morph::NeuronTree& a, const morph::NeuronTree& b)
{
    if (a.n != b.n || a.color.r != b.color.r || a.color.a != b.color.a || a.visible != b.visible || a.name != b.name ||
        a.comment != b.comment || a.file_path != b.file_path || a.tree_flag != b.tree_flag)
        return ::testing::AssertionFailure()
               << "tree fields differ: name [" << a.name.toStdString() << "] vs [" << b.name.toStdString() << "]";
    // Comparing the index as well as the nodes catches a reader that resolves repeated node
    // numbers differently, which the node list alone would not show.
    if (a.node_index != b.node_index) return ::testing::AssertionFailure() << "node_index differs";
    if (a.nodes.size() != b.nodes.size())
        return ::testing::AssertionFailure() << a.nodes.size() << " vs " << b.nodes.size() << " nodes";
    // Nodes are compared by position, so the same nodes in another order count as different. The
    // sizes were found equal above, which keeps b.nodes[i] in range.
    for (int i = 0; i < a.nodes.size(); ++i) {
        const morph::NeuronSWC &p = a.nodes[i], &q = b.nodes[i];
        if (p.n != q.n || p.type != q.type || !same_bits(p.x, q.x) || !same_bits(p.y, q.y) || !same_bits(p.z, q.z) ||
            !same_bits(p.radius, q.radius) || p.parent != q.parent || p.extra1 != q.extra1 ||
            !same_bits(p.extra2, q.extra2) || p.extra3 != q.extra3 || p.spare != q.spare)
            return ::testing::AssertionFailure() << "node " << i << " differs: n " << p.n << " vs " << q.n;
    }
    return ::testing::AssertionSuccess();
}

// What one run of a reader leaves behind: its tree and the text it wrote to stdout and stderr.
struct Read {
    morph::NeuronTree tree;
    std::string out, err;
};

// The reader's short form (its overloads have no single address).
morph::NeuronTree read_with_default_sink(const QString& filename)
{
    return morph::read_swc_file(filename);
}

// Takes the reader as a parameter so that both readers run under the same capture and their output
// can be compared as strings. GoogleTest allows one capture of each stream at a time, so the
// reader must not start one, and both are closed before returning.
template <typename Reader> Read capture_read(Reader reader, const std::string& path)
{
    Read r;
    // Text still in the stdout buffer would otherwise come out during the capture and be counted
    // as the reader's.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.tree = reader(QString::fromStdString(path));
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Runs both readers on one file; what names the case in the failure text. The three checks are not
// fatal, so one run shows whether tree, messages or both differ.
void expect_same_as_oracle(const std::string& path, const std::string& what)
{
    const Read fast = capture_read(read_with_default_sink, path);
    const Read slow = capture_read(oracle_readSWC, path);
    EXPECT_TRUE(identical(fast.tree, slow.tree)) << what;
    EXPECT_EQ(fast.err, slow.err) << what;
    EXPECT_EQ(fast.out, slow.out) << what;
}

// Writes text to a file in dir and reads it with the default sink, dropping the printed output.
// The file name matters to the caller: without a #name line the tree is named after it, so the
// default gives "t".
morph::NeuronTree read_text(const testkit::TempDir& dir, const std::string& text, const std::string& name = "t.swc")
{
    testkit::write_file(dir.file(name), text);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    morph::NeuronTree nt = morph::read_swc_file(QString::fromStdString(dir.file(name)));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return nt;
}

// Random file text: the numbers, words and bytes that SWC files meet.
std::string random_swc_text(std::mt19937& rng)
{
    // Words on both sides of the limits in the conversions: 2147483647 fits an int and 2147483648
    // does not, 98 ones and a 2 are just 99 characters, and 98 zeros with "7x" are 100 and read as
    // 7 once cut. The literals with \xa0 and \x85 are split because a following digit would be
    // taken into the hex escape.
    static const std::vector<std::string> words = {"1",
                                                   "-1",
                                                   "0",
                                                   "-0",
                                                   "+7",
                                                   "007",
                                                   "42",
                                                   "2147483647",
                                                   "2147483648",
                                                   "-2147483648",
                                                   "-2147483649",
                                                   "99999999999999999999",
                                                   "1.0",
                                                   "1.5",
                                                   "-2.25",
                                                   ".5",
                                                   "5.",
                                                   "-.5",
                                                   "1e3",
                                                   "1E-3",
                                                   "1e39",
                                                   "-1e39",
                                                   "3.4028234e38",
                                                   "3.4028235e38",
                                                   "1e-310",
                                                   "1e-400",
                                                   "-1e-400",
                                                   "1e400",
                                                   "inf",
                                                   "-inf",
                                                   "+inf",
                                                   "INF",
                                                   "nan",
                                                   "NaN",
                                                   "-nan",
                                                   "0x10",
                                                   "1,5",
                                                   "1_0",
                                                   "e5",
                                                   "1e",
                                                   "abc",
                                                   "#",
                                                   "#name",
                                                   "\xa0"
                                                   "5",
                                                   "5\xa0",
                                                   "\x85"
                                                   "3",
                                                   "1.5\t2",
                                                   "\t",
                                                   "\r",
                                                   "3\r4",
                                                   std::string(120, '7'),
                                                   "0." + std::string(110, '0') + "1",
                                                   std::string(98, '1') + "2",
                                                   std::string(96, '0') + "1.5x",
                                                   std::string(98, '0') + "7x",
                                                   "\xe9t\xe9",
                                                   "12345678.125"};
    std::string text;
    const int lines = int(rng() % 60);
    for (int l = 0; l < lines; ++l) {
        // Out of 100, 12 go to comments, blanks and long lines and the other 88 to node lines, so
        // that most files hold enough nodes to compare.
        const int kind = int(rng() % 100);
        if (kind < 3)
            text += std::string(rng() % 4, ' ') + "#name " + words[rng() % words.size()] + " x";
        else if (kind < 5)
            text += "#comment " + words[rng() % words.size()];
        else if (kind < 7)
            text += std::string(rng() % 3, ' ');
        else if (kind < 9)
            text += std::string(990 + rng() % 20, rng() % 2 ? ' ' : '1'); // around the piece size
        else if (kind < 10)
            text += std::string(2500, '5');
        else if (kind < 12) {
            // A comment line of several pieces, maybe after a piece of blanks,
            // maybe with a zero byte in it.
            static const char kFill[] = {'x', '#', '1', ' ', '\0', '\r'};
            // Up to 1199 blanks in front put the '#' in the first piece or in the second, which
            // exercises the rule that blank pieces do not count as text.
            text += std::string(rng() % 1200, ' ') + (rng() % 2 ? "#name " : "#") + words[rng() % words.size()];
            // One byte in 64 is drawn from all six fillers, the rest from the first four. Zero
            // bytes and carriage returns thus stay rare, and many of these comments run over a
            // piece end before one turns up.
            for (int k = int(900 + rng() % 1500); k > 0; --k) text += kFill[rng() % 64 == 0 ? rng() % 6 : rng() % 4];
        } else {
            text += std::string(rng() % 3, ' ');
            // Up to 12 words, past the ten columns that are read. Two in three of the first seven
            // are small whole numbers from -20 to 179, so plausible nodes and repeated numbers are
            // common.
            const int n = int(rng() % 13);
            for (int k = 0; k < n; ++k) {
                text += k < 7 && rng() % 3 ? std::to_string(int(rng() % 200) - 20) : words[rng() % words.size()];
                // Adds one or two blanks, takes one back three times in four, and puts one in
                // again if none is left. Each word is therefore followed by one or two blanks.
                text += std::string(1 + (rng() % 5 == 0), ' ');
                if (rng() % 4) text.pop_back();
                if (text.empty() || text.back() != ' ') text += ' ';
            }
            // With the last blank kept, a line end after it becomes a word of its own; with it
            // removed, the line end clings to the last word. Both forms have to occur.
            if (rng() % 2 && !text.empty()) text.pop_back();
        }
        const int end = int(rng() % 20);
        // A lone "\r" or a zero byte does not end a line, so the next generated line runs on in
        // the same one. The zero byte needs an explicit length, since a plain "\0" would make an
        // empty string.
        text += end == 0 ? "\r\n" : end == 1 ? "\r" : end == 2 ? std::string("\0", 1) : end == 3 ? "\r\r\n" : "\n";
    }
    if (rng() % 3 == 0 && !text.empty()) text.pop_back(); // no line end at the end of the file
    return text;
}

} // namespace

// ---- Records ------------------------------------------------------------------

TEST(Records, Defaults)
{
    // These values are also what a short node line leaves in the columns it lacks: after seven
    // columns extra1 and extra3 are still -1 and extra2 is 0.
    const morph::NeuronSWC s;
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.parent, 0);
    EXPECT_EQ(s.extra1, -1);
    EXPECT_EQ(s.extra3, -1);
    EXPECT_EQ(s.extra2, 0.0f);
    EXPECT_EQ(s.spare, 0);
    EXPECT_EQ(s.color.r, 255);
    const morph::NeuronTree t;
    EXPECT_EQ(t.n, 0);
    EXPECT_EQ(t.color.r + t.color.g + t.color.b + t.color.a, 4 * 255);
    EXPECT_TRUE(t.visible);
    EXPECT_FALSE(t.picked);
    EXPECT_FALSE(t.tree_flag);
}

// Qt containers share their data until one side is changed. Appending, inserting and writing
// through nodes[0] must each detach the copy and leave the source as it was read.
TEST(Records, ACopyIsIndependent)
{
    testkit::TempDir dir;
    const morph::NeuronTree source = read_text(dir, "1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n");
    morph::NeuronTree copy = source;
    morph::NeuronSWC extra;
    extra.n = 3;
    copy.nodes.append(extra);
    copy.node_index.insert(3, 2);
    copy.nodes[0].x = 9;
    EXPECT_EQ(source.nodes.size(), 2);
    EXPECT_EQ(source.node_index.size(), 2);
    EXPECT_EQ(source.nodes[0].x, 0.0f);
}

// ---- Reading ------------------------------------------------------------------

TEST(ReadSwc, NodeLines)
{
    // The fields stand in the order of the file's columns, extra3 before extra1, so a row can be
    // checked against its line from left to right.
    struct Case {
        const char* what;
        std::string line;
        int n, type;
        float x, y, z, radius;
        int parent, extra3, extra1;
        float extra2;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Expected values follow from the words: "3\r4" is no number, so x is 0 and the next word, 5,
    // is y. "0." with 97 zeros fills the 99 characters, so the 9 behind it is lost. The line with
    // a NUL gives its length, 15, because a string made from the bare literal would stop at the
    // zero byte.
    const std::vector<Case> cases = {
        {"seven columns", "3 2 1.5 -2 0.25 4 1\n", 3, 2, 1.5f, -2, 0.25f, 4, 1, -1, -1, 0},
        {"one word", "7\n", 7, 0, 0, 0, 0, 0, 0, -1, -1, 0},
        {"three words", "5 2 1.5\n", 5, 2, 1.5f, 0, 0, 0, 0, -1, -1, 0},
        {"a blank before the line end is an eighth word", "1 2 3 4 5 6 7 \n", 1, 2, 3, 4, 5, 6, 7, 0, -1, 0},
        {"tabs do not separate", "1\t2\t3\t4\t5\t6\t7\n", 0, 0, 0, 0, 0, 0, 0, -1, -1, 0},
        {"a node number 1.0 reads 0", "1.0 2 3 4 5 6 -1\n", 0, 2, 3, 4, 5, 6, -1, -1, -1, 0},
        {"leading and repeated blanks", "   4    1  2 3 4 5 3\n", 4, 1, 2, 3, 4, 5, 3, -1, -1, 0},
        {"ESWC columns, the eleventh ignored", "1 2 3 4 5 6 7 8 9 10.5 11\n", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5f},
        {"no line end at the end of the file", "8 1 0 0 0 1 5", 8, 1, 0, 0, 0, 1, 5, -1, -1, 0},
        {"huge, infinite and NaN values", "5 1 1e39 inf nan -3.4e38 2147483648\n", 5, 1, 0, 0, nan, -3.4e38f, 0, -1, -1,
         0},
        {"white space that Qt 4 trimmed", "6 1 0 0 0 1 5\xa0\n", 6, 1, 0, 0, 0, 1, 5, -1, -1, 0},
        {"a word cut to 99 characters", "1 1 0." + std::string(97, '0') + "9 0 0 1 -1\n", 1, 1, 0, 0, 0, 1, -1, -1, -1,
         0},
        {"a lone carriage return is part of a word", "2 2 3\r4 5\n", 2, 2, 0, 5, 0, 0, 0, -1, -1, 0},
        {"a NUL ends the line", std::string("1 2 3\0 4 5 6 7\n", 15), 1, 2, 3, 0, 0, 0, 0, -1, -1, 0},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        const morph::NeuronTree nt = read_text(dir, c.line);
        // Fatal, because nodes[0] below needs a node to be there.
        ASSERT_EQ(nt.nodes.size(), 1) << c.what;
        const morph::NeuronSWC& s = nt.nodes[0];
        EXPECT_EQ(s.n, c.n) << c.what;
        EXPECT_EQ(s.type, c.type) << c.what;
        EXPECT_TRUE(same_bits(s.x, c.x)) << c.what << ": x " << s.x;
        EXPECT_TRUE(same_bits(s.y, c.y)) << c.what << ": y " << s.y;
        EXPECT_TRUE(same_bits(s.z, c.z)) << c.what << ": z " << s.z;
        EXPECT_TRUE(same_bits(s.radius, c.radius)) << c.what << ": radius " << s.radius;
        EXPECT_EQ(s.parent, c.parent) << c.what;
        EXPECT_EQ(s.extra3, c.extra3) << c.what;
        EXPECT_EQ(s.extra1, c.extra1) << c.what;
        EXPECT_EQ(s.extra2, c.extra2) << c.what;
        // The default of -1 tells a missing entry from position 0, where the only node must be.
        EXPECT_EQ(nt.node_index.value(c.n, -1), 0) << c.what;
    }
}

TEST(ReadSwc, NamesAndComments)
{
    struct Case {
        const char* what;
        const char* head;
        const char* name;
        const char* comment;
    };
    const std::vector<Case> cases = {
        {"name and comment", "#name my cell\n#comment drawn by hand\n", "my cell", "drawn by hand"},
        {"the later line wins", "#name a\n#name b\n", "b", ""},
        {"blanks after the first one belong to the name", "   #name   spaced \n", "  spaced ", ""},
        {"#name without a blank is ignored", "#name\n", "named", ""},
        {"# name is ignored", "# name x\n", "named", ""},
        {"#namex is ignored", "#namex y\n", "named", ""},
        {"an empty name falls back to the base name", "#name \n", "named", ""},
        {"a CR LF line end is not part of the name", "#name crlf\r\n#comment c\r\n", "crlf", "c"},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        // A node line is added to each head because name and comment are dropped when a file has
        // no nodes. The two dots in the file name show that the fallback name ends at the first.
        const morph::NeuronTree nt = read_text(dir, std::string(c.head) + "1 1 0 0 0 1 -1\n", "named.part.swc");
        EXPECT_EQ(nt.name.toStdString(), c.name) << c.what;
        EXPECT_EQ(nt.comment.toStdString(), c.comment) << c.what;
    }
}

TEST(ReadSwc, TreeFieldsDebugLinesAndDuplicates)
{
    testkit::TempDir dir;
    const std::string path = dir.file("dup.swc");
    testkit::write_file(path, "# a comment\n\n   \n1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n#x\n2 1 2 0 0 1 1\n3 1 3 0 0 1 2\n"
                              "4 1 4 0 0 1 3\n");
    // Five of the nine lines are counted; the empty line, the blank one and the two comments are
    // not. Node number 2 comes twice, at positions 1 and 2.
    const Read r = capture_read(read_with_default_sink, path);
    EXPECT_EQ(r.err, "-------------------------------------------------------\n"
                     "---------------------read 5 lines, 5 remained lines\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.tree.n, 1);
    EXPECT_EQ(r.tree.color.r + r.tree.color.g + r.tree.color.b + r.tree.color.a, 0);
    EXPECT_TRUE(r.tree.visible);
    EXPECT_EQ(r.tree.file_path, QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    EXPECT_EQ(r.tree.name, "dup");
    ASSERT_EQ(r.tree.nodes.size(), 5);
    EXPECT_EQ(r.tree.nodes[1].x, 1.0f);
    EXPECT_EQ(r.tree.nodes[2].x, 2.0f);
    EXPECT_EQ(r.tree.node_index.value(2), 2); // the later node of number 2
    // Five nodes but four different numbers, 1 to 4.
    EXPECT_EQ(r.tree.node_index.size(), 4);
}

TEST(ReadSwc, EmptyResults)
{
    testkit::TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        std::string out, err;
    };
    // Has a name and a comment but no node, so both must be missing from the result.
    testkit::write_file(dir.file("comments.swc"), "#name only comments\n#comment none\n# x\n\n");
    // A file that opens gets both debug lines even if it yields nothing; one that does not open
    // gets a message on stdout and no debug lines. The stderr text of the empty name is Qt's own
    // warning.
    const std::vector<Case> cases = {
        {"comments only", dir.file("comments.swc"), "",
         "-------------------------------------------------------\n"
         "---------------------read 0 lines, 0 remained lines\n"},
        {"missing file", dir.file("missing.swc"), "open file [" + dir.file("missing.swc") + "] failed!\n", ""},
        {"a folder", dir.path(), "open file [" + dir.path() + "] failed!\n", ""},
        {"empty name", "", "open file [] failed!\n", "QFSFileEngine::open: No file name specified\n"},
    };
    for (const Case& c : cases) {
        const Read r = capture_read(read_with_default_sink, c.path);
        EXPECT_EQ(r.tree.n, 0) << c.what;
        // 255 is the default colour; a tree with nodes has 0 here, so this shows that the tree was
        // left untouched.
        EXPECT_EQ(r.tree.color.r, 255) << c.what;
        EXPECT_TRUE(r.tree.name.isEmpty()) << c.what;
        EXPECT_TRUE(r.tree.comment.isEmpty()) << c.what;
        EXPECT_TRUE(r.tree.file_path.isEmpty()) << c.what;
        EXPECT_TRUE(r.tree.nodes.isEmpty()) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(ReadSwc, LongLinesComeInPiecesOf999)
{
    testkit::TempDir dir;
    // "1", 998 blanks, then "2 3": the first piece holds "1" and the blanks.
    morph::NeuronTree nt = read_text(dir, "1" + std::string(998, ' ') + "2 3\n");
    // "2 3" does not continue the first node as its type and x but starts a second one, with
    // number 2 and type 3.
    ASSERT_EQ(nt.nodes.size(), 2);
    EXPECT_EQ(nt.nodes[0].n, 1);
    EXPECT_EQ(nt.nodes[0].type, 0);
    EXPECT_EQ(nt.nodes[1].n, 2);
    EXPECT_EQ(nt.nodes[1].type, 3);
    // 998 characters and CR LF: the CR ends the first piece and stays there,
    // the line feed alone is the second piece, which is skipped.
    nt = read_text(dir, "5 1 0 0 0 1 -1" + std::string(984, ' ') + "\r\n6 1 0 0 0 1 5\n");
    ASSERT_EQ(nt.nodes.size(), 2);
    EXPECT_EQ(nt.nodes[0].extra3, 0); // the CR was an eighth word
    EXPECT_EQ(nt.nodes[1].n, 6);
}

// A comment line is skipped whole up to the line cap; its later pieces are no
// nodes. A '#' piece in the middle of a node line stays a piece of its own.
TEST(ReadSwc, CommentLinesAreSkippedWhole)
{
    testkit::TempDir dir;
    const std::string tree = "1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n";
    const std::string long_text(3000, 'a');
    struct Case {
        const char* what;
        std::string text;
        int nodes;
        QString name;
    };
    // The lengths place the piece ends: with '#' the longest line has exactly kMaxLineBytes bytes,
    // its line feed not counted. The long name's line is 3008 bytes, so after three pieces of 999
    // the CR LF arrives together in the fourth and is folded. In the last case 14 + 985 and 1 +
    // 998 fill two pieces, and "4 1" is the third.
    const Case cases[] = {
        {"a long header comment", "# " + std::string(2500, '7') + " 1 1\n" + tree, 2, "t"},
        {"the longest a line may be", "#" + std::string(size_t(morph::kMaxLineBytes - 1), '5') + "\n" + tree, 2, "t"},
        {"after a piece of blanks", std::string(1500, ' ') + "# " + std::string(1500, '3') + "\n" + tree, 2, "t"},
        {"a long name", "#name " + long_text + "\r\n" + tree, 2, QString::fromStdString(long_text)},
        {"a name cut by a zero byte", "#name ab" + std::string(1, '\0') + long_text + "\n" + tree, 2, "ab"},
        {"the last line", tree + "# " + long_text, 2, "t"},
        // The node line's second piece begins with '#': its third is a node.
        {"inside a node line", "1 1 0 0 0 1 -1" + std::string(985, ' ') + "#" + std::string(998, 'x') + "4 1\n", 2,
         "t"},
    };
    for (const Case& c : cases) {
        const morph::NeuronTree nt = read_text(dir, c.text);
        EXPECT_EQ(nt.nodes.size(), c.nodes) << c.what;
        EXPECT_EQ(nt.name, c.name) << c.what;
    }
}

// These values depend on the exact bytes of the fixtures. An editor that changes line ends or
// strips blanks at the end of a line breaks them: without the blank in "2 \r\n" extra3 would be
// -1.
TEST(ReadSwc, FixtureFiles)
{
    const std::string dir = testkit::test_data_dir() + "/swc/";
    const morph::NeuronTree crlf = morph::read_swc_file(QString::fromStdString(dir + "crlf_line_ends.swc"));
    EXPECT_EQ(crlf.name, "crlf cell");
    EXPECT_EQ(crlf.comment, "made on a system with CR LF line ends");
    ASSERT_EQ(crlf.nodes.size(), 3);
    EXPECT_EQ(crlf.nodes[0].radius, 3.0f);
    EXPECT_EQ(crlf.nodes[0].parent, -1);
    EXPECT_EQ(crlf.nodes[1].radius, 0.25f);
    EXPECT_EQ(crlf.nodes[2].parent, 2);
    EXPECT_EQ(crlf.nodes[2].extra3, 0); // "2 \r\n": the line end is an eighth word

    const morph::NeuronTree odd = morph::read_swc_file(QString::fromStdString(dir + "odd_bytes.swc"));
    std::vector<int> numbers, parents;
    for (const morph::NeuronSWC& s : odd.nodes) {
        numbers.push_back(s.n);
        parents.push_back(s.parent);
    }
    // The tab-only line and the tab-separated line are nodes numbered 0.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 0, 3, 0, 5, 6, 7}));
    EXPECT_EQ(parents, (std::vector<int>{0, 0, 0, 2, 0, 0, 5, 6}));
    EXPECT_TRUE(std::isnan(odd.nodes[5].z));
}

TEST(ReadSwc, MatchesTheLineByLineReaderOnRandomFiles)
{
    testkit::TempDir dir;
    // A fixed seed, so a failing trial number means the same file on the next run of the same
    // build.
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 3000; ++trial) {
        // Four names in turn vary the base name that an unnamed tree gets, without leaving 3000
        // files in the folder.
        const std::string path = dir.file("r" + std::to_string(trial % 4) + ".swc");
        testkit::write_file(path, random_swc_text(rng));
        expect_same_as_oracle(path, "trial " + std::to_string(trial));
        // Stops at the first file that differs and prints its bytes from disk, as the generated
        // text was not kept.
        if (HasFailure()) FAIL() << testkit::read_file(path);
    }
}

// A file of several read blocks: pieces and lines that straddle the blocks
// read as the line-by-line reader reads them.
TEST(ReadSwc, MatchesTheLineByLineReaderAcrossReadBlocks)
{
    testkit::TempDir dir;
    std::mt19937 rng(99);
    for (int trial = 0; trial < 3; ++trial) {
        // Grows to at least 5 * 2^19 = 2621440 bytes. The line feed after each part is needed
        // because the generator sometimes drops the last one, which would join two parts.
        std::string text;
        while (text.size() < (size_t(5) << 19)) text += random_swc_text(rng) + "\n";
        const std::string path = dir.file("big.swc");
        testkit::write_file(path, text);
        expect_same_as_oracle(path, "trial " + std::to_string(trial));
    }
}

// Lines up to the cap read as before, in pieces; a longer one is refused
// with its line named, by each reader.
TEST(ReadLimits, LineCapForEveryReader)
{
    testkit::TempDir dir;
    // Collects the messages of a run in a string and ignores progress, so that a run without
    // complaint leaves it empty.
    struct Channels final : morph::MessageSink {
        std::string messages;
        void progress(const char*, size_t) override {}
        void message(const char* t, size_t n) override { messages.append(t, n); }
    };
    using Count = qsizetype (*)(const QString&, morph::RunContext&);
    struct Case {
        const char* what;
        const char* file;
        std::string first_line;
        Count count;
    };
    // Each lambda picks the overload that takes a RunContext and reduces the result to a count, so
    // readers with different result types fit one function pointer.
    const Case cases[] = {
        {"swc", "a.swc", "1 1 0 0 0 1 -1\n",
         [](const QString& f, morph::RunContext& run) { return morph::read_swc_file(f, run).nodes.size(); }},
        {"apo", "a.apo", "1,,,,0,0,0\n",
         [](const QString& f, morph::RunContext& run) { return morph::read_apo_file(f, run).size(); }},
        {"marker", "a.marker", "1,2,3\n",
         [](const QString& f, morph::RunContext& run) { return morph::read_marker_file(f, run).size(); }},
    };
    for (const Case& c : cases) {
        // The first round is exactly at the cap and must read, the second is one byte over it and
        // must be refused.
        for (const int64_t extra : {0, 1}) {
            const std::string path = dir.file(c.file);
            testkit::write_file(path, c.first_line + std::string(size_t(morph::kMaxLineBytes + extra), ' ') + "\n" +
                                          c.first_line);
            Channels sink;
            morph::RunContext run;
            run.sink = &sink;
            const qsizetype got = c.count(QString::fromStdString(path), run);
            if (extra == 0) {
                EXPECT_EQ(got, 2) << c.what;
                EXPECT_EQ(sink.messages, "") << c.what;
            } else {
                EXPECT_EQ(got, 0) << c.what;
                // The message spells out 1048576, the value of kMaxLineBytes here, so a new cap
                // needs a new text in this line.
                EXPECT_EQ(sink.messages, "ERROR: " + path +
                                             ": line 2 is longer than 1048576 bytes, which no line of these files "
                                             "comes near; nothing is read.\n")
                    << c.what;
                EXPECT_EQ(run.failure, morph::Failure::input) << c.what;
            }
        }
    }
}

TEST(ReadSwc, MatchesTheLineByLineReaderOnRealAndFixtureFiles)
{
    std::vector<std::string> files = testkit::real_swc_files();
    QDir fixtures(QString::fromStdString(testkit::test_data_dir() + "/swc"));
    // Takes whatever files the folder holds, so a fixture added there is compared with the oracle
    // without a change here.
    for (const QString& f : fixtures.entryList(QDir::Files)) files.push_back(fixtures.filePath(f).toStdString());
    for (const std::string& f : files) expect_same_as_oracle(f, f);
}

TEST(WordConversions, AsQt4)
{
    struct IntCase {
        const char* word;
        int32_t value;
    };
    // One bad character spoils the whole word: "1,000" gives 0, not 1. White space around the
    // number is trimmed, the byte 0xa0 included.
    for (const IntCase& c : std::vector<IntCase>{{" 7 ", 7},
                                                 {"7\n", 7},
                                                 {"+7", 7},
                                                 {"\xa0"
                                                  "7",
                                                  7},
                                                 {"1.0", 0},
                                                 {"2147483647", 2147483647},
                                                 {"2147483648", 0},
                                                 {"-2147483648", INT32_MIN},
                                                 {"0x10", 0},
                                                 {"1,000", 0},
                                                 {"", 0}})
        EXPECT_EQ(morph::qt4_to_int(QString::fromLatin1(c.word)), c.value) << c.word;

    struct FloatCase {
        const char* word;
        float value;
    };
    // Compared by bits, so each rejected word has to give +0; a -0 for "-inf" would fail. "1.5f"
    // and "1,5" are rejected whole instead of being read up to the odd character.
    for (const FloatCase& c : std::vector<FloatCase>{{" 1.5 ", 1.5f},
                                                     {"1.5\n", 1.5f},
                                                     {".5", 0.5f},
                                                     {"1e39", 0},
                                                     {"inf", 0},
                                                     {"-inf", 0},
                                                     {"3.4028235e38", 0},
                                                     {"3.4028234e38", 3.4028234e38f},
                                                     {"-nan", 0},
                                                     {"1,5", 0},
                                                     {"1.5f", 0}})
        EXPECT_TRUE(same_bits(morph::qt4_to_float(QString::fromLatin1(c.word)), c.value)) << c.word;
    // "nan" is accepted while "-nan" above reads 0. Asking only for some NaN leaves its sign and
    // payload open.
    EXPECT_TRUE(std::isnan(morph::qt4_to_float("nan")));
}

// ---- Writing ------------------------------------------------------------------

TEST(AppendFixed, MatchesPrintf)
{
    std::mt19937_64 rng(77);
    // 0.125 is stored exactly and is a true tie at two decimals, while 0.0005 or 1.0005 lie
    // slightly beside the tie in binary. An implementation that scales and rounds can go wrong on
    // either kind.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.0005,
                                  0.0015,
                                  0.0025,
                                  1.0005,
                                  2.5,
                                  -2.5,
                                  0.125,
                                  0.005,
                                  1e-320,
                                  double(FLT_MAX),
                                  -double(FLT_MAX),
                                  DBL_MAX,
                                  -DBL_MAX,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    // Random bits cover all exponents as well as NaNs and infinities, and odd rounds narrow the
    // value to float first. The second value is a thousandth between -1000 and 999.999, close to
    // what coordinates look like at three decimals.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(i % 2 ? double(float(d)) : d);
        values.push_back(double(float(int64_t(rng() % 2000000) - 1000000) / 1000.0f));
    }
    for (double v : values) {
        for (int precision : {2, 3}) {
            for (int width : {0, 5}) {
                // The longest text is that of -DBL_MAX: a sign, 309 digits, the point and three
                // decimals, 314 characters.
                char expected[512];
                std::snprintf(expected, sizeof expected, "%*.*f", width, precision, v);
                std::string got;
                // append_fixed takes the precision before the width, whereas printf's "%*.*f"
                // takes the width first.
                morph::append_fixed(got, v, precision, width);
                // Fatal, since a broken formatter would otherwise report up to 1.6 million
                // failures.
                ASSERT_EQ(got, expected) << v;
            }
        }
    }
}

TEST(WriteSwc, ExactBytesAndRoundTrip)
{
    testkit::TempDir dir;
    morph::NeuronTree nt;
    nt.name = "  my cell ";
    nt.comment = " a comment";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct V {
        int n, type;
        float x, y, z, r;
        int parent, extra3, extra1;
        float extra2;
    };
    // The first node has values in all ten columns, to show which of them each format writes. The
    // second has a negative number, a NaN, a -0 and values that are very small and very large for
    // three decimals.
    for (const V& v : std::vector<V>{{1, 1, 0.5f, -1.25f, 1234.5678f, 2, -1, 8, 9, 10.25f},
                                     {-2, 3, 0.0005f, nan, -0.0f, 1e20f, 1, -1, -1, 0}}) {
        morph::NeuronSWC s;
        s.n = v.n;
        s.type = v.type;
        s.x = v.x;
        s.y = v.y;
        s.z = v.z;
        s.radius = v.r;
        s.parent = v.parent;
        s.extra3 = v.extra3;
        s.extra1 = v.extra1;
        s.extra2 = v.extra2;
        nt.nodes.append(s);
    }
    const std::string swc = dir.file("out.swc"), eswc = dir.file("out.eswc");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(morph::write_swc_file(QString::fromStdString(swc), nt));
    EXPECT_TRUE(morph::write_eswc_file(QString::fromStdString(eswc), nt));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "done with saving file: " + swc + "\ndone with saving file: " + eswc + "\n");

    // Lets printf work out the two values that are awkward to write by hand. The first always
    // takes five characters, so substr(0, 5) is that number and substr(6) is the second one, after
    // the blank.
    char z[64];
    std::snprintf(z, sizeof z, "%5.3f %5.3f", double(0.0005f), double(1e20f));
    const std::string head = "#name my cell\n#comment a comment\n##n,type,x,y,z,radius,parent\n";
    // The three blanks before nan are the separator and two of padding, as numbers are at least
    // five characters wide. The blanks around the name and the comment are trimmed on writing.
    EXPECT_EQ(testkit::read_file(swc), head + "1 1 0.500 -1.250 1234.568 2.000 -1\n" + "-2 3 " +
                                           std::string(z).substr(0, 5) + "   nan -0.000 " + std::string(z).substr(6) +
                                           " 1\n");
    EXPECT_EQ(testkit::read_file(eswc), head + "1 1 0.500 -1.250 1234.568 2.000 -1 8 9 10.250\n" + "-2 3 " +
                                            std::string(z).substr(0, 5) + "   nan -0.000 " + std::string(z).substr(6) +
                                            " 1 -1 -1 0.000\n");

    // Back again: trimmed name and comment, the fields to three decimals.
    for (const std::string& path : {swc, eswc}) {
        const morph::NeuronTree back = read_text(dir, testkit::read_file(path), "back.swc");
        EXPECT_EQ(back.name, "my cell");
        EXPECT_EQ(back.comment, "a comment");
        ASSERT_EQ(back.nodes.size(), 2);
        EXPECT_EQ(back.nodes[0].z, 1234.568f);
        EXPECT_EQ(back.nodes[1].n, -2);
        EXPECT_EQ(back.nodes[1].parent, 1);
        // Plain SWC ends at the parent column, so extra1 comes back as its default; the enhanced
        // file keeps the 9.
        EXPECT_EQ(back.nodes[0].extra1, path == eswc ? 9 : -1);
    }

    // An empty name is written as "#name " and read back as the base name.
    morph::NeuronTree unnamed = nt;
    unnamed.name.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(morph::write_swc_file(QString::fromStdString(dir.file("unnamed.swc")), unnamed));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testkit::read_file(dir.file("unnamed.swc")).substr(0, 7), "#name \n");
    EXPECT_EQ(read_text(dir, testkit::read_file(dir.file("unnamed.swc")), "base.swc").name, "base");
}

// A tree in metres keeps its shape: the whole file takes significant digits,
// where three decimals would write every coordinate as 0.000.
TEST(WriteSwc, TreeInMetresGetsSignificantDigits)
{
    testkit::TempDir dir;
    const morph::NeuronTree micrometres = read_text(dir, "1 1 0.5 1.25 3.125 2 -1\n2 3 1.5 1.25 3.125 0.5 1\n");
    // Derived by scaling, so both trees have the same shape and differ only in the size of their
    // numbers. 0.5 becomes 5e-7, which three decimals could not tell from 0.
    morph::NeuronTree metres = micrometres;
    for (morph::NeuronSWC& s : metres.nodes) {
        s.x *= 1e-6f;
        s.y *= 1e-6f;
        s.z *= 1e-6f;
        s.radius *= 1e-6f;
    }
    // The name is the base name of the file that read_text wrote, and the empty comment still
    // leaves its key and blank.
    const std::string head = "#name t\n#comment \n##n,type,x,y,z,radius,parent\n";
    struct Case {
        // A reference, not a copy: the check further down finds the cases in metres by comparing
        // addresses.
        const morph::NeuronTree& tree;
        bool enhanced;
        std::string want;
    };
    // Nine significant digits are enough to give back any float exactly, hence 4.99999999e-07 for
    // the float nearest to 0.5 * 1e-6. In this form an extra2 of 0 is written as "0", not "0.000".
    const Case cases[] = {
        {micrometres, false, head + "1 1 0.500 1.250 3.125 2.000 -1\n2 3 1.500 1.250 3.125 0.500 1\n"},
        {metres, false,
         head + "1 1 4.99999999e-07 1.24999997e-06 3.12499992e-06 1.99999999e-06 -1\n"
                "2 3 1.50000005e-06 1.24999997e-06 3.12499992e-06 4.99999999e-07 1\n"},
        {metres, true,
         head + "1 1 4.99999999e-07 1.24999997e-06 3.12499992e-06 1.99999999e-06 -1 -1 -1 0\n"
                "2 3 1.50000005e-06 1.24999997e-06 3.12499992e-06 4.99999999e-07 1 -1 -1 0\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.enhanced ? "out.eswc" : "out.swc");
        testing::internal::CaptureStdout();
        const bool ok = c.enhanced ? morph::write_eswc_file(QString::fromStdString(path), c.tree)
                                   : morph::write_swc_file(QString::fromStdString(path), c.tree);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        EXPECT_EQ(testkit::read_file(path), c.want);
        // Read back, every float is the one written.
        const morph::NeuronTree back = read_text(dir, testkit::read_file(path), "back.swc");
        ASSERT_EQ(back.nodes.size(), 2);
        if (&c.tree == &metres)
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(back.nodes[i].x, metres.nodes[i].x);
                EXPECT_EQ(back.nodes[i].z, metres.nodes[i].z);
                EXPECT_EQ(back.nodes[i].radius, metres.nodes[i].radius);
            }
    }
}

// The first writing may round coordinates, so they are not compared with the source. Rounding a
// second time must change nothing, which the comparison of the two written files shows; number,
// parent and type are whole and must survive exactly.
TEST(WriteSwc, RealNeuronsRoundTrip)
{
    testkit::TempDir dir;
    for (const std::string& f : testkit::real_swc_files()) {
        const morph::NeuronTree nt = read_text(dir, testkit::read_file(f), "in.swc");
        testing::internal::CaptureStdout();
        const bool once = morph::write_swc_file(QString::fromStdString(dir.file("once.swc")), nt);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(once);
        const morph::NeuronTree back = read_text(dir, testkit::read_file(dir.file("once.swc")), "in.swc");
        testing::internal::CaptureStdout();
        const bool twice = morph::write_swc_file(QString::fromStdString(dir.file("twice.swc")), back);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(twice);
        // Written once, the text is stable.
        EXPECT_EQ(testkit::read_file(dir.file("once.swc")), testkit::read_file(dir.file("twice.swc"))) << f;
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(back.nodes.size(), nt.nodes.size()) << f;
        for (int i = 0; i < nt.nodes.size(); ++i) {
            ASSERT_EQ(back.nodes[i].n, nt.nodes[i].n) << f;
            ASSERT_EQ(back.nodes[i].parent, nt.nodes[i].parent) << f;
            ASSERT_EQ(back.nodes[i].type, nt.nodes[i].type) << f;
        }
    }
}

TEST(WriteSwc, Failures)
{
    testkit::TempDir dir;
    // 20000 lines make well over a hundred kilobytes, so writing can fail while nodes are still
    // being put out. With an empty tree there is little but the header, and the error may come
    // only when buffers are flushed.
    morph::NeuronTree big;
    for (int i = 0; i < 20000; ++i) {
        morph::NeuronSWC s;
        s.n = i + 1;
        big.nodes.append(s);
    }
    struct Case {
        const char* what;
        QString path;
        morph::NeuronTree tree;
        std::string out;
    };
    const std::string failure = "Could not open the file to save the neuron.\n";
    // Opening /dev/full on Linux works and writing to it fails with "no space left", so these
    // cases reach the write errors that a missing folder never gets to. Both kinds must end in the
    // same message and a false result.
    const std::vector<Case> cases = {
        {"a folder that does not exist", QString::fromStdString(dir.file("no/such.swc")), morph::NeuronTree(), failure},
        {"a full disk, small tree", "/dev/full", morph::NeuronTree(), failure},
        {"a full disk, large tree", "/dev/full", big, failure},
        {"no name and no dialog", "", morph::NeuronTree(), "save file: \n"},
        {"a blank name and no dialog", " \t ", big, "save file: \n"},
    };
    for (const Case& c : cases) {
        using Writer = bool (*)(const QString&, const morph::NeuronTree&);
        // The conversion to Writer selects the overload with two arguments, so both formats go
        // through the same table.
        for (Writer writer : {Writer(morph::write_swc_file), Writer(morph::write_eswc_file)}) {
            std::fflush(stdout);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(writer(c.path, c.tree)) << c.what;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        }
    }
    EXPECT_FALSE(testkit::file_exists(dir.file(" \t ")));
}

// The one line formatter every SWC writer goes through prints as the printf
// formats the writers had, on random numbers, ties, NaNs and infinities.
TEST(SwcColumns, PrintAsPrintfWould)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> wide(-1e7, 1e7);
    const double special[] = {0.0,
                              -0.0,
                              0.005,
                              -0.005,
                              0.125,
                              2.5,
                              1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    const morph::SwcNumberFormat formats[] = {{3, 5}, {2, 0}, {6, 0}};
    for (int i = 0; i < 20000; i++) {
        // Every third row takes its four numbers from the special values, the others from the wide
        // range.
        const auto pick = [&] { return i % 3 == 0 ? special[random() % std::size(special)] : wide(random); };
        // The casts to long come before the subtraction; in the generator's unsigned type, a value
        // below 1000 would wrap round instead of turning negative.
        const morph::SwcRow row{long(random() % 2000) - 1000, long(random() % 8), pick(), pick(), pick(), pick(),
                                long(random() % 2000) - 1000};
        // Position and radius formats step at different speeds, so any nine rows in a row cover
        // all nine pairs, such as rows 0 to 2 with the first radius format.
        const morph::SwcNumberFormat& position = formats[i % 3];
        const morph::SwcNumberFormat& radius = formats[(i / 3) % 3];
        std::string line;
        morph::append_swc_columns(line, row, position, radius);
        // Four times 1e300 with six decimals takes 4 * 308 = 1232 characters, so this leaves room
        // for the whole numbers and blanks.
        char expected[2048];
        std::snprintf(expected, sizeof expected, "%ld %ld %*.*f %*.*f %*.*f %*.*f %ld", row.n, row.type, position.width,
                      position.precision, row.x, position.width, position.precision, row.y, position.width,
                      position.precision, row.z, radius.width, radius.precision, row.radius, row.parent);
        ASSERT_EQ(line, expected) << i;
    }
}
