// APO point clouds, marker landmarks and ANO annotation linker files.
#include "morphology/morphfiles.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using testkit::capture;
using testkit::Captured;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

namespace
{

// The readers take missing colours from the C generator. A fixed seed makes those draws
// repeatable, so the expected values can be worked out beforehand.
constexpr unsigned kSeed = 20240607u;

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The next n draws of the C generator after srand(seed).
std::vector<int> draws_after_seed(unsigned seed, int n)
{
    // This moves the shared generator. A caller that wants a reader to see the same sequence must
    // seed it again afterwards.
    std::srand(seed);
    std::vector<int> out;
    for (int i = 0; i < n; i++) out.push_back(std::rand());
    return out;
}

// The colour the readers derive from three draws A, B, C.
morph::RgbaColor colour_from(int ra, int rb, int rc)
{
    // Each draw is reduced to 0..254 and the three are scaled to a vector of length 1. Draws of 3,
    // 4 and 0 have length 5 and give 0.6, 0.8 and 0, hence blue 153, green 204 and red 0.
    double a = ra % 255, b = rb % 255, c = rc % 255;
    const double len = std::sqrt(a * a + b * b + c * c);
    // Three zeros have no direction. Without this check 0 / 0 would give NaN, which cannot be
    // converted to a byte; with it the colour is black.
    if (len > 0) {
        a /= len;
        b /= len;
        c /= len;
    }
    morph::RgbaColor col;
    // The order is reversed: the first draw ends in blue and the third in red.
    col.r = static_cast<unsigned char>(255.0 * c);
    col.g = static_cast<unsigned char>(255.0 * b);
    col.b = static_cast<unsigned char>(255.0 * a);
    col.a = 255;
    return col;
}

void expect_colour(const morph::RgbaColor& got, int r, int g, int b, int a = 255)
{
    EXPECT_EQ(got.r, r);
    EXPECT_EQ(got.g, g);
    EXPECT_EQ(got.b, b);
    EXPECT_EQ(got.a, a);
}

// How many draws the generator has advanced since srand(seed): the next
// value is looked up in the seeded sequence.
int draws_consumed(unsigned seed, int next_value, int limit = 16)
{
    // This seeds the generator again, so the value to look up must be drawn first; passing
    // std::rand() as the argument does that. Finding it at index 0 means no draws were made, and
    // -1 means it is not among the first limit values.
    const std::vector<int> seq = draws_after_seed(seed, limit);
    for (int i = 0; i < limit; i++)
        if (seq[static_cast<size_t>(i)] == next_value) return i;
    return -1;
}

// Runs in another working folder and comes back, for the relative-name cases.
struct InFolder {
    // The old folder is stored before the change. The destructor goes back to it even when a
    // failed ASSERT leaves the test early.
    explicit InFolder(const std::string& dir) : saved(QDir::currentPath()) { EXPECT_TRUE(QDir::setCurrent(q(dir))); }
    ~InFolder() { QDir::setCurrent(saved); }
    QString saved;
};

} // namespace

// ---------------------------------------------------------------- APO

TEST(ApoFile, RoundTripAddsABlankBeforeOrderinfoAndName)
{
    TempDir dir;
    const std::string path = dir.file("cells.apo");
    QList<morph::CellAPO> cells;
    morph::CellAPO a;
    a.n = 7;
    a.orderinfo = "ord";
    a.name = "soma";
    a.comment = "first";
    // Coordinates are written as whole numbers, made by adding 0.5 and cutting off the fraction:
    // 12.5 becomes 13, -0.7 becomes 0 and -1.7 becomes -1. This is not rounding to nearest for
    // negative values, and reading the file back cannot restore the originals.
    a.x = 12.5f;
    a.y = -0.7f;
    a.z = -1.7f;
    a.pixmax = 1.25f;
    a.intensity = 99.5f;
    a.sdev = 0.125f;
    a.volsize = 3.5f;
    a.mass = 42.0f;
    a.color = {10, 20, 30, 40};
    cells.append(a);
    // The second cell leaves most fields at their defaults, which come out as zeros and a white
    // colour.
    morph::CellAPO b;
    b.n = -3;
    b.x = 0.49f;
    b.y = 100.2f;
    b.z = 2.5f;
    cells.append(b);

    Captured msg = capture([&] { ASSERT_TRUE(morph::write_apo_file(q(path), cells)); });
    EXPECT_EQ(msg.out, "done with saving file: " + path + "\n");
    // The columns run z, x, y, unlike the order of the fields in the cell. The other measurements
    // keep three decimals, so the fractions chosen above survive exactly.
    EXPECT_EQ(read_file(path), "##n,orderinfo,name,comment,z,x,y, pixmax,intensity,sdev,volsize,mass,,,, "
                               "color_r,color_g,color_b\n"
                               "7, ord, soma,first, -1,13,0, 1.250,99.500,0.125,3.500,42.000,,,,10,20,30\n"
                               "-3, , ,, 3,0,100, 0.000,0.000,0.000,0.000,0.000,,,,255,255,255\n");

    QList<morph::CellAPO> back;
    capture([&] { back = morph::read_apo_file(q(path)); });
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].n, 7);
    // The writer puts a blank before these two fields and the APO reader keeps it, so another
    // round trip would add one more. The comment is written without a blank and comes back as it
    // was.
    EXPECT_EQ(back[0].orderinfo, " ord");
    EXPECT_EQ(back[0].name, " soma");
    EXPECT_EQ(back[0].comment, "first");
    EXPECT_EQ(back[0].z, -1.0f);
    EXPECT_EQ(back[0].x, 13.0f);
    EXPECT_EQ(back[0].y, 0.0f);
    EXPECT_EQ(back[0].pixmax, 1.25f);
    EXPECT_EQ(back[0].intensity, 99.5f);
    EXPECT_EQ(back[0].sdev, 0.125f);
    EXPECT_EQ(back[0].volsize, 3.5f);
    EXPECT_EQ(back[0].mass, 42.0f);
    expect_colour(back[0].color, 10, 20, 30); // alpha is not carried
    EXPECT_TRUE(back[0].visible);
    EXPECT_EQ(back[1].n, -3);
    EXPECT_EQ(back[1].orderinfo, " ");
    EXPECT_EQ(back[1].name, " ");
    EXPECT_EQ(back[1].comment, "");
    EXPECT_EQ(back[1].z, 3.0f);
    EXPECT_EQ(back[1].x, 0.0f);
    EXPECT_EQ(back[1].y, 100.0f);
}

