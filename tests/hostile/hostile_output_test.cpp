// The three programs against outputs that fail or change under them: a
// file-size limit, a full device, a FIFO, a missing folder, two runs writing
// one file, a signal in the middle of a large write, a reader that goes away,
// and names that are not valid UTF-8. For each: no existing file is lost, no
// partial file is left under a final name, and the exit status says what
// happened.
#include "morphology/morphfiles.h"
#include "support/file_name.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testkit::ProcessResult;
using testkit::TempDir;

// Limit given to programs started through run(). The signal test forks its own child and uses
// 60-second deadlines instead.
constexpr double kTimeLimit = 120.0;
// Fixed for every run made through run(), since some tests compare the bytes of two separate runs
// of the same program.
const std::vector<std::string> kSeed = {"TREEPAIR_SEED=1"};
// Content put at an output path before a run. Finding exactly these bytes afterwards shows that
// the run left the file alone.
const char kOldBytes[] = "the old output\n";

// An empty cwd is the default here; only the combined-log test passes a folder, because its
// commands use relative file names.
ProcessResult run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = "")
{
    return testkit::run_program(exe, args, kTimeLimit, cwd, kSeed);
}

// A branching tree of n nodes with distinct positions.
std::string tree_of(int n)
{
    std::string s;
    char line[128];
    for (int i = 1; i <= n; i++) {
        // Multiples of 3 attach to node i / 2 and the others to the node before, so 6 hangs from
        // 3, 7 from 6 and 9 from 4. Nodes 2 and 3 both get parent 1, the first branching. A
        // parent's number is always below its child's, so parents come first in the file.
        const int parent = i == 1 ? -1 : (i % 3 == 0 ? i / 2 : i - 1);
        const double t = 0.35 * i;
        // Points run round a circle of radius 10 whose centre shifts with i % 97. The height is
        // zero whenever i is a multiple of 4, and for i = 7 it is 0.5 * 7 * 3 = 10.5.
        std::snprintf(line, sizeof line, "%d 3 %.2f %.2f %.2f 1 %d\n", i, 10 * std::cos(t) + i % 97, 10 * std::sin(t),
                      0.5 * (i % 41) * (i % 4), parent);
        s += line;
    }
    return s;
}

// Lists hidden names too, which is how a leftover temporary file shows up. The result is sorted
// because readdir() promises no order; strings compare as unsigned bytes, so names starting above
// 0x7f come after ASCII ones. Expected lists in the tests must follow that order.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // An unreadable folder gives an empty list, which fails the comparisons below because they all
    // expect at least one name.
    if (!d) return names;
    // The entry may be overwritten by the next readdir() call, so the name is copied into the
    // vector at once.
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The arguments of each program for one input (twice for treepair) and output.
struct Program {
    const char* name;
    const char* exe;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    std::vector<std::string> (*args)(const std::string& in, const std::string& out);
};

const Program kPrograms[] = {
    {"twigtrim", TWIGTRIM_EXE,
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"-i", in, "-o", out};
     }},
    {"arbornorm", ARBORNORM_EXE,
     [](const std::string& in, const std::string& out) {
         return std::vector<std::string>{"-i", in, "-o", out};
     }},
    {"treepair", TREEPAIR_EXE,
     [](const std::string& in, const std::string& out) {
         // The same file serves as both inputs, which lets the tests treat this program like the
         // two that take one input.
         return std::vector<std::string>{"-t", in, "-s", in, "-o", out};
     }},
};

// ------------------------------------------------------------ exit statuses

