/*
 * Checks on a real file system that write_file_atomically leaves a target either fully replaced or
 * as it was, and that write_block empties its buffer at the right moments. A test lays out files,
 * links or a pipe, passes a writer made by text_writer, then compares the returned status, the
 * content, mode and owner, and the folder listing. The listing matters as much as the content,
 * since it would show a leftover temporary file. The test with a foreign owner needs root and
 * skips itself otherwise.
 */
#include "support/atomic_file.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace
{

using morph::WriteStatus;
using testkit::TempDir;

// Lists names sorted, because readdir promises no order. Hidden names are included, so a temporary
// file starting with a dot would show up too. A folder that cannot be opened gives the same empty
// list as an empty one.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file type. If stat
// fails, the test is marked as failed and the zeroed struct gives mode 0.
mode_t mode_of(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// With ok false the text is still written before failure is reported, so the failing cases reach
// the point where new bytes exist but must not replace the target. The lambda holds its own copy
// of the text.
morph::FileWriter text_writer(const std::string& text, bool ok = true)
{
    return [text, ok](FILE* fp) { return std::fputs(text.c_str(), fp) >= 0 && ok; };
}

TEST(WriteFileAtomically, ReplacesWholeOrKeepsTheOldFile)
{
    // umask can only be read by setting it, so the second call puts the old value back at once.
    const mode_t mask = umask(022);
    umask(mask);
    const struct {
        const char* name;
        bool exists;
        mode_t mode;    // of the existing file
        bool writer_ok; // the writer reports success
        WriteStatus status;
    } cases[] = {
        {"a new file", false, 0, true, WriteStatus::written},
        {"an existing file keeps its mode", true, 0640, true, WriteStatus::written},
        {"an executable keeps its mode", true, 0751, true, WriteStatus::written},
        {"a failed writer keeps the old file", true, 0644, false, WriteStatus::write_failed},
        {"a failed writer creates nothing", false, 0, false, WriteStatus::write_failed},
        {"a name of the longest length", false, 0, true, WriteStatus::written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // 255 bytes is the longest file name on common Linux file systems, so a temporary name
        // made by adding to the target's name would not fit. The leaf is picked by the case's
        // name, so the two strings must stay equal.
        const std::string leaf =
            std::string(c.name) == "a name of the longest length" ? std::string(255, 'n') : "out.txt";
        const std::string path = dir.file(leaf);
        if (c.exists) {
            testkit::write_file(path, "old\n");
            // The mode is set by chmod because, unlike the mode given at creation, it is not cut
            // by the umask.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        EXPECT_EQ(morph::write_file_atomically(path.c_str(), text_writer("new\n", c.writer_ok)), c.status);
        if (c.status == WriteStatus::written) {
            EXPECT_EQ(testkit::read_file(path), "new\n");
            // A new file gets what an ordinary creation would give: with a umask of 022, 0666
            // becomes 0644.
            EXPECT_EQ(mode_of(path), c.exists ? c.mode : (0666 & ~mask));
        } else if (c.exists) {
            EXPECT_EQ(testkit::read_file(path), "old\n");
            EXPECT_EQ(mode_of(path), c.mode);
        }
        // No temporary file is left beside the target.
        EXPECT_EQ(entries(dir.path()), c.exists || c.status == WriteStatus::written ? std::vector<std::string>{leaf}
                                                                                    : std::vector<std::string>{});
    }
}

TEST(WriteFileAtomically, LinksKeepPointingWhereTheyDid)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    testkit::write_file(dir.file("real/target.txt"), "old\n");
    // A relative link is resolved from the folder that holds the link, so this one leads to
    // real/target.txt inside the temporary folder.
    ASSERT_EQ(symlink("real/target.txt", dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("link.txt", dir.file("link2.txt").c_str()), 0);
    ASSERT_EQ(symlink("real/new.txt", dir.file("dangling.txt").c_str()), 0);

    // Two links are followed here, link2.txt to link.txt to real/target.txt. The dangling link
    // below must lead to the creation of real/new.txt instead of being replaced by a file.
    EXPECT_EQ(morph::write_file_atomically(dir.file("link2.txt").c_str(), text_writer("new\n")), WriteStatus::written);
    EXPECT_EQ(morph::write_file_atomically(dir.file("dangling.txt").c_str(), text_writer("born\n")),
              WriteStatus::written);
    // readlink adds no terminating zero, so the buffer is zeroed and its last byte held back.
    char buf[64] = {};
    ASSERT_GT(readlink(dir.file("link.txt").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "real/target.txt");
    EXPECT_EQ(testkit::read_file(dir.file("real/target.txt")), "new\n");
    EXPECT_EQ(testkit::read_file(dir.file("real/new.txt")), "born\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.txt", "link.txt", "link2.txt", "real"}));
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"new.txt", "target.txt"}));
}