// The number of random draws depends on the column count: intensity when at
// most 8 columns, then the colour (three draws) when at most 15.
TEST(ApoFile, RandomDrawsByColumnCount)
{
    struct Case {
        const char* line;
        int draws;
        bool random_intensity;
        bool random_colour;
        float intensity; // when read from the file
        float volsize;
    };
    // The rows step over the two limits. Eight columns need four draws, nine need three, fifteen
    // still need three and sixteen need none. The volume size stays at its default of 1 until an
    // eleventh column supplies it.
    const Case cases[] = {
        {"7,a,b\n", 4, true, true, 0, 1},
        {"1,,,,1,2,3,4\n", 4, true, true, 0, 1},
        {"1,,,,1,2,3,4,9\n", 3, false, true, 9, 1},
        {"1,,,,1,2,3,4,9,5\n", 3, false, true, 9, 1},
        {"1,,,,1,2,3,4,9,5,6\n", 3, false, true, 9, 6},
        {"1,,,,1,2,3,4,9,5,6,8\n", 3, false, true, 9, 6},
        {"1,,,,1,2,3,4,9,5,6,8,,,\n", 3, false, true, 9, 6},
        {"1,,,,1,2,3,4,9,5,6,8,,,,17\n", 0, false, false, 9, 6},
        {"1,,,,1,2,3,4,9,5,6,8,,,,17,18,19\n", 0, false, false, 9, 6},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("one.apo");
        write_file(path, c.line);
        const std::vector<int> seq = draws_after_seed(kSeed, 8);
        // Building the expected sequence has moved the generator, so it is seeded again just
        // before the read.
        std::srand(kSeed);
        QList<morph::CellAPO> cells;
        capture([&] { cells = morph::read_apo_file(q(path)); });
        // The next value after the read shows how far the reader went: if it equals entry 3 of the
        // sequence, three draws were used.
        EXPECT_EQ(draws_consumed(kSeed, std::rand()), c.draws);
        ASSERT_EQ(cells.size(), 1);
        const morph::CellAPO& cell = cells[0];
        // The index follows the reader's order of drawing. A random intensity takes entry 0 and
        // pushes the colour to entries 1 to 3; otherwise the colour starts at entry 0.
        size_t next = 0;
        if (c.random_intensity)
            EXPECT_EQ(cell.intensity, static_cast<float>(seq[next++] % 255));
        else
            EXPECT_EQ(cell.intensity, c.intensity);
        if (c.random_colour) {
            const morph::RgbaColor want = colour_from(seq[next], seq[next + 1], seq[next + 2]);
            expect_colour(cell.color, want.r, want.g, want.b);
        }
        EXPECT_EQ(cell.volsize, c.volsize);
    }
}

TEST(ApoFile, ThreeColumnLineKeepsDefaults)
{
    TempDir dir;
    const std::string path = dir.file("short.apo");
    write_file(path, "7,a,b\n");
    QList<morph::CellAPO> cells;
    capture([&] { cells = morph::read_apo_file(q(path)); });
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells[0].n, 7);
    // The file has no blank before this field, so none is read; the leading blanks in the round
    // trip come from the writer.
    EXPECT_EQ(cells[0].orderinfo, "a");
    EXPECT_EQ(cells[0].name, "b\n"); // the line end stays with the last field
    EXPECT_EQ(cells[0].x, 0.0f);
    EXPECT_EQ(cells[0].y, 0.0f);
    EXPECT_EQ(cells[0].z, 0.0f);
}

