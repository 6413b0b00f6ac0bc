// swccheck as a program: its text and JSON reports and its exit statuses.
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{

using testkit::ProcessResult;

// Runs swccheck with the default time limit and working directory of run_program, which is why the
// tests pass full paths.
ProcessResult swccheck(const std::vector<std::string>& args)
{
    return testkit::run_program(SWCCHECK_EXE, args);
}

// Three nodes on four lines: the comment counts as a line in the report but not as a node.
const char kClean[] = "# a clean tree\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 0.5 2\n";
// The second line is an error yet still counts as a node, with x read as 0, so the report speaks
// of 2 nodes.
const char kComma[] = "1 1 0 0 0 1 -1\n2 3 1,5 1 0 1 1\n";
const char kNoteOnly[] = "1 1 0 0 0 1 -1\n2 3 1 0 0 0 1\n";

// Notes leave the status at 0, while an error in any one of the files makes it 2. Reports come in
// the order of the arguments, and a file that cannot be opened does not keep later ones from being
// checked.
TEST(SwccheckCli, TextReportAndStatus)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("clean.swc"), kClean);
    testkit::write_file(dir.file("comma.swc"), kComma);
    testkit::write_file(dir.file("note.swc"), kNoteOnly);

    const ProcessResult clean = swccheck({dir.file("clean.swc")});
    EXPECT_EQ(clean.exit_status, 0);
    EXPECT_EQ(clean.out, dir.file("clean.swc") + ": 3 nodes, 4 lines; no findings\n");
    EXPECT_EQ(clean.err, ""); // the reader's debug lines are not part of the report

    const ProcessResult note = swccheck({dir.file("note.swc")});
    EXPECT_EQ(note.exit_status, 0);
    EXPECT_EQ(note.out, dir.file("note.swc") + ":2: note: 1 node has radius 0 [zero-radius]\n" + dir.file("note.swc") +
                            ": 2 nodes, 2 lines; 0 errors, 1 note\n");

    const ProcessResult both = swccheck({dir.file("clean.swc"), dir.file("comma.swc")});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_EQ(both.out, dir.file("clean.swc") + ": 3 nodes, 4 lines; no findings\n" + dir.file("comma.swc") +
                            ":2: error: does not read as a node: x \"1,5\" has a decimal comma and reads as 0 "
                            "[decimal-comma]\n" +
                            dir.file("comma.swc") + ": 2 nodes, 2 lines; 1 error, 0 notes\n");

    const ProcessResult missing = swccheck({dir.file("none.swc"), dir.file("clean.swc")});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.out, dir.file("none.swc") + ": error: the file cannot be opened [unreadable]\n" +
                               dir.file("clean.swc") + ": 3 nodes, 4 lines; no findings\n");
}

// A name that is not UTF-8 opens as the bytes given; a report that
// standard output cannot take is an output not written (3), and said.
TEST(SwccheckCli, NamesAsBytesAndLostReport)
{
    testkit::TempDir dir;
    // The byte E9 on its own is not valid UTF-8. The escape ends at the dot because that is not a
    // hex digit; a letter from a to f there would be taken into it.
    const std::string latin1 = dir.file("caf\xe9.swc");
    testkit::write_file(latin1, "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n");
    const ProcessResult bytes = swccheck({latin1});
    EXPECT_EQ(bytes.exit_status, 0) << bytes.out;
    EXPECT_EQ(bytes.out, latin1 + ": 2 nodes, 2 lines; no findings\n");

    // A report longer than the file-size limit (ulimit -f counts 512-byte
    // blocks) and a reader that went away are outputs not written either,
    // not signals that end the program.
    std::string many = "1 1 0 0 0 1 -1\n";
    for (int i = 2; i < 40; ++i) many += std::to_string(i) + " 3 1,5 0 0 1 1\n";
    testkit::write_file(dir.file("many.swc"), many);
    // Single quotes keep the paths whole, since these commands go through a shell.
    const std::string exe = std::string("'") + SWCCHECK_EXE + "'";
    const std::string files = " '" + latin1 + "' '" + dir.file("many.swc") + "'";
    for (const char* json : {"", " --json"}) {
        const std::string run = exe + json + files;
        // Three ways to lose the report: a device that is always full, a file-size limit that
        // raises SIGXFSZ, and a pipe whose reader, true, has ended during the sleep, which raises
        // SIGPIPE. A pipeline returns the status of its last command, so the third saves
        // swccheck's own status in a file and exits with that.
        const std::string commands[] = {
            run + " > /dev/full",
            "ulimit -f 1; " + run + " > '" + dir.file("report.txt") + "'",
            "(sleep 0.3; " + run + "; echo $? > '" + dir.file("status") + "') | true; sleep 0.1; exit $(cat '" +
                dir.file("status") + "')",
        };
        for (const std::string& command : commands) {
            const ProcessResult lost = testkit::run_program("/bin/sh", {"-c", command});
            // Status 3 takes precedence over the 2 that the errors in many.swc would give. A
            // program ended by a signal would show up as 128 plus its number, such as 141 for
            // SIGPIPE.
            EXPECT_EQ(lost.exit_status, 3) << command;
            EXPECT_EQ(lost.err, "ERROR: swccheck: the report could not be written to standard output.\n") << command;
        }
    }
}