TEST(HostileOutput, ExitStatusesAreTheSameForEveryProgram)
{
    TempDir dir;
    const std::string in = dir.file("in.swc");
    testkit::write_file(in, tree_of(60));
    // A link that names itself: open() calls it a loop.
    ASSERT_EQ(symlink("loop.swc", dir.file("loop.swc").c_str()), 0);
    const struct {
        const char* name;
        // A non-empty list replaces the whole command line, so the row's output name is then not
        // used.
        std::vector<std::string> args; // empty: the program's own for in -> out
        std::string out;
        // The table fixes the meaning: 0 for success, 1 for a bad command line, 2 for an
        // unreadable input and 3 for an output that cannot be written. A row with 2 also makes the
        // loop below pass a missing input file.
        int status;
        std::vector<std::string> after = {}; // words after the program's own
    } cases[] = {
        {"written whole", {}, dir.file("out.swc"), 0},
        {"an unknown option", {"-x"}, "", 1},
        {"a missing input", {}, dir.file("out.swc"), 2},
        {"a full device", {}, "/dev/full", 3},
        {"a missing folder", {}, dir.file("none/out.swc"), 3},
        {"a blank output name", {}, "", 1},
        {"an output name of blanks", {}, "  ", 1},
        {"a loop of links", {}, dir.file("loop.swc"), 3},
        {"-- ends the options", {}, dir.file("out.swc"), 0, {"--", "-x"}},
    };
    for (const Program& p : kPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            const std::string input = c.status == 2 ? dir.file("missing.swc") : in;
            std::vector<std::string> args = c.args.empty() ? p.args(input, c.out) : c.args;
            // For the last row this appends "--" and "-x". The same "-x" gives status 1 in the
            // second row, so status 0 here shows that it was no longer taken as an option.
            args.insert(args.end(), c.after.begin(), c.after.end());
            const ProcessResult r = run(p.exe, args);
            ASSERT_TRUE(r.exited) << r.err;
            EXPECT_EQ(r.exit_status, c.status) << r.err;
            // A failing run must not claim success on standard output either, whichever of the two
            // wordings a program uses.
            if (c.status != 0) {
                EXPECT_EQ(r.out.find("generated successfully"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("done with saving file"), std::string::npos) << r.out;
            }
        }
        // readlink() adds no terminating zero. The zeroed array, with one byte held back from the
        // call, keeps the target a valid C string.
        char target[64] = {};
        ASSERT_GT(readlink(dir.file("loop.swc").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "loop.swc") << "the loop is left as it was";
    }
}

// ------------------------------------------------------------ failed writes

TEST(HostileOutput, AFailedWriteLosesNothing)
{
    enum Target { Existing, Fifo };
    const struct {
        const char* name;
        Target target;
        long fsize_limit; // bytes, through prlimit; 0 for none
        int status;
    } cases[] = {
        {"a file-size limit", Existing, 2048, 3},
        {"a file-size limit of one byte", Existing, 1, 3},
        {"no limit", Existing, 0, 0},
        {"a FIFO is written in place", Fifo, 0, 0},
    };
    for (const Program& p : kPrograms) {
        // The expected bytes of a complete output, written without any limit.
        TempDir ref;
        const std::string in = ref.file("in.swc");
        testkit::write_file(in, tree_of(300));
        ASSERT_EQ(run(p.exe, p.args(in, ref.file("whole.swc"))).exit_status, 0);
        const std::string whole = testkit::read_file(ref.file("whole.swc"));
        // Ensures that the 2048-byte limit really cuts the write short; a smaller complete output
        // could fit under it and the row would expect the wrong status.
        ASSERT_GT(whole.size(), 4096u);

        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            TempDir dir;
            const std::string out = dir.file("out.swc");
            std::string from_fifo;
            std::thread reader;
            if (c.target == Existing) {
                testkit::write_file(out, kOldBytes);
            } else {
                ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
                // Opening a FIFO for reading blocks until a writer opens it, and the writer
                // likewise waits for a reader. The reader therefore runs in its own thread and
                // starts before the program.
                reader = std::thread([&] { from_fifo = testkit::read_file(out); });
            }
            std::vector<std::string> args = p.args(in, out);
            std::string exe = p.exe;
            if (c.fsize_limit > 0) {
                // The command becomes prlimit --fsize=2048 -- program -i in -o out. The program's
                // path must go into the arguments before exe is overwritten on the next line.
                args.insert(args.begin(), {"--fsize=" + std::to_string(c.fsize_limit), "--", exe});
                exe = "/usr/bin/prlimit";
            }
            const ProcessResult r = run(exe, args);
            // Joined before the first assertion that can leave the test, since destroying a
            // joinable thread ends the whole process. The join also makes from_fifo complete
            // before it is compared.
            if (reader.joinable()) reader.join();
            // Passing the file-size limit raises SIGXFSZ, whose default action kills the process.
            // The programs must instead see the write fail and exit with status 3.
            ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
            EXPECT_EQ(r.exit_status, c.status) << r.err;
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.swc"}) << "a temporary file was left";
            if (c.target == Fifo) {
                // lstat() looks at the name itself. A program that renamed a finished file over
                // the FIFO would leave a regular file here.
                struct stat st = {};
                ASSERT_EQ(lstat(out.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                EXPECT_EQ(from_fifo, whole);
            } else {
                // Only two contents are accepted, the complete new output or the untouched old
                // one, depending on the expected status.
                EXPECT_EQ(testkit::read_file(out), c.status == 0 ? whole : std::string(kOldBytes));
            }
        }
    }
}

// ------------------------------------------------------------ concurrent runs, signals

constexpr int kLargeTreeNodes = 1000000;

// Builds one unbranched chain in which node n hangs from n - 1. Its size makes the write last long
// enough for other code to catch it under way.
std::string large_chain()
{
    std::string s = "1 1 0 0 0 1 -1\n";
    // The longest line, such as "999999 3 999 776 12 1 999998", takes 29 bytes with its newline,
    // so 32 per node avoids reallocation while the text grows.
    s.reserve(size_t(kLargeTreeNodes) * 32);
    char line[96];
    for (int n = 2; n <= kLargeTreeNodes; n++) {
        std::snprintf(line, sizeof line, "%d 3 %d %d %d 1 %d\n", n, n % 1000, n % 777, n % 13, n - 1);
        s += line;
    }
    return s;
}

// Looks for a name that starts with a dot, the target and another dot, such as ".out.swc.123" for
// "out.swc". rfind() with position 0 tests the start only. The waiting loops depend on this
// naming: if the library's pattern changes, the signal test never sees the write and fails after
// its deadline.
bool has_temporary(const std::string& folder, const std::string& target)
{
    for (const std::string& e : entries(folder))
        if (e.rfind("." + target + ".", 0) == 0) return true;
    return false;
}

TEST(HostileOutput, TwoRunsOnOneOutputLeaveOneWholeFile)
{
    TempDir dir;
    testkit::write_file(dir.file("big.swc"), large_chain());
    testkit::write_file(dir.file("small.swc"), tree_of(100));
    // Running each input alone first gives the two complete results that the shared file may hold.
    ASSERT_EQ(run(TWIGTRIM_EXE, {"-i", dir.file("big.swc"), "-o", dir.file("big_alone.swc")}).exit_status, 0);
    ASSERT_EQ(run(TWIGTRIM_EXE, {"-i", dir.file("small.swc"), "-o", dir.file("small_alone.swc")}).exit_status, 0);
    const std::string big = testkit::read_file(dir.file("big_alone.swc"));
    const std::string small = testkit::read_file(dir.file("small_alone.swc"));

    const std::string out = dir.file("shared.swc");
    ProcessResult r_big, r_small;
    std::thread t([&] { r_big = run(TWIGTRIM_EXE, {"-i", dir.file("big.swc"), "-o", out}); });
    // The small run starts once the large one has begun to write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait also ends when the output already exists, in case the large run finished between
    // two polls, and the deadline stops it if that run never writes.
    while (!has_temporary(dir.path(), "shared.swc") && !testkit::file_exists(out) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    r_small = run(TWIGTRIM_EXE, {"-i", dir.file("small.swc"), "-o", out});
    // r_big is filled in by the thread, so it may be read only after this join.
    t.join();
    EXPECT_EQ(r_big.exit_status, 0) << r_big.err;
    EXPECT_EQ(r_small.exit_status, 0) << r_small.err;
    const std::string shared = testkit::read_file(out);
    // Whichever run finishes last may win, so either result passes; bytes from both in one file do
    // not.
    EXPECT_TRUE(shared == big || shared == small) << "a mixture of " << shared.size() << " bytes";
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"big.swc", "big_alone.swc", "shared.swc", "small.swc", "small_alone.swc"}));
}

