// The treexform command as a process: help and option errors, refused
// matrix files, and each record format moved with everything else kept.
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using testkit::ProcessResult;

ProcessResult treexform(const std::vector<std::string>& args, const std::string& cwd)
{
    return testkit::run_program(TREEXFORM_EXE, args, 60.0, cwd);
}

const char kIdentity[] = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
const char kShift[] = "1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n";
const char kTree[] = "1 1 0 0 0 1 -1\n2 3 1.5 0 0 1 1\n3 3 2.5 1 -4 0.5 2\n";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(TreexformCli, HelpAndOptionErrors)
{
    testkit::TempDir dir;
    const ProcessResult none = treexform({}, dir.path());
    EXPECT_EQ(none.exit_status, 0);
    EXPECT_NE(none.out.find("Usage: treexform -m M.txt -i INPUT -o OUTPUT [--inverse]"), std::string::npos);
    for (const char* h : {"-h", "--help"}) {
        const ProcessResult r = treexform({"-i", "a.swc", h}, dir.path());
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, none.out);
    }
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-i", "a.swc", "-o", "b.swc"}, "ERROR: -m missing; use treexform -m <M.txt> -i <input> -o <output>.\n"},
        {{"-m", "M.txt", "-o", "b.swc"}, "ERROR: -i missing; use treexform -m <M.txt> -i <input> -o <output>.\n"},
        {{"-m", "M.txt", "-i", "a.swc"}, "ERROR: -o missing; use treexform -m <M.txt> -i <input> -o <output>.\n"},
        {{"-m", "-x"}, "Found illegal or NULL parameter for the option -m.\n"},
        {{"-q"}, "Unknown option `-q' or incomplete argument lists.\n"},
        {{"--inverse=yes"}, "Unknown option `--inverse=yes' or incomplete argument lists.\n"},
        {{"-m", "M.txt", "-i", "a.swc", "-o", "  "}, "ERROR: the output name is blank; use -o <output>.\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = treexform(c.args, dir.path());
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// Every refusal exits 2, says which line, and leaves an existing output.
TEST(TreexformCli, RefusedInputs)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("a.swc"), kTree);
    testkit::write_file(dir.file("b.swc"), "old");
    struct Case {
        std::string matrix;
        std::vector<std::string> extra;
        std::string input;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"1 0 0 0\n0 1 0\n0 0 1 0\n0 0 0 1\n",
         {},
         "a.swc",
         "ERROR: M.txt: line 2: 3 numbers where 4 are needed; nothing is written.\n"},
        {"1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 2 1\n",
         {},
         "a.swc",
         "ERROR: M.txt: line 4: the last row must be 0 0 0 1 (an affine transform); nothing is written.\n"},
        {"1 0 0 0\n0 1 0 0\n1 1 0 0\n0 0 0 1\n",
         {"--inverse"},
         "a.swc",
         "ERROR: M.txt: lines 1-3: the matrix is singular and has no inverse; nothing is written.\n"},
        {"1 0 0 1e39\n0 1 0 0\n0 0 1 0\n0 0 0 1\n",
         {},
         "a.swc",
         "ERROR: a.swc: a moved coordinate is beyond the float range; nothing is written.\n"},
        {kIdentity,
         {},
         "a.txt",
         "ERROR: a.txt: the name must end in .swc, .eswc, .apo or .marker; nothing is written.\n"},
        {kIdentity, {}, "missing.swc", "ERROR: missing.swc: no record could be read; nothing is written.\n"},
    };
    for (const Case& c : cases) {
        testkit::write_file(dir.file("M.txt"), c.matrix);
        std::vector<std::string> args = {"-m", "M.txt", "-i", c.input, "-o", "b.swc"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = treexform(args, dir.path());
        EXPECT_EQ(r.exit_status, 2) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(testkit::read_file(dir.file("b.swc")), "old");
    }
    // A flattening map is fine forwards.
    testkit::write_file(dir.file("M.txt"), "1 0 0 0\n0 1 0 0\n1 1 0 0\n0 0 0 1\n");
    EXPECT_EQ(treexform({"-m", "M.txt", "-i", "a.swc", "-o", "b.swc"}, dir.path()).exit_status, 0);

    // An output that cannot be written is said on standard error, also with --quiet.
    const ProcessResult lost = treexform({"-m", "M.txt", "-i", "a.swc", "-o", "no/b.swc", "--quiet"}, dir.path());
    EXPECT_EQ(lost.exit_status, 3);
    EXPECT_NE(lost.err.find("ERROR: no/b.swc: the output could not be written."), std::string::npos) << lost.err;
}