TEST(ApoFile, ColourColumnsKeepTheLowEightBits)
{
    struct Case {
        const char* line;
        int r, g, b;
    };
    // Values above 255 wrap: 300 - 256 = 44, 256 gives 0 and 511 gives 255. Negative numbers and
    // text that is no number give 0 instead of wrapping. A component without a column stays at
    // 255, since one colour column is enough to switch off the random colour.
    const Case cases[] = {
        {"1,,,,0,0,0,0,0,0,0,0,,,,300\n", 44, 255, 255},
        {"1,,,,0,0,0,0,0,0,0,0,,,,300,256\n", 44, 0, 255},
        {"1,,,,0,0,0,0,0,0,0,0,,,,300,256,511\n", 44, 0, 255},
        {"1,,,,0,0,0,0,0,0,0,0,,,, 12 ,-5,x\n", 12, 0, 0},
        // Latin-1 no-break space and NEL count as white space, as in Qt 4.
        {"1,,,,0,0,0,0,0,0,0,0,,,,\xa0"
         "7,8\xa0,\x85"
         "9\n",
         7, 8, 9},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("col.apo");
        write_file(path, c.line);
        QList<morph::CellAPO> cells;
        capture([&] { cells = morph::read_apo_file(q(path)); });
        ASSERT_EQ(cells.size(), 1);
        expect_colour(cells[0].color, c.r, c.g, c.b);
    }
}

TEST(ApoFile, AllZeroColourDrawsGiveBlack)
{
    // Find where the seeded sequence gives three draws of 0 (mod 255) in a row.
    constexpr long kSearchLimit = 400000000L;
    // Three zeros in a row turn up about once in 255 * 255 * 255, or 16.6 million, draws. The
    // limit of 400 million leaves ample room, but the search can take a while.
    std::srand(kSeed);
    long skip = -1;
    int run = 0;
    for (long i = 0; i < kSearchLimit; i++) {
        // Counts zeros in a row and starts over at any other value. When the count reaches 3, i is
        // the last of them, so i - 2 draws come before the run.
        run = std::rand() % 255 == 0 ? run + 1 : 0;
        if (run == 3) {
            skip = i - 2;
            break;
        }
    }
    ASSERT_GE(skip, 0) << "no run of three zero draws found";

    TempDir dir;
    const std::string path = dir.file("twelve.apo");
    write_file(path, "1,,,,1,2,3,4,9,5,6,8\n"); // 12 columns: colour draws only
    // Replays the same sequence up to the run, so that the reader's next three draws are the
    // zeros. This fits only while the line above causes no intensity draw, which would take the
    // first of them.
    std::srand(kSeed);
    for (long i = 0; i < skip; i++) std::rand();
    QList<morph::CellAPO> cells;
    capture([&] { cells = morph::read_apo_file(q(path)); });
    ASSERT_EQ(cells.size(), 1);
    expect_colour(cells[0].color, 0, 0, 0, 255);
}

TEST(ApoFile, CommentsAndBlankLinesOnly)
{
    TempDir dir;
    const std::string path = dir.file("comments.apo");
    // Comments may be indented, lines of blanks count as empty, and the last line has no line end.
    // None of them becomes a cell.
    write_file(path, "# header\n   # indented comment\n\n      \n#last");
    Captured msg;
    QList<morph::CellAPO> cells;
    msg = capture([&] { cells = morph::read_apo_file(q(path)); });
    EXPECT_TRUE(cells.isEmpty());
    EXPECT_EQ(msg.out, "");
    // The summary goes to standard error and is printed even when no cell was read.
    EXPECT_NE(msg.err.find("-------------------------------------------------------\n"), std::string::npos);
    EXPECT_NE(msg.err.find("---------------------read 0 lines, 0 remained lines\n"), std::string::npos);
}

