// The match export files: SWC segments, APO clouds, marker blocks and the
// matched landmarks of one set.
#include "correspondence/corrset_util.h"

#include "morphology/morphfiles.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using testkit::capture;
using testkit::Captured;
using testkit::file_exists;
using testkit::read_file;
using testkit::TempDir;

namespace
{

// Point i is (base + i, base + 10i, base + 100i), so points(3, 5) ends with (7, 25, 205). The axes
// grow at different rates, which makes swapped coordinates show from the second point on.
morph::PointSet points(int n, double base)
{
    morph::PointSet s;
    for (int i = 0; i < n; i++) s.push_back({base + i, base + 10 * i, base + 100 * i});
    return s;
}

// std::getline drops the line end and adds no empty entry after a final newline, so the size of
// the result is the number of lines written.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// All four writers report success on standard output with this same line, so a change of wording
// in one of them has to be made in the others and here.
std::string complete(const std::string& path)
{
    return "output registration result to " + path + " complete!\n";
}

} // namespace

TEST(ExportMatches2Swc, SegmentsAndLoneRoots)
{
    TempDir dir;
    const std::string path = dir.file("m.swc");
    // The coordinates 4.005 and 60.125 pin the rounding to two decimals. The double nearest to
    // 4.005 lies just below it and prints as 4.00; 60.125 is an exact tie and goes to the even
    // digit, 60.12.
    const morph::PointSet a = {{1, 2, 3}, {4.005, 5, 6}, {-7, 8, 9}};
    const morph::PointSet b = {{10, 20, 30}, {40, 50, 60.125}};
    // The index list pairs a[0] with b[1] and a[2] with b[0], and -1 leaves a[1] without a
    // partner.
    Captured msg = capture([&] { EXPECT_TRUE(morph::export_matches_swc(a, b, {1, -1, 0}, path.c_str())); });
    EXPECT_EQ(msg.out, complete(path));
    EXPECT_EQ(msg.err, "");
    // Node numbers run on through the file: a point of the first set is a root of type 1, and its
    // partner follows at once as type 4 with that root as parent. The lone a[1] takes number 3, so
    // the second segment is 4 and 5. The radius is printed with six decimals for roots and two for
    // partners, and the text comparison holds both forms.
    EXPECT_EQ(read_file(path), "# point cloud registration result.\n"
                               "1 1 1.00 2.00 3.00 0.500000 -1\n"
                               "2 4 40.00 50.00 60.12 0.50 1\n"
                               "3 1 4.00 5.00 6.00 0.500000 -1\n"
                               "4 1 -7.00 8.00 9.00 0.500000 -1\n"
                               "5 4 10.00 20.00 30.00 0.50 4\n");
    // The result is an SWC tree of two segments and a lone root.
    const morph::NeuronTree t = morph::read_swc_file(QString::fromStdString(path));
    ASSERT_EQ(t.nodes.size(), 5);
    // Indexes count from 0 and node numbers from 1, so nodes[1] is node 2, the partner hanging on
    // node 1.
    EXPECT_EQ(t.nodes[1].parent, 1);
    EXPECT_EQ(t.nodes[4].parent, 4);
    EXPECT_EQ(t.nodes[2].parent, -1);
}

// Points in metres: two decimals would put every segment at the origin.
TEST(ExportMatches2Swc, PointsInMetresGetSignificantDigits)
{
    TempDir dir;
    const std::string path = dir.file("m.swc");
    const morph::PointSet a = {{1e-6, 2e-6, 3e-6}, {4e-6, 5e-6, 6e-6}};
    const morph::PointSet b = {{1.5e-6, 2e-6, 3e-6}};
    Captured msg = capture([&] { EXPECT_TRUE(morph::export_matches_swc(a, b, {0, -1}, path.c_str())); });
    // The radius changes form along with the coordinates: 0.5 in both kinds of line, instead of
    // 0.500000 and 0.50. Numbering and parents stay as in the two-decimal form.
    EXPECT_EQ(read_file(path), "# point cloud registration result.\n"
                               "1 1 1e-06 2e-06 3e-06 0.5 -1\n"
                               "2 4 1.5e-06 2e-06 3e-06 0.5 1\n"
                               "3 1 4e-06 5e-06 6e-06 0.5 -1\n");
}

