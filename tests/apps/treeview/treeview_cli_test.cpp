/*
 * Runs the treeview program as a separate process and checks its exit status, standard error and
 * the pictures it leaves behind. Each test makes its own temporary folder, writes small trees into
 * it and passes argument lists through one helper. The tests expect status 0 for success or help,
 * 1 for option errors, 2 for unreadable input and 3 for a picture that can't be written. Pictures
 * are judged by decoded width or SVG text, not by comparing pixels.
 */
#include "tests/tools/testkit.h"

#include <QImage>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// A root of type 1 with two branches, one of type 3 (nodes 2 and 3) and one of type 2 (node 4).
// Type 3 is the SWC code for a basal dendrite, which the legend check in the SVG case relies on.
const char kTree[] = "1 1 0 0 0 3 -1\n"
                     "2 3 40 0 0 1 1\n"
                     "3 3 40 30 10 1 2\n"
                     "4 2 -20 -10 5 1 1\n";

testkit::ProcessResult treeview(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return testkit::run_program(TREEVIEW_EXE, args, 120.0, cwd);
}

std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

} // namespace

TEST(TreeviewCli, OptionErrorsAndHelp)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("t.swc"), kTree);
    const std::string t = dir.file("t.swc"), out = dir.file("out.png");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err; // the start of standard error
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"-h", t, "-o", out, "--bogus"}, 0, ""}, // help comes first
        {{}, 1, "ERROR: no SWC file given"},
        {{t}, 1, "ERROR: no picture named"},
        {{t, "-o", ""}, 1, "ERROR: no picture named"},
        {{t, "-o", dir.file("out.jpg")}, 1, "ERROR: "},
        {{t, "-o"}, 1, "ERROR: option -o needs a value"},
        {{t, "-o", out, "--bogus"}, 1, "ERROR: unknown option --bogus"},
        {{t, "-o", out, "--view", "xx"}, 1, "ERROR: --view takes"},
        {{t, "-o", out, "--width", "199"}, 1, "ERROR: --width takes"},
        {{t, "-o", out, "--width", "20001"}, 1, "ERROR: --width takes"},
        {{t, "-o", out, "--width", "800px"}, 1, "ERROR: --width takes"},
        {{t, "-o", out, "--width"}, 1, "ERROR: option --width needs a value"},
        // A file whose name starts with '-' is named, and follows "--".
        {{"-lead.swc", "-o", out}, 1, "ERROR: unknown option -lead.swc (see treeview --help)"},
        {{"-o", out, "--", "-lead.swc"}, 2, "ERROR: -lead.swc: no node could be read"},
    };
    for (const auto& c : cases) {
        const testkit::ProcessResult r = treeview(c.args);
        ASSERT_TRUE(r.exited) << joined(c.args);
        EXPECT_EQ(r.exit_status, c.status) << joined(c.args);
        // Compares only as many leading characters as the row gives, so the help rows with an
        // empty err leave standard error unchecked, and the others may be followed by more text.
        EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << joined(c.args) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find("Usage: treeview"), std::string::npos);
        }
        // The folder is shared by the whole table, so a picture left by one row would also fail
        // the rows after it.
        EXPECT_FALSE(testkit::file_exists(out)) << joined(c.args);
    }
}