TEST(ApoFile, FieldConversions)
{
    struct Case {
        const char* line;
        int n;
        float z, x, y;
        int cells;
    };
    // A field that does not convert as a whole gives 0, and the line still makes a cell. So 1.0 is
    // no valid integer for n, 4e38 is beyond the largest float of about 3.4e38, and 1e400 does not
    // even fit a double. The floats in each row are in file order: z, x, y.
    const Case cases[] = {
        {"   3,,,, 1.5 ,2,3,0,0,0,0,0,,,,1,2,3\n", 3, 1.5f, 2, 3, 1},    // leading blanks skipped
        {"1.0,,,,4e38,-4e38,1e400,0,0,0,0,0,,,,1,2,3\n", 0, 0, 0, 0, 1}, // over the float range: 0
        {"x,,,,a,1e3,-2.25,0,0,0,0,0,,,,1,2,3\n", 0, 0, 1000, -2.25f, 1},
        {"\t5,,,,1,2,3,0,0,0,0,0,,,,1,2,3\n", 5, 1, 2, 3, 1}, // a tab is not a blank, but converts
        {"\xa0"
         "6\xa0,,,,1,2,3,0,0,0,0,0,,,,1,2,3\n",
         6, 1, 2, 3, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("conv.apo");
        write_file(path, c.line);
        QList<morph::CellAPO> cells;
        capture([&] { cells = morph::read_apo_file(q(path)); });
        ASSERT_EQ(cells.size(), c.cells);
        EXPECT_EQ(cells[0].n, c.n);
        EXPECT_EQ(cells[0].z, c.z);
        EXPECT_EQ(cells[0].x, c.x);
        EXPECT_EQ(cells[0].y, c.y);
    }
}

TEST(ApoFile, FieldsCutAndLongLinesReadInPieces)
{
    TempDir dir;
    const std::string path = dir.file("long.apo");
    const std::string long_name(150, 'n');
    // The second line is longer than one 1999-byte piece: its rest is a cell of its own.
    const std::string long_line = "2,o," + std::string(2100, 'y') + ",c\n";
    // The first piece of the second line holds its 4 leading characters and 1995 of the y's. The
    // other 105 y's and the last field are then read as a new line: its n is text and gives 0, and
    // the c lands in orderinfo.
    write_file(path, "1,o," + long_name + ",c\n" + long_line);
    QList<morph::CellAPO> cells;
    Captured msg = capture([&] { cells = morph::read_apo_file(q(path)); });
    ASSERT_EQ(cells.size(), 3);
    // Text fields are cut to 99 characters, whether 150 or nearly 2000 were there, and the fields
    // after a cut one are still read properly.
    EXPECT_EQ(cells[0].name, QString(99, 'n'));
    EXPECT_EQ(cells[0].comment, "c\n");
    EXPECT_EQ(cells[1].n, 2);
    EXPECT_EQ(cells[1].name, QString(99, 'y'));
    EXPECT_EQ(cells[2].n, 0);
    EXPECT_EQ(cells[2].orderinfo, "c\n");
    // The count in the message is of pieces, 3, not of the two lines in the file.
    EXPECT_NE(msg.err.find("read 3 lines, 3 remained lines"), std::string::npos);
}

// A comment line of any length up to the line cap is skipped whole, in both
// comma-separated readers; record lines keep their pieces.
TEST(CsvFiles, CommentLinesAreSkippedWhole)
{
    TempDir dir;
    // Longer than a reading piece, and made of digits so that a leftover part of a comment could
    // pass for data.
    const std::string long_text(5000, '7');
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        int records;
    };
    // If only the first piece of a comment were dropped, its tail of digits followed by ,1,2 would
    // count as one more record. The last row shows this for a real record: its first piece starts
    // with 1,2,3 and its final piece has three columns again, while pieces of digits alone have
    // too few columns to be kept. That makes two markers from one line.
    const Case cases[] = {
        {"apo comment", "c.apo", "# " + long_text + ",1,2\n1,,,,1,2,3\n", 1},
        {"apo indented comment", "c.apo", "   #" + long_text + "\n1,,,,1,2,3\n#" + long_text, 1},
        {"marker comment", "c.marker", "#" + long_text + ",1,2\n1,2,3\n", 1},
        {"marker header", "c.marker", "x,y,z," + long_text + ",1,2\n1,2,3\n", 1},
        {"marker record line", "c.marker", "1,2,3," + long_text + ",1,2\n", 2},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.file);
        write_file(path, c.text);
        qsizetype got = 0;
        capture([&] {
            // The extension in the case picks the reader, so a new row needs a fitting file name.
            got = std::string(c.file).find(".apo") != std::string::npos ? morph::read_apo_file(q(path)).size()
                                                                        : morph::read_marker_file(q(path)).size();
        });
        EXPECT_EQ(got, c.records) << c.what;
    }
}

TEST(ApoFile, Failures)
{
    TempDir dir;
    const std::string missing = dir.file("missing.apo");
    QList<morph::CellAPO> cells;
    // A file that cannot be opened gives an empty list, the same as a file without records; only
    // the message tells them apart.
    Captured msg = capture([&] { cells = morph::read_apo_file(q(missing)); });
    EXPECT_TRUE(cells.isEmpty());
    EXPECT_EQ(msg.out, "open file [" + missing + "] failed!\n");

    QList<morph::CellAPO> one;
    one.append(morph::CellAPO());
    msg = capture([&] { EXPECT_FALSE(morph::write_apo_file(q(dir.file("no/such/dir.apo")), one)); });
    EXPECT_EQ(msg.out, "Fail to save point cloud to file.\n");
    // Opening succeeds here and writing fails, yet the message is the one for a file that could
    // not be opened.
    msg = capture([&] { EXPECT_FALSE(morph::write_apo_file("/dev/full", one)); });
    EXPECT_EQ(msg.out, "Fail to save point cloud to file.\n");
    // A blank name without a GUI behaves as a cancelled dialog.
    msg = capture([&] { EXPECT_FALSE(morph::write_apo_file("  ", one)); });
    EXPECT_EQ(msg.out, "save file: \n");
}

// ---------------------------------------------------------------- marker

