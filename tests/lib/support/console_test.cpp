/*
 * Checks the helpers a command line program uses around its real work: turning escaped exceptions
 * into an error line and exit status, refusing blank names and suspicious arguments, naming the
 * word getopt_long rejected, and finding two outputs that lead to one file. Most of it is driven
 * by tables of input and expected text. first_refused runs a real getopt_long scan, because
 * refused_word is meant to be asked right after such a scan stops.
 */
#include "support/console.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using testkit::TempDir;

TEST(Console, GuardTurnsWhatEscapesIntoALineAndAStatus)
{
    // The second text is the line for running out of memory. Where it is nullptr, as in plain,
    // bad_alloc is reported through its what() like other standard exceptions. The third text and
    // the last number serve for thrown values that are not standard exceptions, so throwing 7
    // gives status 1 here while bad_alloc gives 2.
    const morph::ConsoleTexts own_memory_line = {"prog", "ERROR: prog ran out of memory.\n",
                                                 "ERROR: prog stopped on an unexpected error.\n", 1};
    const morph::ConsoleTexts plain = {"prog", nullptr, "ERROR: prog stopped by an unexpected failure.\n", 2};
    const struct {
        const char* name;
        const morph::ConsoleTexts* texts;
        std::function<int()> work;
        int status;
        std::string err;
    } cases[] = {
        {"work's own status", &plain, [] { return 3; }, 3, ""},
        {"memory, own line", &own_memory_line, []() -> int { throw std::bad_alloc(); }, 2,
         "ERROR: prog ran out of memory.\n"},
        {"memory, as any exception", &plain, []() -> int { throw std::bad_alloc(); }, 2,
         "ERROR: prog stopped: std::bad_alloc\n"},
        {"a standard exception", &plain, []() -> int { throw std::runtime_error("broken"); }, 2,
         "ERROR: prog stopped: broken\n"},
        {"anything else", &own_memory_line, []() -> int { throw 7; }, 1,
         "ERROR: prog stopped on an unexpected error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a match shows that guarded_main returned instead of letting the
        // exception through.
        int status = -1;
        const testkit::Captured got = testkit::capture([&] { status = morph::guarded_main(*c.texts, c.work); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(got.err, c.err);
    }
}

TEST(Console, BlankNames)
{
    for (const char* blank : {"", " ", "\t \n"}) EXPECT_TRUE(morph::blank_name(blank)) << "'" << blank << "'";
    for (const char* name : {"a", " a ", "-"}) EXPECT_FALSE(morph::blank_name(name)) << "'" << name << "'";
    EXPECT_EQ(morph::blank_name_message("output", "-o <output>"),
              "ERROR: the output name is blank; use -o <output>.\n");
}

TEST(Console, IllegalArguments)
{
    // A leading dash is enough to refuse an argument, even a lone one, while a dash further in is
    // fine. The empty string passes here, as it is left to blank_name.
    for (const char* arg : {"(null)", "-x", "-", "--"}) EXPECT_TRUE(morph::illegal_argument(arg)) << arg;
    for (const char* arg : {"a.swc", "", "(nul)", "a-b"}) EXPECT_FALSE(morph::illegal_argument(arg)) << arg;
}

// getopt_long over a command line, until it refuses a word.
std::string first_refused(std::vector<std::string> words)
{
    // getopt takes the first word as the program's name and skips it. It is inserted before the
    // pointers are collected, since a later insertion could move the strings and leave argv
    // dangling.
    words.insert(words.begin(), "/usr/bin/prog");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const option longs[] = {{"output", required_argument, nullptr, 'o'}, {nullptr, 0, nullptr, 0}};
    optind = 0; // restarts glibc's scan
    // Stops getopt from printing its own message to stderr.
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    int c;
    // The leading colon in the option string makes a missing value return ':' instead of '?'; both
    // count as refusals. refused_word is called before any further scan, while getopt's globals
    // still describe this stop.
    while ((c = getopt_long(argc, argv.data(), ":o:h", longs, nullptr)) != -1)
        if (c == '?' || c == ':') return morph::refused_word(argc, argv.data());
    return "";
}

TEST(Console, TheRefusedWordIsTheOneGetoptStoppedAt)
{
    // For -hx the scan first accepts h, goes on, and then refuses x; the expected answer is the
    // whole word, not just the letter.
    const struct {
        std::vector<std::string> words;
        std::string refused;
    } cases[] = {
        {{"-lead.swc", "-o", "x.png"}, "-lead.swc"},      // a cluster that starts with an unknown letter
        {{"a.swc", "-hx", "-o", "x.png"}, "-hx"},         // the unknown letter ends its cluster
        {{"-o", "x.png", "-q"}, "-q"},                    // alone
        {{"-o", "x.png", "--bogus", "a.swc"}, "--bogus"}, // a long option
        {{"a.swc", "-o"}, "-o"},                          // without its value
        {{"-o", "x.png", "--", "-lead.swc"}, ""},         // after "--" a file
    };
    for (const auto& c : cases) EXPECT_EQ(first_refused(c.words), c.refused) << c.words[0];
}

TEST(Console, TwoOutputsOfOneFileAreFoundThroughLinks)
{
    TempDir dir;
    testkit::write_file(dir.file("real.swc"), "x");
    ASSERT_EQ(symlink("real.swc", dir.file("link.swc").c_str()), 0);
    ASSERT_EQ(symlink("later.swc", dir.file("dangling.swc").c_str()), 0);
    // The folder must exist for sub/../a.swc to resolve.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string a = dir.file("a.swc"), real = dir.file("real.swc"), link = dir.file("link.swc");
    const std::string dangling = dir.file("dangling.swc"), later = dir.file("later.swc");
    const std::string dotted = dir.file("sub/../a.swc"), other = dir.file("b.swc");
    // a.swc and later.swc are not created, so sameness has to be found for outputs that do not
    // exist yet. A nullptr path stands for an option that was not given, and two of those do not
    // clash. The message "same" is a marker: only the common phrase is looked for, not the exact
    // text.
    const struct {
        const char* name;
        std::vector<morph::NamedOutput> outputs;
        std::string message; // empty: distinct
    } cases[] = {
        {"distinct", {{"-o", a.c_str()}, {"--report", other.c_str()}, {"--matches", nullptr}}, ""},
        {"one name twice",
         {{"-o", a.c_str()}, {"--report", other.c_str()}, {"--transform", a.c_str()}},
         "ERROR: -o and --transform name the same file (" + a + "); give each output its own name.\n"},
        {"a link to the other", {{"-o", real.c_str()}, {"--report", link.c_str()}}, "same"},
        {"a dangling link to the other", {{"-o", dangling.c_str()}, {"--report", later.c_str()}}, "same"},
        {"a path through ..", {{"-o", a.c_str()}, {"--picture", dotted.c_str()}}, "same"},
        {"names not given are no outputs", {{"-o", nullptr}, {"--report", nullptr}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        // The result and the message must agree: true goes with an empty message, false with one
        // that names the clash.
        EXPECT_EQ(morph::outputs_distinct(c.outputs, message), c.message.empty());
        if (c.message == "same") {
            EXPECT_NE(message.find(" name the same file ("), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

} // namespace