TEST(ExportMatches2Apo, NumberingRunsOverTheSets)
{
    TempDir dir;
    const std::string path = dir.file("m.apo");
    const morph::PointSet a = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const morph::PointSet b = {{-1, -2, -3}, {0.125, 0.5, 0.75}, {100, 200, 300}};
    // The third set may be longer than the second for this writer; a shorter one is refused. The
    // extra point (99, 99, 99) must not turn up in any output below.
    const morph::PointSet inv = {{11, 12, 13}, {14, 15, 16}, {17, 18, 19}, {99, 99, 99}};
    Captured msg = capture([&] { EXPECT_TRUE(morph::export_matches_apo(a, b, inv, path.c_str(), 12)); });
    EXPECT_EQ(msg.out, complete(path));
    // The coordinates are written in the order z, x, y, so (1, 2, 3) becomes 3.00,1.00,2.00. The
    // first two columns both hold a running number that does not restart: the second set begins at
    // 3. Red marks the first set and blue the second.
    EXPECT_EQ(read_file(path), "0,0,,,3.00,1.00,2.00,,,,30.00,,,,,255,0,0\n"
                               "1,1,,,6.00,4.00,5.00,,,,30.00,,,,,255,0,0\n"
                               "2,2,,,9.00,7.00,8.00,,,,30.00,,,,,255,0,0\n"
                               "3,3,,,-3.00,-1.00,-2.00,,,,30.00,,,,,0,0,255\n"
                               "4,4,,,0.75,0.12,0.50,,,,30.00,,,,,0,0,255\n"
                               "5,5,,,300.00,100.00,200.00,,,,30.00,,,,,0,0,255\n");

    // The lines follow the APO column map: 18 columns, no random draws.
    QList<morph::CellAPO> cells;
    capture([&] { cells = morph::read_apo_file(QString::fromStdString(path)); });
    ASSERT_EQ(cells.size(), 6);
    EXPECT_EQ(cells[5].n, 5);
    EXPECT_EQ(cells[5].orderinfo, "5");
    EXPECT_EQ(cells[5].x, 100.0f);
    EXPECT_EQ(cells[5].y, 200.0f);
    EXPECT_EQ(cells[5].z, 300.0f);
    EXPECT_EQ(cells[5].volsize, 30.0f);
    EXPECT_EQ(cells[5].color.b, 255);
    EXPECT_EQ(cells[5].color.r, 0);

    // Set 3 writes |arr_2| points even when arr_2_invp is longer.
    msg = capture([&] { EXPECT_TRUE(morph::export_matches_apo(a, b, inv, path.c_str(), 30)); });
    EXPECT_EQ(read_file(path), "0,0,,,13.00,11.00,12.00,,,,30.00,,,,,0,255,0\n"
                               "1,1,,,16.00,14.00,15.00,,,,30.00,,,,,0,255,0\n"
                               "2,2,,,19.00,17.00,18.00,,,,30.00,,,,,0,255,0\n");
}

TEST(ExportMatches2Apo, OutputCodes)
{
    struct Case {
        int code;
        std::string colours; // the colour of each line, in order: R, B, G
    };
    // The digits of the code name the sets in rising order, and a trailing 0 fills up a code for a
    // single set. The last three codes match no accepted combination, yet the call still returns
    // true and prints its completion line, so the return value does not tell a caller that the
    // code was unknown.
    const Case cases[] = {{10, "RR"},     {20, "BBB"},       {30, "GGG"}, {12, "RRBBB"}, {13, "RRGGG"},
                          {23, "BBBGGG"}, {123, "RRBBBGGG"}, {0, ""},     {21, ""},      {1234, ""}};
    TempDir dir;
    const std::string path = dir.file("c.apo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Captured msg = capture([&] {
            // The first set has two points and the others three, so a set written in the wrong
            // place changes the expected letters: 123 gives two R, three B and three G.
            EXPECT_TRUE(morph::export_matches_apo(points(2, 1), points(3, 5), points(3, 9), path.c_str(), c.code));
        });
        EXPECT_EQ(msg.out, complete(path));
        std::string got;
        int n = 0;
        for (const std::string& line : lines_of(read_file(path))) {
            // A search with rfind limited to position 0 tests only the start of the line. The
            // counter n goes on over the sets, as the numbering in the file must.
            EXPECT_EQ(line.rfind(std::to_string(n) + "," + std::to_string(n) + ",", 0), 0u) << line;
            n++;
            // Each of the three colour endings is eight characters long, comma included, so one
            // fixed cut serves them all. Any other ending becomes a question mark and fails the
            // comparison.
            const std::string tail = line.substr(line.size() - 8);
            got += tail == ",255,0,0" ? 'R' : tail == ",0,0,255" ? 'B' : tail == ",0,255,0" ? 'G' : '?';
        }
        EXPECT_EQ(got, c.colours);
    }
}