TEST(MarkerFile, SkipRulesAndColumns)
{
    struct Case {
        const char* line;
        bool kept;
        float x, y, z, radius;
        int shape;
        const char* name;
        const char* comment;
        int kind;
    };
    // A line is kept when it has at least three columns and does not start with #, x or X. The
    // shape is 1 when its column is absent but 0 when the column is there and blank. Names and
    // comments lose the blanks around them, unlike in APO files. The kind is 0 as soon as one
    // coordinate equals -1 exactly and 2 otherwise, so -1.0001 still gives 2.
    const Case cases[] = {
        {" #1,2,3\n", true, 0, 2, 3, 0, 1, "", "", 2}, // a blank first: not a comment
        {"#1,2,3\n", false, 0, 0, 0, 0, 0, "", "", 0},
        {"x,y,z\n", false, 0, 0, 0, 0, 0, "", "", 0},
        {"X1,2,3\n", false, 0, 0, 0, 0, 0, "", "", 0},
        {"1,2\n", false, 0, 0, 0, 0, 0, "", "", 0},
        {"\n", false, 0, 0, 0, 0, 0, "", "", 0},
        {"1,2,3\n", true, 1, 2, 3, 0, 1, "", "", 2},
        {"1.5, 2.5 ,3.5,2.5\n", true, 1.5f, 2.5f, 3.5f, 0, 1, "", "", 2}, // radius is an integer
        {"1,2,3,4\n", true, 1, 2, 3, 4, 1, "", "", 2},
        {"1,2,3,4,7, nm , a comment \n", true, 1, 2, 3, 4, 7, "nm", "a comment", 2},
        {"1,2,3,,,,\n", true, 1, 2, 3, 0, 0, "", "", 2},
        {"-1,2,3\n", true, -1, 2, 3, 0, 1, "", "", 0},
        {"1,-1,3\n", true, 1, -1, 3, 0, 1, "", "", 0},
        {"1,2,-1\n", true, 1, 2, -1, 0, 1, "", "", 0},
        {"1,2,-1.0001\n", true, 1, 2, -1.0001f, 0, 1, "", "", 2},
        {"  1,2,3  \n", true, 1, 2, 3, 0, 1, "", "", 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("one.marker");
        write_file(path, c.line);
        // Seeded right before the read, so the draw after it shows what the reader used.
        std::srand(kSeed);
        const QList<morph::ImageMarker> markers = morph::read_marker_file(q(path));
        // Every kept marker draws three numbers; a skipped line none.
        EXPECT_EQ(draws_consumed(kSeed, std::rand()), c.kept ? 3 : 0);
        // For a skipped line the value columns of the row are only fillers and must not be
        // compared.
        if (!c.kept) {
            EXPECT_TRUE(markers.isEmpty());
            continue;
        }
        ASSERT_EQ(markers.size(), 1);
        const morph::ImageMarker& m = markers[0];
        EXPECT_EQ(m.x, c.x);
        EXPECT_EQ(m.y, c.y);
        EXPECT_EQ(m.z, c.z);
        EXPECT_EQ(m.radius, c.radius);
        EXPECT_EQ(m.shape, c.shape);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.comment, c.comment);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.n, 0);
        EXPECT_TRUE(m.visible);
        EXPECT_FALSE(m.picked);
        // With no colour columns in these lines, the colour comes entirely from the three draws,
        // in the same order as for APO cells.
        const std::vector<int> seq = draws_after_seed(kSeed, 3);
        const morph::RgbaColor want = colour_from(seq[0], seq[1], seq[2]);
        expect_colour(m.color, want.r, want.g, want.b);
    }
}

TEST(MarkerFile, ColourColumnsOverrideTheDraws)
{
    struct Case {
        const char* line;
        bool r, g, b; // taken from the file
        int fr, fg, fb;
    };
    // Columns 8, 9 and 10 each replace their own component, and what is missing keeps the drawn
    // value. Wrapping is as in APO files, 300 to 44 and 256 to 0, and an eleventh column is
    // ignored. An APO line differs: one colour column there switches off the draws for all three.
    const Case cases[] = {
        {"1,2,3,4,5,n,c,10\n", true, false, false, 10, 0, 0},
        {"1,2,3,4,5,n,c,10,300\n", true, true, false, 10, 44, 0},
        {"1,2,3,4,5,n,c,10,300,256,99\n", true, true, true, 10, 44, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("col.marker");
        write_file(path, c.line);
        const std::vector<int> seq = draws_after_seed(kSeed, 3);
        // The drawn colour is worked out first and the generator seeded afterwards, since the
        // helper uses up draws itself.
        const morph::RgbaColor want = colour_from(seq[0], seq[1], seq[2]);
        std::srand(kSeed);
        const QList<morph::ImageMarker> markers = morph::read_marker_file(q(path));
        ASSERT_EQ(markers.size(), 1);
        expect_colour(markers[0].color, c.r ? c.fr : want.r, c.g ? c.fg : want.g, c.b ? c.fb : want.b);
    }
}

TEST(MarkerFile, WriterFormatAndRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("lm.marker");
    QList<morph::ImageMarker> markers;
    morph::ImageMarker a;
    a.x = 1.25f;
    a.y = -2.0f;
    a.z = 300.5f;
    // The radius is written as an integer with its fraction cut off towards zero: 3.9 becomes 3
    // and, for the second marker, -2.7 becomes -2. The 0.5 added to APO coordinates plays no part
    // here.
    a.radius = 3.9f;
    a.shape = 2;
    a.name = "tip";
    a.comment = "left arm";
    a.color = {1, 2, 3, 4};
    // Neither kind nor n has a column in the file. They come back as 2 and 0, whatever was set
    // before saving.
    a.kind = 5;
    a.n = 9;
    markers.append(a);
    morph::ImageMarker b;
    // This one coordinate makes the marker read back with kind 0, although the other two are 0.
    b.x = -1.0f;
    b.radius = -2.7f;
    markers.append(b);

    Captured msg = capture([&] { ASSERT_TRUE(morph::write_marker_file(q(path), markers)); });
    EXPECT_EQ(msg.out, "done with saving file: " + path + "\n");
    // Coordinates have three decimals, enough for the values used here, and the fourth colour
    // value is left out. The header starts with # and is therefore skipped on reading.
    EXPECT_EQ(read_file(path), "##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n"
                               "1.250, -2.000, 300.500, 3, 2, tip, left arm, 1,2,3\n"
                               "-1.000, 0.000, 0.000, -2, 0, , , 255,255,255\n");

    // The blanks after the commas are trimmed by the marker reader, so the texts return unchanged
    // and further round trips add nothing.
    const QList<morph::ImageMarker> back = morph::read_marker_file(q(path));
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].x, 1.25f);
    EXPECT_EQ(back[0].y, -2.0f);
    EXPECT_EQ(back[0].z, 300.5f);
    // Whole by now, so the integer column converts; a radius written with a fraction would have
    // been read as 0.
    EXPECT_EQ(back[0].radius, 3.0f);
    EXPECT_EQ(back[0].shape, 2);
    EXPECT_EQ(back[0].name, "tip");
    EXPECT_EQ(back[0].comment, "left arm");
    expect_colour(back[0].color, 1, 2, 3);
    EXPECT_EQ(back[0].kind, 2);
    EXPECT_EQ(back[0].n, 0);
    EXPECT_EQ(back[1].x, -1.0f);
    EXPECT_EQ(back[1].radius, -2.0f);
    EXPECT_EQ(back[1].kind, 0);
    expect_colour(back[1].color, 255, 255, 255);
}