// Each format keeps every field but x, y and z, which move by the matrix.
TEST(TreexformCli, EachFormatMovesOnlyItsCoordinates)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("id.txt"), kIdentity);
    testkit::write_file(dir.file("shift.txt"), kShift);
    testkit::write_file(dir.file("a.swc"), kTree);
    testkit::write_file(dir.file("a.eswc"), "1 1 0 0 0 1 -1 7 8 9.5\n2 3 1.5 0 0 1 1 4 5 6.25\n");
    testkit::write_file(dir.file("a.apo"), "1,order,cell one,first, 30,10,20, 5,6,7,8,9,,,,1,2,3\n"
                                           "2,,cell two,, 3,1,2, 1,1,1,1,1,,,,4,5,6\n");
    testkit::write_file(dir.file("a.marker"), "10,20,30,2,1,m1,first,1,2,3\n-1,-2,-3,0,0,m2,,4,5,6\n");
    // Under kShift the line checked per format moves by (10, 20, 30), every
    // other line is as under the identity.
    struct Case {
        std::string input;
        std::string shifted_line;
        size_t line;
    };
    const std::vector<Case> cases = {
        {"a.swc", "2 3 11.500 20.000 30.000 1.000 1", 4},
        {"a.eswc", "2 3 11.500 20.000 30.000 1.000 1 4 5 6.250", 4},
        {"a.apo", "1, order, cell one,first, 60,20,40, 5.000,6.000,7.000,8.000,9.000,,,,1,2,3", 1},
        {"a.marker", "20.000, 40.000, 60.000, 2, 1, m1, first, 1,2,3", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string ext = c.input.substr(c.input.find('.'));
        ASSERT_EQ(treexform({"-m", "id.txt", "-i", c.input, "-o", "id" + ext}, dir.path()).exit_status, 0);
        const ProcessResult r = treexform({"-m", "shift.txt", "-i", c.input, "-o", "shift" + ext}, dir.path());
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::vector<std::string> same = lines_of(testkit::read_file(dir.file("id" + ext)));
        const std::vector<std::string> moved = lines_of(testkit::read_file(dir.file("shift" + ext)));
        ASSERT_EQ(same.size(), moved.size());
        ASSERT_GT(moved.size(), c.line);
        EXPECT_EQ(moved[c.line], c.shifted_line);
        EXPECT_NE(same[c.line], moved[c.line]);
        // Back by the inverse: the bytes of the identity applied twice (a
        // format's reader and writer need not give back the input's bytes).
        ASSERT_EQ(treexform({"-m", "id.txt", "-i", "id" + ext, "-o", "id2" + ext}, dir.path()).exit_status, 0);
        const ProcessResult back =
            treexform({"-m", "shift.txt", "-i", "shift" + ext, "-o", "back" + ext, "--inverse", "--quiet"}, dir.path());
        ASSERT_EQ(back.exit_status, 0);
        EXPECT_EQ(back.out, "");
        EXPECT_EQ(back.err, ""); // not even the reader's banner
        EXPECT_EQ(testkit::read_file(dir.file("back" + ext)), testkit::read_file(dir.file("id2" + ext)));
    }
}

} // namespace

namespace
{

// An output of another record kind than the input's is an option error,
// refused before the matrix or the input is read; a tree converts between
// SWC and ESWC by the output's name.
TEST(TreexformCli, OutputKindMustBeTheInputKind)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("a.swc"), kTree);
    testkit::write_file(dir.file("a.apo"), "1,,cell,, 3,1,2, 1,1,1,1,1,,,,4,5,6\n");
    testkit::write_file(dir.file("a.marker"), "10,20,30,2,1,m1,first,1,2,3\n");
    struct Case {
        std::string input, output, err;
    };
    const std::vector<Case> refused = {
        {"a.apo", "o.swc", "ERROR: o.swc: a point cloud cannot be written as a tree; name the output .apo.\n"},
        {"a.apo", "o.ESWC", "ERROR: o.ESWC: a point cloud cannot be written as a tree; name the output .apo.\n"},
        {"a.marker", "o.swc", "ERROR: o.swc: a marker file cannot be written as a tree; name the output .marker.\n"},
        {"a.swc", "o.apo", "ERROR: o.apo: a tree cannot be written as a point cloud; name the output .swc or .eswc.\n"},
        {"a.swc", "o.marker",
         "ERROR: o.marker: a tree cannot be written as a marker file; name the output .swc or .eswc.\n"},
        {"a.apo", "o.marker",
         "ERROR: o.marker: a point cloud cannot be written as a marker file; name the output .apo.\n"},
    };
    for (const Case& c : refused) {
        // No matrix file exists: the refusal comes first.
        const ProcessResult r = treexform({"-m", "missing.txt", "-i", c.input, "-o", c.output}, dir.path());
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(testkit::file_exists(dir.file(c.output)));
    }
    testkit::write_file(dir.file("M.txt"), kIdentity);
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "a.swc", "-o", "o.eswc"}, dir.path()).exit_status, 0);
    EXPECT_NE(testkit::read_file(dir.file("o.eswc")).find("\n1 1 0.000 0.000 0.000 1.000 -1 -1 -1 0.000\n"),
              std::string::npos);
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "o.eswc", "-o", "back.swc"}, dir.path()).exit_status, 0);
    EXPECT_NE(testkit::read_file(dir.file("back.swc")).find("\n1 1 0.000 0.000 0.000 1.000 -1\n"), std::string::npos);
    // A name of no kind takes the input's.
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "a.apo", "-o", "cells.txt"}, dir.path()).exit_status, 0);
}