TEST(HostileOutput, ASignalDuringALargeWriteLeavesTheOldFile)
{
    TempDir dir;
    const std::string in = dir.file("big.swc");
    testkit::write_file(in, large_chain());
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string out = dir.file("out.swc");
        // Restored for every signal, since the round before may have ended with a complete new
        // file in its place.
        testkit::write_file(out, kOldBytes);
        // Forked directly because the test needs the process id to send the signal while the
        // program is still running.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The test runner may have left SIGINT ignored; the program's own
            // handling starts from the default.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
            // SIGQUIT's default would leave a core file beside the output.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            execl(TWIGTRIM_EXE, TWIGTRIM_EXE, "-i", in.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl() fails. _exit() skips the exit handlers and stdio buffers
            // copied from the test process, which exit() would run and flush a second time.
            _exit(127);
        }
        // Wait until the temporary file exists, then stop the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        int status = 0;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = has_temporary(dir.path(), "out.swc");
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The child has not been waited for yet, so its process id cannot have been reused, even
        // if it has already ended.
        if (seen) kill(pid, sig);
        // Reaped before the check on seen, so that a failed round leaves no child behind.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(seen) << "the write was never seen under way";
        // The run must die from the signal it was sent, not exit with a status of its own, so that
        // its caller can tell it was interrupted.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(testkit::read_file(out), kOldBytes);
        } else {
            // The signal came after the rename: the new file is whole.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // The header line is exactly 29 bytes with its newline, and it differs from the old
            // content.
            EXPECT_EQ(testkit::read_file(out).substr(0, 29), "##n,type,x,y,z,radius,parent\n");
        }
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.swc", "out.swc"})) << "a temporary file was left";
    }
}