TEST(ExportMatches2Marker, BlockLengths)
{
    struct Case {
        int n1, n2, code;
        size_t block;
    };
    // The block length is the smallest power of ten greater than the larger of the two sizes: 9
    // gives 10, 10 gives 100, 99 gives 100 and 100 gives 1000. Sets that are not written count as
    // well: with sizes 1 and 10, code 10 writes only the first set but still uses blocks of 100.
    const Case cases[] = {
        {9, 3, 12, 10},   {3, 9, 123, 10},    {10, 1, 12, 100},     {1, 10, 10, 100},     {5, 12, 123, 100},
        {99, 1, 20, 100}, {100, 2, 13, 1000}, {1000, 1, 30, 10000}, {9999, 1, 10, 10000}, {10000, 1, 10, 100000},
    };
    TempDir dir;
    const std::string path = dir.file("m.marker");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n1 << " " << c.n2 << " code " << c.code);
        // The third set takes its size from the second, because this writer refuses any difference
        // between the two, longer or shorter.
        const morph::PointSet a = points(c.n1, 0), b = points(c.n2, 0.5), inv = points(c.n2, -3);
        Captured msg = capture([&] { EXPECT_TRUE(morph::export_matches_marker(a, b, inv, path.c_str(), c.code)); });
        EXPECT_EQ(msg.out, complete(path));
        const std::vector<std::string> lines = lines_of(read_file(path));
        std::string digits; // the sets named by the code, in writing order
        for (char d : std::to_string(c.code))
            if (d != '0') digits += d;
        // One header line, one blank block and one block for each written set. Sizes 9 and 3 with
        // code 12 give 1 + 10 * 3 = 31 lines.
        ASSERT_EQ(lines.size(), 1 + c.block * (1 + digits.size()));
        EXPECT_EQ(lines[0], "#x,y,z,radius,shape,name,comment");
        for (size_t j = 1; j <= c.block; j++) ASSERT_EQ(lines[j], ",,,,,,");
        // The k-th written set holds data lines k*L+1 .. k*L+L.
        for (size_t k = 1; k <= digits.size(); k++) {
            const morph::PointSet& set = digits[k - 1] == '1' ? a : digits[k - 1] == '2' ? b : inv;
            for (size_t j = 0; j < c.block; j++) {
                // Index 0 is the header and block 0 is blank, so point j of the k-th written set
                // is at k * L + j + 1. With L = 10, point 3 of the second set is at index 24.
                const std::string& line = lines[k * c.block + j + 1];
                if (j < set.size()) {
                    char want[128];
                    // This writer shifts each coordinate by one: the origin comes out as
                    // 1.00,1.00,1.00. The APO and matched-marker writers do not. The four commas
                    // at the end leave radius, shape, name and comment blank.
                    std::snprintf(want, sizeof want, "%.2f,%.2f,%.2f,,,,", set[j].x + 1, set[j].y + 1, set[j].z + 1);
                    ASSERT_EQ(line, want) << "set " << k << " point " << j;
                } else {
                    ASSERT_EQ(line, ",,,,,,") << "set " << k << " line " << j;
                }
            }
        }
    }
}