// The header's comment lines (a NeuroMorpho file's provenance) are kept in
// the #comment line, as the tree writer keeps comments; the writers' own
// column header is not a comment.
TEST(TreexformCli, KeepsTheHeaderComments)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("M.txt"), kShift);
    testkit::write_file(dir.file("a.swc"), "# ORIGINAL_SOURCE Neurolucida\r\n#  CREATURE rat\n#name cell\n"
                                           "#comment edited\n##n,type,x,y,z,radius,parent\n#\n" +
                                               std::string(kTree) + "# after the nodes\n");
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "a.swc", "-o", "b.swc"}, dir.path()).exit_status, 0);
    const std::vector<std::string> lines = lines_of(testkit::read_file(dir.file("b.swc")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#name cell");
    EXPECT_EQ(lines[1], "#comment ORIGINAL_SOURCE Neurolucida CREATURE rat edited");
    EXPECT_EQ(lines[2], "##n,type,x,y,z,radius,parent");
    // Moved again, the comment is kept as it is.
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "b.swc", "-o", "c.swc"}, dir.path()).exit_status, 0);
    EXPECT_EQ(lines_of(testkit::read_file(dir.file("c.swc")))[1], lines[1]);
}

// Matrix files: a row may end in a # comment; a quoted word is cut; a
// uniform scale of any size inverts, a flat map does not.
TEST(TreexformCli, MatrixRowsAndInverses)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("a.swc"), kTree);
    const std::string long_word(100000, '7');
    struct Case {
        std::string matrix;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"1 0 0 10 # x\n0 1 0 20#y\n0 0 1 30 #\n0 0 0 1 # last\n", 0, ""},
        // Inverted, then refused only for what it does to the tree.
        {"1e-300 0 0 0\n0 1e-300 0 0\n0 0 1e-300 0\n0 0 0 1\n", 2,
         "ERROR: a.swc: a moved coordinate is beyond the float range; nothing is written.\n"},
        {"1e308 0 0 0\n0 1e308 0 0\n0 0 1e308 0\n0 0 0 1\n", 0, ""},
        {"1e-300 0 0 0\n0 1e-300 0 0\n1e-300 1e-300 0 0\n0 0 0 1\n", 2,
         "ERROR: M.txt: lines 1-3: the matrix is singular and has no inverse; nothing is written.\n"},
        {"1 0 0 x" + long_word + "\n", 2,
         "ERROR: M.txt: line 1: \"x" + long_word.substr(0, 39) +
             "...\" (100001 bytes) is not a number; nothing is written.\n"},
    };
    for (const Case& c : cases) {
        testkit::write_file(dir.file("M.txt"), c.matrix);
        const ProcessResult r = treexform({"-m", "M.txt", "-i", "a.swc", "-o", "b.swc", "--inverse"}, dir.path());
        EXPECT_EQ(r.exit_status, c.status) << c.matrix.substr(0, 60);
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err.substr(0, 200);
        }
    }
    // The scale's inverse moves the tree, within the float range.
    testkit::write_file(dir.file("M.txt"), "4 0 0 0\n0 4 0 0\n0 0 4 0\n0 0 0 1\n");
    ASSERT_EQ(treexform({"-m", "M.txt", "-i", "a.swc", "-o", "b.swc", "--inverse"}, dir.path()).exit_status, 0);
    EXPECT_NE(testkit::read_file(dir.file("b.swc")).find("\n3 3 0.625 0.250 -1.000 0.500 2\n"), std::string::npos);
}

} // namespace
