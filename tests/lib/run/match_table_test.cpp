// The matches file in each format its name chooses: the table's bytes, the
// three exports' bytes for a small fixture, and the refusals that keep an
// existing file.
#include "run/match_table.h"
#include "support/message_log.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Two pairs: fixed 0 with moving 0, fixed 2 with moving 1; fixed 1 unmatched.
struct Fixture {
    morph::PointSet fixed = {{0, 0, 0}, {9, 9, 9}, {1, 2, 3}};
    morph::PointSet moving = {{10, 0, 0}, {11, 2, 3}};
    morph::PointSet moved = {{0.5, 0, 0}, {1, 2, 3.25}};
    std::vector<int> fixed_ids = {7, 8, 9};
    std::vector<int> moving_ids = {20, 21};
    morph::RegistrationQuality quality;
    Fixture()
    {
        quality.final_pairs = {{0, 0}, {2, 1}};
        quality.final_distances = {0.5, 0.25};
    }
    morph::MatchedPoints points() const { return morph::matched_points(fixed, moving, moved, quality); }
};

std::string blanks(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += ",,,,,,\n";
    return s;
}

TEST(MatchTable, EachFormatByItsEnding)
{
    const Fixture f;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"pairs.csv", "fixed_id,moving_id,distance\n7,20,0.5\n9,21,0.25\n"},
        {"pairs.txt", "fixed_id,moving_id,distance\n7,20,0.5\n9,21,0.25\n"},
        {"pairs.SWC", "fixed_id,moving_id,distance\n7,20,0.5\n9,21,0.25\n"},
        // A segment per pair: the fixed node the root, the moved node its child.
        {"pairs.swc", "# point cloud registration result.\n"
                      "1 1 0.00 0.00 0.00 0.500000 -1\n"
                      "2 4 0.50 0.00 0.00 0.50 1\n"
                      "3 1 1.00 2.00 3.00 0.500000 -1\n"
                      "4 4 1.00 2.00 3.25 0.50 3\n"},
        // z, x, y; the fixed nodes red, then the moved ones green.
        {"pairs.apo", "0,0,,,0.00,0.00,0.00,,,,30.00,,,,,255,0,0\n"
                      "1,1,,,3.00,1.00,2.00,,,,30.00,,,,,255,0,0\n"
                      "2,2,,,0.00,0.50,0.00,,,,30.00,,,,,0,255,0\n"
                      "3,3,,,3.25,1.00,2.00,,,,30.00,,,,,0,255,0\n"},
        // Blocks of 10: blank, the fixed nodes, the moved ones, each shifted by 1.
        {"pairs.marker", "#x,y,z,radius,shape,name,comment\n" + blanks(10) +
                             "1.00,1.00,1.00,,,,\n2.00,3.00,4.00,,,,\n" + blanks(8) +
                             "1.50,1.00,1.00,,,,\n2.00,3.00,4.25,,,,\n" + blanks(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const std::string name = dir.file(c.name);
        morph::MessageLog log(morph::stdio_sink(), false);
        morph::RunContext run;
        run.sink = &log;
        ASSERT_TRUE(morph::write_match_file(name.c_str(), f.fixed_ids, f.moving_ids, f.points(), f.quality, run));
        EXPECT_EQ(testkit::read_file(name), c.bytes);
    }
}

// A file that cannot be written, or an export of no pair, gives false with
// the reason, and leaves what was there.
TEST(MatchTable, FailuresKeepWhatWasThere)
{
    Fixture f;
    testkit::TempDir dir;
    for (const char* ending : {".csv", ".swc", ".apo", ".marker"}) {
        SCOPED_TRACE(ending);
        morph::MessageLog log(morph::stdio_sink(), false);
        morph::RunContext run;
        run.sink = &log;
        const std::string missing = dir.file(std::string("no/pairs") + ending);
        EXPECT_FALSE(morph::write_match_file(missing.c_str(), f.fixed_ids, f.moving_ids, f.points(), f.quality, run));
        EXPECT_FALSE(testkit::file_exists(missing));
    }
    f.quality.final_pairs.clear();
    f.quality.final_distances.clear();
    for (const char* ending : {".swc", ".apo", ".marker"}) {
        SCOPED_TRACE(ending);
        morph::MessageLog log(morph::stdio_sink(), false);
        morph::RunContext run;
        run.sink = &log;
        const std::string name = dir.file(std::string("kept") + ending);
        testkit::write_file(name, "earlier\n");
        EXPECT_FALSE(morph::write_match_file(name.c_str(), f.fixed_ids, f.moving_ids, f.points(), f.quality, run));
        EXPECT_EQ(testkit::read_file(name), "earlier\n");
        EXPECT_NE(log.messages().find("there is no matched pair to write"), std::string::npos) << log.messages();
    }
    // The table of no pair is its header.
    morph::RunContext run;
    const std::string table = dir.file("empty.csv");
    EXPECT_TRUE(morph::write_match_file(table.c_str(), f.fixed_ids, f.moving_ids, f.points(), f.quality, run));
    EXPECT_EQ(testkit::read_file(table), "fixed_id,moving_id,distance\n");
}

} // namespace