// ------------------------------------------------------------ console

TEST(HostileOutput, AReaderThatGoesAwayDoesNotStopTheWork)
{
    TempDir dir;
    const std::string in = dir.file("in.swc");
    testkit::write_file(in, tree_of(300));
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string out = dir.file(std::string(p.name) + ".swc");
        // Single quotes keep blanks and other special characters in the paths from being
        // interpreted by the shell.
        std::string command = "'" + std::string(p.exe) + "'";
        for (const std::string& a : p.args(in, out)) command += " '" + a + "'";
        // head quits after one byte, so later writes to the pipe fail. PIPESTATUS[0] holds the
        // program's status rather than head's and needs bash, not plain sh. A program killed by
        // SIGPIPE would show up as 128 + 13 = 141.
        const ProcessResult r =
            run("/bin/bash", {"-c", command + " 2>/dev/null | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(testkit::file_exists(out));
    }
}

TEST(HostileOutput, ACombinedLogReadsInOrder)
{
    TempDir dir;
    testkit::write_file(dir.file("in.swc"), tree_of(60));
    const struct {
        const char* name;
        // Text from standard output that must come first, then text from standard error that must
        // follow it.
        std::string command, first, then;
    } cases[] = {
        {"arbornorm, a step too small", "'" + std::string(ARBORNORM_EXE) + "' -i in.swc -o out.swc -s 1e-9",
         "Pruning short branches\n", "ERROR: the step size"},
        {"twigtrim, a missing input", "'" + std::string(TWIGTRIM_EXE) + "' -i none.swc -o out.swc",
         "open file [none.swc] failed!\n", "ERROR: none.swc: no node could be read"},
        {"treepair, a full device", "'" + std::string(TREEPAIR_EXE) + "' -t in.swc -s in.swc -o /dev/full",
         ">>read 60 points from [in.swc]", "Could not open the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both streams share one pipe, so the captured text has the order of the actual writes.
        // Standard output to a pipe is normally buffered in full, so an error message would
        // overtake earlier output that had not been flushed.
        const ProcessResult r = run("/bin/sh", {"-c", c.command + " 2>&1"}, dir.path());
        const size_t first = r.out.find(c.first);
        const size_t then = r.out.find(c.then);
        // Both texts must be found before the positions are compared: npos is the largest size_t,
        // so a missing second text would pass the comparison below.
        ASSERT_NE(first, std::string::npos) << r.out;
        ASSERT_NE(then, std::string::npos) << r.out;
        EXPECT_LT(first, then) << r.out;
    }
}

// ------------------------------------------------------------ names

TEST(HostileOutput, NamesAreKeptAsTheBytesGiven)
{
    TempDir dir;
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so any detour through decoded text would
    // change this name.
    const std::string not_utf8 = "\xff\xfe-cell.swc";
    testkit::write_file(dir.file(not_utf8), tree_of(60));
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir out_dir;
        // The first three names are valid UTF-8, two of them sharing their first byte; the last
        // has a lone 0xe9, which is not.
        for (const std::string out : {"\xe5\xb7\xa6.swc", "\xe5\x8f\xb3.swc", "caf\xc3\xa9.swc", "out-\xe9.swc"}) {
            const ProcessResult r = run(p.exe, p.args(dir.file(not_utf8), out_dir.file(out)));
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_NE(r.out.find(out_dir.file(out)), std::string::npos) << "standard output names the file";
        }
        // The exact byte strings are compared, so a replaced or re-encoded character would show as
        // a different name.
        EXPECT_EQ(entries(out_dir.path()), (std::vector<std::string>{"caf\xc3\xa9.swc", "out-\xe9.swc",
                                                                     "\xe5\x8f\xb3.swc", "\xe5\xb7\xa6.swc"}));
    }
    // The library writers take the names the same way.
    const morph::NeuronTree tree = morph::read_swc_file(morph::name_from_bytes(dir.file(not_utf8).c_str()));
    ASSERT_EQ(tree.nodes.size(), 60);
    TempDir lib;
    // Gives the library writers a common stem that mixes an invalid byte with a valid multi-byte
    // character; only the extension differs.
    const auto name = [&](const char* tail) {
        return morph::name_from_bytes((lib.file("\xff\xe5\xb7\xa6") + tail).c_str());
    };
    EXPECT_TRUE(morph::write_swc_file(name(".swc"), tree));
    EXPECT_TRUE(morph::write_eswc_file(name(".eswc"), tree));
    EXPECT_TRUE(morph::write_apo_file(name(".apo"), QList<morph::CellAPO>{morph::CellAPO{}}));
    EXPECT_TRUE(morph::write_marker_file(name(".marker"), QList<morph::ImageMarker>{morph::ImageMarker{}}));
    EXPECT_TRUE(morph::write_ano_file(name(".ano"), morph::AnoMembers{}, QStringList{"a comment"}));
    EXPECT_EQ(entries(lib.path()),
              (std::vector<std::string>{"\xff\xe5\xb7\xa6.ano", "\xff\xe5\xb7\xa6.apo", "\xff\xe5\xb7\xa6.eswc",
                                        "\xff\xe5\xb7\xa6.marker", "\xff\xe5\xb7\xa6.swc"}));
    // Reading back through the same conversion shows that reader and writer agree on the name,
    // with all 60 nodes kept.
    EXPECT_EQ(morph::read_swc_file(name(".swc")).nodes.size(), 60);
}

} // namespace