TEST(TreeviewCli, WritesPngAndSvgInEveryView)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("a.swc"), kTree);
    testkit::write_file(dir.file("b.swc"), kTree);
    const struct {
        std::vector<std::string> extra;
        const char* name;
    } cases[] = {
        {{}, "all.png"},
        {{"--view", "xy", "--width", "400"}, "xy.png"},
        {{"--view", "xz", "--by-type"}, "xz.PNG"},
        {{"--view", "yz", "--radius"}, "yz.png"},
        {{"--view", "all", "--by-type", "--radius"}, "all.svg"},
        {{"--view", "xy", "--quiet"}, "quiet.png"},
    };
    for (const auto& c : cases) {
        // The second tree comes after -o and its value, so inputs must be accepted on both sides
        // of an option.
        std::vector<std::string> args = {dir.file("a.swc"), "-o", dir.file(c.name), dir.file("b.swc")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const testkit::ProcessResult r = treeview(args);
        ASSERT_TRUE(r.exited) << joined(args);
        EXPECT_EQ(r.exit_status, 0) << joined(args) << r.err;
        // Only the reader's banners reach standard error, and --quiet drops them.
        if (std::string(c.name) == "quiet.png") {
            EXPECT_EQ(r.err, "");
        }
        const std::string bytes = testkit::read_file(dir.file(c.name));
        // The match is case-sensitive and meant for all.svg alone; xz.PNG takes the other branch
        // and must decode as PNG.
        if (std::string(c.name).find(".svg") != std::string::npos) {
            EXPECT_NE(bytes.find("</svg>"), std::string::npos);
            EXPECT_NE(bytes.find("basal dendrite"), std::string::npos); // the legend by type
        } else {
            QImage image;
            ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG"))
                << c.name;
            // The size test keeps extra[3] from being read past the end of shorter lists. Only
            // xy.png has "400" there; the other PNG cases expect the default of 1200.
            EXPECT_EQ(image.width(), c.extra.size() > 3 && c.extra[3] == "400" ? 400 : 1200) << c.name;
        }
    }
}

TEST(TreeviewCli, BadInputIsStatusTwoAndAnUnwritablePictureThree)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("t.swc"), kTree);
    testkit::write_file(dir.file("comments.swc"), "# nothing but a comment\n");
    testkit::write_file(dir.file("old.png"), "old picture");
    // A folder already holding the picture's name makes the write fail whatever the user's
    // permissions.
    ASSERT_EQ(::mkdir(dir.file("folder.png").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{dir.file("t.swc"), dir.file("missing.swc"), "-o", dir.file("old.png")}, 2, "ERROR: " /* the name follows */},
        {{dir.file("comments.swc"), "-o", dir.file("old.png")}, 2, "ERROR: "},
        {{dir.file("t.swc"), "-o", dir.file("no/such/folder/x.png")}, 3, "ERROR: "},
        {{dir.file("t.swc"), "-o", dir.file("folder.png")}, 3, "ERROR: "},
    };
    for (const auto& c : cases) {
        const testkit::ProcessResult r = treeview(c.args);
        ASSERT_TRUE(r.exited) << joined(c.args);
        EXPECT_EQ(r.exit_status, c.status) << joined(c.args);
        // Searched for rather than expected at the start, because the reader's banners may come
        // before the error.
        const size_t at = r.err.find(c.err);
        ASSERT_NE(at, std::string::npos) << r.err;
        // the message names the file at fault
        const std::string& named = c.status == 2 ? c.args[c.args.size() - 3] : c.args.back();
        // With status 2 the culprit is the last input, just before -o and its value: of four
        // arguments, index 1, missing.swc. With status 3 it is the output, the last argument.
        // Searching from the error onwards ignores earlier mentions of the name.
        EXPECT_NE(r.err.find(named, at), std::string::npos) << r.err;
    }
    // Both status 2 rows aim at this file, so failed input must leave an existing picture
    // untouched.
    EXPECT_EQ(testkit::read_file(dir.file("old.png")), "old picture");
}

TEST(TreeviewCli, FileNamesAreTakenAsTheirBytes)
{
    testkit::TempDir dir;
    // The byte 0xe9 followed by a space is not valid UTF-8, so a round trip through decoded text
    // could change the name and the file would not be found below.
    const std::string odd = "caf\xe9 tree";
    testkit::write_file(dir.file("t.swc"), kTree);
    const testkit::ProcessResult r = treeview({"t.swc", "-o", odd + ".png"}, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(testkit::file_exists(dir.file(odd + ".png")));
}