TEST(SwccheckCli, JsonReport)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("clean.swc"), kClean);
    testkit::write_file(dir.file("comma.swc"), kComma);
    const ProcessResult r = swccheck({"--json", dir.file("clean.swc"), dir.file("comma.swc"), dir.file("none.swc")});
    EXPECT_EQ(r.exit_status, 2);
    // parse throws on anything but one complete JSON document, so stray text on standard output
    // fails the test here.
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 3u);
    // The file with the decimal comma and the one that cannot be opened both count.
    EXPECT_EQ(doc["files_with_errors"], 2);
    const nlohmann::json& clean = doc["files"][0];
    EXPECT_EQ(clean["file"], dir.file("clean.swc"));
    EXPECT_EQ(clean["readable"], true);
    EXPECT_EQ(clean["nodes"], 3);
    EXPECT_EQ(clean["errors"], 0);
    EXPECT_TRUE(clean["findings"].empty());
    const nlohmann::json& comma = doc["files"][1]["findings"];
    ASSERT_EQ(comma.size(), 1u);
    EXPECT_EQ(comma[0]["severity"], "error");
    EXPECT_EQ(comma[0]["code"], "decimal-comma");
    EXPECT_EQ(comma[0]["line"], 2);
    EXPECT_EQ(doc["files"][2]["readable"], false);

    // A file name that is not UTF-8 still gives a valid document.
    const ProcessResult o = swccheck({dir.file("caf\xe9.swc"), "--json"});
    // The file does not exist, hence 2. The document still has to carry its name, and the parser
    // rejects strings that are not UTF-8, so the raw byte cannot be copied into it unchanged.
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_NO_THROW(nlohmann::json::parse(o.out)) << o.out;
}

TEST(SwccheckCli, OptionsAndHelp)
{
    const ProcessResult help = swccheck({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest.
    EXPECT_EQ(help.out.rfind("swccheck: says, line by line, what the tools will read from an SWC file.\n"
                             "Usage: swccheck FILE... [--json]\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find(", 3 standard output cannot take the report.\n"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    // Wrong usage gives status 1 and an empty standard output. Only the first line of standard
    // error is fixed, leaving the program free to print more after it.
    struct Case {
        std::vector<std::string> args;
        const char* first_err_line;
    };
    const Case cases[] = {
        {{}, "swccheck: no file given\n"},
        {{"--json"}, "swccheck: no file given\n"},
        {{"--xml", "a.swc"}, "swccheck: unknown option '--xml'\n"},
        {{"a.swc", "-j"}, "swccheck: unknown option '-j'\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = swccheck(c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.first_err_line, 0), 0u) << r.err;
    }

    // After "--" every word is a file.
    testkit::TempDir dir;
    testkit::write_file(dir.file("-odd.swc"), kClean);
    // Run inside the directory so that the argument really begins with a dash; a full path would
    // begin with a slash and prove nothing.
    const ProcessResult dashed = testkit::run_program(SWCCHECK_EXE, {"--", "-odd.swc"}, 60.0, dir.path());
    EXPECT_EQ(dashed.exit_status, 0);
    EXPECT_EQ(dashed.out, "-odd.swc: 3 nodes, 4 lines; no findings\n");
}

} // namespace