TEST(ExportMatches2Marker, UnknownCodeWritesTheBlankBlockOnly)
{
    TempDir dir;
    const std::string path = dir.file("u.marker");
    // Code 31 lists known sets in the wrong order and counts as unknown. It is not an error: the
    // call returns true, and two points still give a blank block of ten lines.
    Captured msg = capture(
        [&] { EXPECT_TRUE(morph::export_matches_marker(points(2, 0), points(2, 0), points(2, 0), path.c_str(), 31)); });
    EXPECT_EQ(msg.out, complete(path));
    std::string want = "#x,y,z,radius,shape,name,comment\n";
    for (int i = 0; i < 10; i++) want += ",,,,,,\n";
    EXPECT_EQ(read_file(path), want);
}

TEST(ExportValidMarker, MatchedPointsOfEitherSet)
{
    struct Case {
        int flag;
        std::vector<int> match;
        std::string body;
    };
    const morph::PointSet set = {{1, 2, 3}, {4, 5, 6}, {7.5, -8.25, 9}};
    // Flag 1 writes point i when match[i] is not -1; flag 2 writes point match[i]. For {2, -1, 0}
    // the first gives points 0 and 2, the second points 2 and 0. The order follows the index list,
    // and a point matched twice is written twice.
    const Case cases[] = {
        {1, {2, -1, 0}, "1.000000,2.000000,3.000000,,,,\n7.500000,-8.250000,9.000000,,,,\n"},
        {2, {2, -1, 0}, "7.500000,-8.250000,9.000000,,,,\n1.000000,2.000000,3.000000,,,,\n"},
        {2, {1, 1}, "4.000000,5.000000,6.000000,,,,\n4.000000,5.000000,6.000000,,,,\n"},
        // Flag 1 reads point i, so an arr1d_1to2index longer than the set
        // is fine while its tail is unmatched.
        {1, {0, -1, -1, -1, -1}, "1.000000,2.000000,3.000000,,,,\n"},
        {1, {-1, -1, -1}, ""},
        {2, {-1}, ""},
    };
    TempDir dir;
    const std::string path = dir.file("v.marker");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Captured msg = capture([&] { EXPECT_TRUE(morph::export_matched_markers(c.flag, set, c.match, path.c_str())); });
        EXPECT_EQ(msg.out, complete(path));
        EXPECT_EQ(read_file(path), "#x,y,z,radius,shape,name,comment,color_r,color_g,color_b\n" + c.body);
    }
}