TEST(WriteFileAtomically, ALoopOfLinksIsRefusedAndLeftAsItIs)
{
    TempDir dir;
    ASSERT_EQ(symlink("b.txt", dir.file("a.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", dir.file("b.txt").c_str()), 0);
    ASSERT_EQ(symlink("self.txt", dir.file("self.txt").c_str()), 0);
    for (const char* name : {"a.txt", "self.txt"}) {
        SCOPED_TRACE(name);
        // Cleared so that ELOOP below must come from this call and not from an earlier one.
        errno = 0;
        EXPECT_EQ(morph::write_file_atomically(dir.file(name).c_str(), text_writer("x\n")), WriteStatus::open_failed);
        EXPECT_EQ(errno, ELOOP);
    }
    char buf[64] = {};
    ASSERT_GT(readlink(dir.file("a.txt").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "b.txt");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "self.txt"}));
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Owner owner_of(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Another user's file, rewritten by root (who may keep its owner) and by a
// user who may write it but not give it away.
TEST(WriteFileAtomically, AnotherUsersFileKeepsItsOwnerOrLosesSetuid)
{
    // Only a privileged process may give a file to another user, and the child below must be able
    // to change its own user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    constexpr uid_t kOther = 65534; // nobody
    constexpr gid_t kOtherGroup = 65534;
    TempDir dir;
    // The child that runs as kOther must be able to create and rename files in this folder.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);

    // Root keeps owner, group and every bit.
    const std::string kept = dir.file("kept.txt");
    testkit::write_file(kept, "old\n");
    ASSERT_EQ(chown(kept.c_str(), kOther, kOtherGroup), 0);
    // The mode is set after the owner because chown may clear setuid and setgid.
    ASSERT_EQ(chmod(kept.c_str(), 06755), 0);
    EXPECT_EQ(morph::write_file_atomically(kept.c_str(), text_writer("new\n")), WriteStatus::written);
    const Owner k = owner_of(kept);
    EXPECT_EQ(k.uid, kOther);
    EXPECT_EQ(k.gid, kOtherGroup);
    EXPECT_EQ(k.mode, mode_t(06755));
    EXPECT_EQ(testkit::read_file(kept), "new\n");

    // A root-owned setuid file that anyone may write, rewritten by nobody:
    // the new file is nobody's, without setuid or setgid.
    const std::string taken = dir.file("taken.txt");
    testkit::write_file(taken, "old\n");
    ASSERT_EQ(chmod(taken.c_str(), 06777), 0);
    // Root given up with setuid cannot be regained, so the drop happens in a child and the parent
    // stays root for the checks and the cleanup.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, since setgid to another group would be refused once the user is no
        // longer root. Status 2 means the drop failed, 1 that the write did. _exit skips the exit
        // handlers and stdio buffers inherited from the test process.
        if (setgid(kOtherGroup) != 0 || setuid(kOther) != 0) _exit(2);
        _exit(morph::write_file_atomically(taken.c_str(), text_writer("new\n")) == WriteStatus::written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const Owner t = owner_of(taken);
    EXPECT_EQ(t.uid, kOther);
    // 06777 without the setuid and setgid bits, 06000, leaves 0777.
    EXPECT_EQ(t.mode, mode_t(0777));
    EXPECT_EQ(testkit::read_file(taken), "new\n");
}

TEST(WriteFileAtomically, TargetsThatCannotBeReplaced)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // On /dev/full a write fails with no space left. Two bytes fit in a stream's buffer, so the
    // writer itself can succeed and the error surface only on flush or close; the status must
    // still report it.
    const struct {
        const char* name;
        std::string path;
        WriteStatus status;
    } cases[] = {
        {"a directory", dir.file("folder"), WriteStatus::open_failed},
        {"a missing folder", dir.file("none/out.txt"), WriteStatus::open_failed},
        {"no name", "", WriteStatus::open_failed},
        {"a device, written in place", "/dev/null", WriteStatus::written},
        {"a full device", "/dev/full", WriteStatus::write_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(morph::write_file_atomically(c.path.c_str(), text_writer("x\n")), c.status);
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(entries(dir.file("folder")).empty());
}

// A link that names a pipe (as /dev/stdout does) is written through, not
// resolved to a path.
TEST(WriteFileAtomically, ALinkToAPipeIsWrittenInPlace)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Reading this link gives a text such as pipe:[123], which is no path that could be opened or
    // replaced.
    const std::string link = "/proc/self/fd/" + std::to_string(fds[1]);
    EXPECT_EQ(morph::write_file_atomically(link.c_str(), text_writer("through\n")), WriteStatus::written);
    // With the last write end closed, the read below returns even if nothing was written, instead
    // of blocking.
    close(fds[1]);
    char buf[32] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf - 1), 8);
    EXPECT_STREQ(buf, "through\n");
    close(fds[0]);
}

TEST(WriteBlock, HandsOverFullBlocksOrEverythingWhenForced)
{
    TempDir dir;
    const std::string path = dir.file("blocks.txt");
    FILE* fp = std::fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // One byte short of a block, so the unforced call must leave the buffer alone; the single 'b'
    // then fills the block exactly and it is handed over.
    std::string out(morph::kWriteBlock - 1, 'a');
    EXPECT_TRUE(morph::write_block(out, fp, false));
    EXPECT_EQ(out.size(), morph::kWriteBlock - 1) << "less than a block stays buffered";
    out += 'b';
    EXPECT_TRUE(morph::write_block(out, fp, false));
    EXPECT_TRUE(out.empty());
    out = "tail";
    EXPECT_TRUE(morph::write_block(out, fp, true));
    // Closing flushes the stream, so the file is complete before it is read back.
    ASSERT_EQ(std::fclose(fp), 0);
    EXPECT_EQ(testkit::read_file(path), std::string(morph::kWriteBlock - 1, 'a') + "btail");
}

} // namespace