TEST(MarkerFile, Failures)
{
    TempDir dir;
    const std::string missing = dir.file("missing.marker");
    QList<morph::ImageMarker> markers;
    Captured msg = capture([&] { markers = morph::read_marker_file(q(missing)); });
    EXPECT_TRUE(markers.isEmpty());
    EXPECT_EQ(msg.out, "open file [" + missing + "] failed!\n");

    QList<morph::ImageMarker> one;
    one.append(morph::ImageMarker());
    msg = capture([&] { EXPECT_FALSE(morph::write_marker_file(q(dir.file("no/such/dir.marker")), one)); });
    EXPECT_EQ(msg.out, "Could not open the file to save the landmarks.\n");
    // As with the APO writer, a failed write gives the same message as a failed open, so callers
    // cannot tell the two apart.
    msg = capture([&] { EXPECT_FALSE(morph::write_marker_file("/dev/full", one)); });
    EXPECT_EQ(msg.out, "Could not open the file to save the landmarks.\n");
    msg = capture([&] { EXPECT_FALSE(morph::write_marker_file("", one)); });
    EXPECT_EQ(msg.out, "save file: \n");
}

// ---------------------------------------------------------------- ANO

namespace
{

// A data folder with member files, the ANO file inside it.
struct AnoFixture {
    // Declared before data on purpose: members are initialised in this order, and data is built
    // from dir.
    TempDir dir;
    std::string data;
    AnoFixture() : data(dir.file("data"))
    {
        // The folder has to exist before the member files are put into it.
        QDir().mkpath(q(data));
        // Their content does not matter to the ANO reader, which only looks for the files by name.
        for (const char* name : {"a.swc", "b.apo", "c.surf", "img.raw", "mask.raw", "x.ano"})
            write_file(data + "/" + name, "x\n");
    }
    // The name is the same on each call, so a second call on one fixture replaces the earlier
    // text.
    std::string ano(const std::string& text) const
    {
        const std::string path = data + "/set.ano";
        write_file(path, text);
        return path;
    }
};

} // namespace