// Each refusal prints its message on standard error and creates no file.
TEST(ExportWriters, Refusals)
{
    TempDir dir;
    const std::string path = dir.file("never");
    const char* p = path.c_str();
    // Sets of three, two and no points are enough to build each mismatch below. The lambdas hold
    // references, so these must stay alive until the loop has run.
    const morph::PointSet three = points(3, 0), two = points(2, 0), none;
    struct Case {
        const char* what;
        std::function<bool()> call;
        const char* err;
    };
    const Case cases[] = {
        {"swc empty arr_1", [&] { return morph::export_matches_swc(none, two, {}, p); },
         "ERROR: Invalid array in null! \n"},
        {"swc empty arr_2",
         [&] {
             return morph::export_matches_swc(three, none, {0, 0, 0}, p);
         },
         "ERROR: Invalid array in null! \n"},
        {"swc short index",
         [&] {
             // Two entries for three points: the SWC writer wants exactly one entry for each point
             // of the first set.
             return morph::export_matches_swc(three, two, {0, 1}, p);
         },
         "ERROR: arr1d_1to2index should have same size as arr_1! \n"},
        {"swc partner outside",
         [&] {
             // The second set has two points, so 0 and 1 are the valid partners and 2 is the first
             // index beyond the end.
             return morph::export_matches_swc(three, two, {0, 2, -1}, p);
         },
         "ERROR: arr1d_1to2index holds an index outside arr_2! \n"},
        {"swc partner below -1",
         [&] {
             // Only -1 means unmatched. Other negative values are refused instead of being treated
             // as a missing partner.
             return morph::export_matches_swc(three, two, {0, -2, -1}, p);
         },
         "ERROR: arr1d_1to2index holds an index outside arr_2! \n"},
        {"swc null name",
         [&] {
             return morph::export_matches_swc(three, two, {0, 1, -1}, nullptr);
         },
         "ERROR: filename is null! \n"},
        {"apo empty", [&] { return morph::export_matches_apo(three, none, none, p, 12); },
         "ERROR: Invalid array in null! \n"},
        {"apo short invp", [&] { return morph::export_matches_apo(two, three, two, p, 12); },
         "ERROR: arr_2_invp should have same size as arr_2! \n"},
        {"apo null name", [&] { return morph::export_matches_apo(two, three, three, nullptr, 12); },
         "ERROR: filename is null! \n"},
        {"marker empty", [&] { return morph::export_matches_marker(none, three, three, p, 12); },
         "ERROR: Invalid array in null! \n"},
        {"marker short invp", [&] { return morph::export_matches_marker(two, three, two, p, 12); },
         "ERROR: arr_2_invp should have same size as arr_2! \n"},
        {"marker long invp", [&] { return morph::export_matches_marker(two, two, three, p, 12); },
         "ERROR: arr_2_invp should have same size as arr_2! \n"},
        {"marker null name", [&] { return morph::export_matches_marker(two, three, three, nullptr, 12); },
         "ERROR: filename is null! \n"},
        {"valid flag", [&] { return morph::export_matched_markers(3, three, {0}, p); },
         "ERROR: output_flag is invalid! (1: output valid/matched marker in arr_1; 2: output valid/matched marker "
         "in arr_2) \n"},
        {"valid empty set", [&] { return morph::export_matched_markers(1, none, {0}, p); },
         "ERROR: Invalid array is null! \n"},
        {"valid empty index", [&] { return morph::export_matched_markers(2, three, {}, p); },
         "ERROR: arr1d_1to2index is empty! \n"},
        {"valid flag 1 outside",
         [&] {
             // With flag 1 the position in the list is what counts. The third entry is matched, so
             // it would read point 2 of a set of two, although its value 0 is in range.
             return morph::export_matched_markers(1, two, {0, 1, 0}, p);
         },
         "ERROR: arr1d_1to2index holds an index outside the point set! \n"},
        {"valid flag 2 outside",
         [&] {
             // With flag 2 the value is the index, so here the 2 itself is outside the set.
             return morph::export_matched_markers(2, two, {0, 2}, p);
         },
         "ERROR: arr1d_1to2index holds an index outside the point set! \n"},
        {"valid flag 2 negative", [&] { return morph::export_matched_markers(2, two, {-5}, p); },
         "ERROR: arr1d_1to2index holds an index outside the point set! \n"},
        {"valid null name", [&] { return morph::export_matched_markers(1, two, {0}, nullptr); },
         "ERROR: filename is null! \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from true makes a call that did not assign a result fail the check.
        bool ok = true;
        Captured msg = capture([&] { ok = c.call(); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg.err, c.err);
        EXPECT_EQ(msg.out, "");
        // The arguments have to be checked before the file is opened, or a refused call would
        // leave a file behind or wipe an existing one.
        EXPECT_FALSE(file_exists(path));
    }
}

// A file that cannot be created, and one that cannot be written (full disk).
TEST(ExportWriters, OpenAndWriteFailures)
{
    TempDir dir;
    const morph::PointSet three = points(3, 0);
    const std::vector<int> match = {0, 1, 2};
    // Each writer gets valid arguments, so the file name alone can make it fail.
    const std::function<bool(const char*)> writers[] = {
        [&](const char* f) { return morph::export_matches_swc(three, three, match, f); },
        [&](const char* f) { return morph::export_matches_apo(three, three, three, f, 123); },
        [&](const char* f) { return morph::export_matches_marker(three, three, three, f, 123); },
        [&](const char* f) { return morph::export_matched_markers(2, three, match, f); },
    };
    const std::string unopenable = dir.file("no/such/folder/out");
    for (size_t w = 0; w < 4; w++) {
        SCOPED_TRACE(w);
        bool ok = true;
        Captured msg = capture([&] { ok = writers[w](unopenable.c_str()); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg.err, "ERROR: Failed to open file to write! \n");
        // On Linux this device opens normally and fails each write for lack of space. Buffered
        // output may report that only on flush or close, so a writer that checks its print calls
        // alone would wrongly return true for such short files.
        msg = capture([&] { ok = writers[w]("/dev/full"); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg.err, "ERROR: Failed to write file! \n");
        EXPECT_EQ(msg.out, "");
    }
}