TEST(AnoFile, EveryKeywordFillsItsList)
{
    struct Case {
        const char* entry;
        // A pointer to member lets a row name the list that its keyword should fill, without a
        // branch for each list.
        QStringList morph::AnoMembers::*list;
        const char* file;
        const char* message;
    };
    // All lists but the one for annotation files can be reached by two keywords. Keywords are
    // matched without regard to case, and blanks around the keyword and the value are removed.
    const Case cases[] = {
        {"GRAYIMG=img.raw", &morph::AnoMembers::raw_image_files, "img.raw", "\t--> push a raw image file [%s]\n"},
        {"RAWIMG=img.raw", &morph::AnoMembers::raw_image_files, "img.raw", "\t--> push a raw image file [%s]\n"},
        {"MASKIMG=mask.raw", &morph::AnoMembers::label_field_files, "mask.raw",
         "\t--> push a label field (mask) image file [%s]\n"},
        {"LABELFIELD=mask.raw", &morph::AnoMembers::label_field_files, "mask.raw",
         "\t--> push a label field (mask) image file [%s]\n"},
        {"ANOFILE=x.ano", &morph::AnoMembers::annotation_files, "x.ano", "\t--> push an annotation file (csv) [%s]\n"},
        {"SWCFILE=a.swc", &morph::AnoMembers::swc_files, "a.swc", "\t--> push a swc file [%s]\n"},
        {"NEURON=a.swc", &morph::AnoMembers::swc_files, "a.swc", "\t--> push a swc file [%s]\n"},
        {"  swcfile  =  a.swc  ", &morph::AnoMembers::swc_files, "a.swc", "\t--> push a swc file [%s]\n"},
        {"APOFILE=b.apo", &morph::AnoMembers::point_cloud_files, "b.apo", "\t--> push a point cloud file [%s]\n"},
        {"PointCloudFile=b.apo", &morph::AnoMembers::point_cloud_files, "b.apo",
         "\t--> push a point cloud file [%s]\n"},
        {"SURFILE=c.surf", &morph::AnoMembers::surface_files, "c.surf", "\t--> push a surface file [%s]\n"},
        {"SURFACE=c.surf", &morph::AnoMembers::surface_files, "c.surf", "\t--> push a surface file [%s]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        AnoFixture fx;
        // The comment and the empty line in front must be passed over without a message, as the
        // full output is compared below.
        const std::string ano = fx.ano(std::string("# a comment\n\n") + c.entry + "\n");
        morph::AnoMembers ft;
        bool ok = false;
        Captured msg = capture([&] { ok = morph::read_ano_file(q(ano), ft); });
        EXPECT_TRUE(ok);
        const std::string member = fx.data + "/" + c.file;
        // The dot binds tighter than the pointer-to-member operator, so this reads as
        // ft.*(c.list).
        ASSERT_EQ((ft.*c.list).size(), 1);
        EXPECT_EQ((ft.*c.list)[0], q(member));
        // Adding up all six lists shows that the entry did not also land in a second one.
        int total = 0;
        for (auto l : {&morph::AnoMembers::raw_image_files, &morph::AnoMembers::label_field_files,
                       &morph::AnoMembers::annotation_files, &morph::AnoMembers::swc_files,
                       &morph::AnoMembers::point_cloud_files, &morph::AnoMembers::surface_files})
            total += static_cast<int>((ft.*l).size());
        EXPECT_EQ(total, 1);
        char pushed[512];
        // The message in the table is a format with one %s, filled here with the path under the
        // data folder.
        std::snprintf(pushed, sizeof pushed, c.message, member.c_str());
        EXPECT_EQ(msg.out, "Locating file under the basedir [" + member + "]... \n" + pushed);
    }
}

TEST(AnoFile, BaseFolderLookupAndBareNameWrittenBack)
{
    AnoFixture fx;
    fx.ano("SWCFILE=a.swc\nNEURON=a.swc\nSURFILE=c.surf\n");
    // Declared after fx, so it is destroyed first and the old folder is current again before fx is
    // taken down.
    InFolder cwd(fx.dir.path());
    morph::AnoMembers ft;
    capture([&] { EXPECT_TRUE(morph::read_ano_file("data/set.ano", ft)); });
    // The base folder is the one in the given ANO name, so relative names give relative members.
    // The file listed under both SWCFILE and NEURON is kept twice.
    EXPECT_EQ(ft.swc_files, QStringList({"data/a.swc", "data/a.swc"}));
    EXPECT_EQ(ft.surface_files, QStringList({"data/c.surf"}));

    // An entry outside the ANO folder is written as stored.
    ft.point_cloud_files.append(q(fx.dir.path() + "/elsewhere.apo"));
    // Added last but written first: the writer goes list by list, not in the order of adding.
    ft.raw_image_files.append("data/img.raw");
    Captured msg = capture([&] {
        EXPECT_TRUE(morph::write_ano_file("data/out.ano", ft, {"made by a test", "second"}));
    });
    EXPECT_EQ(msg.out, "");
    // Members in the folder of the ANO file shrink to their bare names: data/img.raw becomes
    // img.raw. Each list is written with one fixed keyword, so NEURON turns into SWCFILE and
    // SURFILE into SURFACE. The writer does not need the members to exist; elsewhere.apo was not
    // created.
    EXPECT_EQ(read_file(fx.data + "/out.ano"), "# made by a test\n# second\n"
                                               "GRAYIMG=img.raw\n"
                                               "SWCFILE=a.swc\nSWCFILE=a.swc\n"
                                               "APOFILE=" +
                                                   fx.dir.path() +
                                                   "/elsewhere.apo\n"
                                                   "SURFACE=c.surf\n");
    // Without the third argument no comment lines are written; the rest is the same.
    EXPECT_TRUE(morph::write_ano_file("data/out2.ano", ft));
    EXPECT_EQ(read_file(fx.data + "/out2.ano"), "GRAYIMG=img.raw\nSWCFILE=a.swc\nSWCFILE=a.swc\nAPOFILE=" +
                                                    fx.dir.path() + "/elsewhere.apo\nSURFACE=c.surf\n");
}

TEST(AnoFile, PlainNameFallbackAndMissingFiles)
{
    AnoFixture fx;
    const std::string outside = fx.dir.file("outside.swc");
    write_file(outside, "x\n");
    morph::AnoMembers ft;
    // The name is first appended to the base folder, even though it is a full path. That fails,
    // the name is tried as it stands, and the entry counts as loaded.
    Captured msg = capture([&] { EXPECT_TRUE(morph::read_ano_file(q(fx.ano("SWCFILE=" + outside + "\n")), ft)); });
    EXPECT_EQ(ft.swc_files, QStringList({q(outside)}));
    EXPECT_EQ(msg.out, "Locating file under the basedir [" + fx.data + "/" + outside +
                           "]... \n!!! Did not find the file under the basedir. Re-Locating file using the "
                           "directly supplied name [" +
                           outside + "]... \n\t--> push a swc file [" + outside + "]\n");

    // Only missing entries: nothing taken. An unknown keyword with a missing
    // file gets the not-found message, not the unknown-keyword one.
    morph::AnoMembers none;
    // The file is looked up before the keyword is judged, which is why BOGUS with a missing file
    // is reported as not found. With no entry taken the call returns false.
    msg = capture([&] { EXPECT_FALSE(morph::read_ano_file(q(fx.ano("SWCFILE=gone.swc\nBOGUS=gone.apo\n")), none)); });
    EXPECT_TRUE(none.swc_files.isEmpty());
    EXPECT_NE(msg.out.find("The specified file is not found. Do nothing.\n[gone.swc]\n\n"), std::string::npos);
    EXPECT_NE(msg.out.find("The specified file is not found. Do nothing.\n[gone.apo]\n\n"), std::string::npos);
    EXPECT_EQ(msg.out.find("Unknown keyword"), std::string::npos);
}

TEST(AnoFile, EntryShapes)
{
    struct Case {
        const char* text;
        bool loaded;
        int swc_count;
        const char* out_has; // a message that must appear, or ""
    };
    // The result is true only when at least one entry was taken, so an unknown keyword gives false
    // even though its file exists.
    const Case cases[] = {
        // "+=" is taken once, after the "=" split met the keyword "SWCFILE+".
        {"SWCFILE+=a.swc\n", true, 1, "\t--> Unknown keyword [SWCFILE+]. Do nothing.\n"},
        {"SWCFILE=a.swc=b\n", false, 0, ""}, // more than one "=": ignored
        {"BOGUS=a.swc\n", false, 0, "\t--> Unknown keyword [BOGUS]. Do nothing.\n"},
        {"=a.swc\n", false, 0, "Either the keyword string or the value string is empty. Do nothing.\n\n"},
        {"SWCFILE=  \n", false, 0, "Either the keyword string or the value string is empty. Do nothing.\n\n"},
        {"SWCFILE a.swc\n#SWCFILE=a.swc\n\n", false, 0, ""},
        {"", false, 0, ""},
        {"SWCFILE=a.swc", true, 1, ""}, // no line end at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AnoFixture fx;
        morph::AnoMembers ft;
        bool ok = true;
        Captured msg = capture([&] { ok = morph::read_ano_file(q(fx.ano(c.text)), ft); });
        EXPECT_EQ(ok, c.loaded);
        EXPECT_EQ(ft.swc_files.size(), c.swc_count);
        if (c.swc_count) {
            EXPECT_EQ(ft.swc_files[0], q(fx.data + "/a.swc"));
        }
        EXPECT_NE(msg.out.find(c.out_has), std::string::npos) << msg.out;
    }
    AnoFixture fx;
    morph::AnoMembers ft;
    // Run once more to compare positions in the output: the failed attempt with the keyword
    // SWCFILE+ has to be reported before the entry is taken.
    Captured msg = capture([&] { EXPECT_TRUE(morph::read_ano_file(q(fx.ano("SWCFILE+=a.swc\n")), ft)); });
    const size_t unknown = msg.out.find("Unknown keyword [SWCFILE+]");
    const size_t pushed = msg.out.find("push a swc file");
    ASSERT_NE(unknown, std::string::npos);
    ASSERT_NE(pushed, std::string::npos);
    EXPECT_LT(unknown, pushed);
}

TEST(AnoFile, CrlfLineEnds)
{
    const std::string dir = testkit::test_data_dir() + "/formats";
    morph::AnoMembers ft;
    // A carriage return left at the end of a line would become part of the member's name, and the
    // file would not be found.
    capture([&] { EXPECT_TRUE(morph::read_ano_file(q(dir + "/crlf_line_ends.ano"), ft)); });
    EXPECT_EQ(ft.swc_files, QStringList({q(dir + "/crlf_member.swc")}));
    EXPECT_EQ(ft.point_cloud_files, QStringList({q(dir + "/crlf_member.apo")}));
}

TEST(AnoFile, ListsAreAppendedNotCleared)
{
    AnoFixture fx;
    morph::AnoMembers ft;
    // The entry already there is kept in front and is not checked for existence. A caller that
    // reuses the object for another file must clear the lists itself.
    ft.swc_files.append("earlier.swc");
    capture([&] { EXPECT_TRUE(morph::read_ano_file(q(fx.ano("SWCFILE=a.swc\n")), ft)); });
    EXPECT_EQ(ft.swc_files, QStringList({"earlier.swc", q(fx.data + "/a.swc")}));
}

TEST(AnoFile, MissingAnoFileAndFailedSaves)
{
    TempDir dir;
    morph::AnoMembers ft;
    // A missing ANO file is reported by the return value; the lists are left for the caller to
    // use.
    Captured msg = capture([&] { EXPECT_FALSE(morph::read_ano_file(q(dir.file("none.ano")), ft)); });
    EXPECT_EQ(msg.out, "");

    ft.swc_files.append("a.swc");
    msg = capture([&] { EXPECT_FALSE(morph::write_ano_file(q(dir.file("no/such/out.ano")), ft)); });
    EXPECT_EQ(msg.out, "Fail to open file to write.\n");
    // Opening works here and writing does not, yet the text is again the one for a failed open.
    msg = capture([&] { EXPECT_FALSE(morph::write_ano_file("/dev/full", ft, {"c"})); });
    EXPECT_EQ(msg.out, "Fail to open file to write.\n");
}
