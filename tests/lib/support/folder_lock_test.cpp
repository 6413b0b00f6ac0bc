/*
 * Checks the advisory lock that keeps batches and workflow jobs from working in one folder at the
 * same time. Each test makes a temporary folder, calls lock_folder with one or more FolderLock
 * objects, and compares the LockResult, the LockHolder it fills in and the text lock_refusal
 * builds from them. The lock itself belongs to an open descriptor, while the lock file's text
 * merely names a holder, so the two can disagree. Several tests set up such a disagreement by
 * hand, or use a child process that ends.
 */
#include "support/folder_lock.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace
{

using morph::FolderLock;
using morph::LockHolder;
using morph::LockMode;
using morph::LockResult;
using testkit::TempDir;

std::string host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname cuts it short.
    gethostname(name, sizeof name - 1);
    return name;
}

std::string lock_file(const TempDir& dir)
{
    return dir.file(morph::kLockFileName);
}

TEST(FolderLock, OneHolderAtATimeNamedToTheOthers)
{
    TempDir dir;
    FolderLock first, second;
    LockHolder holder;
    std::string error;
    ASSERT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, first, holder, error), LockResult::taken);
    // Another open of the lock file is another holder, as another process's is.
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, second, holder, error), LockResult::busy);
    EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
    EXPECT_EQ(holder.host, host_name());
    EXPECT_FALSE(holder.shared);
    // A shared request is turned away by an exclusive holder too, and the holder is still named.
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::shared, second, holder, error), LockResult::busy);
    EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
    morph::unlock_folder(first);
    // A holder that has let go is named no more.
    EXPECT_EQ(testkit::read_file(lock_file(dir)), "");
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, second, holder, error), LockResult::taken);
    morph::unlock_folder(second);
    // A missing folder gives failed rather than busy, and error then carries the system's reason,
    // which the refusal below puts in parentheses.
    EXPECT_EQ(morph::lock_folder(dir.file("none"), LockMode::exclusive, second, holder, error), LockResult::failed);
    EXPECT_EQ(morph::lock_refusal("none", LockResult::failed, holder, error, "give another -d"),
              "ERROR: none/.treepair.lock: the folder's lock cannot be taken (No such file or directory); give another "
              "-d.\n");
}

// The jobs of a workflow hold it side by side, and keep a batch out.
TEST(FolderLock, SharedHoldersTogetherButNeverBesideAnExclusiveOne)
{
    TempDir dir;
    FolderLock job1, job2, batch;
    LockHolder holder;
    std::string error;
    ASSERT_EQ(morph::lock_folder(dir.path(), LockMode::shared, job1, holder, error), LockResult::taken);
    ASSERT_EQ(morph::lock_folder(dir.path(), LockMode::shared, job2, holder, error), LockResult::taken);
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, batch, holder, error), LockResult::busy);
    // The shared flag is what turns the refusal text below from another batch into the jobs of a
    // workflow.
    EXPECT_TRUE(holder.shared);
    // Several processes may share the lock, so no single one is reported: pid 0 means that the
    // holder is not named.
    EXPECT_EQ(holder.pid, 0);
    EXPECT_EQ(morph::lock_refusal("out", LockResult::busy, holder, error, "give another -d"),
              "ERROR: out: the jobs of a workflow are working in this folder; wait for them to end or give another "
              "-d.\n");
    morph::unlock_folder(job1);
    morph::unlock_folder(job2);
    // Both jobs have let go by now, so the exclusive request that was busy above succeeds.
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, batch, holder, error), LockResult::taken);
    morph::unlock_folder(batch);
}

// Whatever stands in the lock file's place is neither followed, written nor
// locked: the lock is refused with the reason.
TEST(FolderLock, ALinkAFolderOrADeviceInItsPlaceIsRefusedAndLeftAsItWas)
{
    const struct {
        const char* what;
        // Puts the obstacle in the lock file's place. The link targets are relative names, so they
        // resolve inside the case's own folder.
        std::function<void(const TempDir&)> make;
        const char* reason;
    } cases[] = {
        {"a link to a file", [](const TempDir& d) { symlink("precious.txt", lock_file(d).c_str()); },
         "it is a symbolic link"},
        {"a link to nothing", [](const TempDir& d) { symlink("nothing.txt", lock_file(d).c_str()); },
         "it is a symbolic link"},
        {"a link to a device", [](const TempDir& d) { symlink("/dev/null", lock_file(d).c_str()); },
         "it is a symbolic link"},
        {"a hard link", [](const TempDir& d) { link(d.file("precious.txt").c_str(), lock_file(d).c_str()); },
         "it has another hard link"},
        {"a folder", [](const TempDir& d) { mkdir(lock_file(d).c_str(), 0755); }, "it is a folder"},
        {"a FIFO", [](const TempDir& d) { mkfifo(lock_file(d).c_str(), 0644); }, "it is not a regular file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Written before make runs, because a hard link needs an existing file to point to.
        testkit::write_file(dir.file("precious.txt"), "precious\n");
        c.make(dir);
        FolderLock lock;
        LockHolder holder;
        std::string error;
        EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error), LockResult::refused)
            << c.what;
        // A refusal leaves no descriptor behind, so the same object can be used for the shared
        // attempt below.
        EXPECT_EQ(lock.fd, -1) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::shared, lock, holder, error), LockResult::refused) << c.what;
        // Unchanged text shows that nothing was written through the symbolic or the hard link. The
        // next check shows that the dangling link was not followed to create its target.
        EXPECT_EQ(testkit::read_file(dir.file("precious.txt")), "precious\n") << c.what;
        EXPECT_FALSE(testkit::file_exists(dir.file("nothing.txt"))) << c.what;
        // A refused lock adds "remove it or" before the caller's advice, where a failed one gives
        // the advice alone, since here something in the folder can be cleared away.
        EXPECT_EQ(morph::lock_refusal("out", LockResult::refused, holder, error, "give another -d"),
                  "ERROR: out/.treepair.lock: the folder's lock cannot be taken (" + std::string(c.reason) +
                      "); remove it or give another -d.\n")
            << c.what;
    }
}

// Another user's lock file locks, read-only: its bytes stay as they were.
TEST(FolderLock, AnotherUsersLockFileIsOnlyRead)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    TempDir dir;
    testkit::write_file(lock_file(dir), "theirs\n");
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(lock_file(dir).c_str(), nobody, nobody), 0);
    // Mode 0644 does not keep root from writing, so the unchanged bytes at the end come from how
    // the lock treats a file of another owner, not from the permission bits.
    ASSERT_EQ(chmod(lock_file(dir).c_str(), 0644), 0);
    FolderLock first, second;
    LockHolder holder;
    std::string error;
    ASSERT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, first, holder, error), LockResult::taken) << error;
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, second, holder, error), LockResult::busy);
    morph::unlock_folder(first);
    // Letting go leaves the text in place here, while a lock file of the user's own is emptied, as
    // the first test shows.
    EXPECT_EQ(testkit::read_file(lock_file(dir)), "theirs\n");
}

// A holder that could not name itself leaves the name of one that has
// ended: that one is not named as the holder.
TEST(FolderLock, AnEndedProcessNamedInTheFileIsNoHolder)
{
    TempDir dir;
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (ended == 0) _exit(0);
    int status = 0;
    // The child must be reaped before its number is used: until then it stays in the process table
    // as a zombie and would still seem to exist.
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    testkit::write_file(lock_file(dir), std::to_string(ended) + " " + host_name() + "\n");
    const int fd = open(lock_file(dir).c_str(), O_RDONLY);
    // The test takes the lock itself, without writing a name, so the file goes on naming the ended
    // child. flock conflicts between separate opens even within one process, which makes the
    // request below busy.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    FolderLock lock;
    LockHolder holder;
    std::string error;
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error), LockResult::busy);
    EXPECT_EQ(holder.pid, 0);
    EXPECT_EQ(morph::lock_refusal("out", LockResult::busy, holder, error, "give another -d"),
              "ERROR: out: another batch is working in this folder; wait for it to end or give another -d.\n");
    // Another host's process cannot be asked: it is named.
    testkit::write_file(lock_file(dir), "12 node7\n");
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error), LockResult::busy);
    EXPECT_EQ(morph::lock_refusal("out", LockResult::busy, holder, error, "give another -d"),
              "ERROR: out: another batch (process 12 on host node7) is working in this folder; wait for it to end "
              "or give another -d.\n");
    close(fd);
}

TEST(FolderLock, AKilledHolderLeavesNoLock)
{
    TempDir dir;
    // The pipe tells the parent when the child has tried the lock; without it the parent could ask
    // first and take the lock itself.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FolderLock lock;
        LockHolder holder;
        std::string error;
        // The outcome goes to the parent as one byte, so that the assertion on it runs in the test
        // process and not in the child.
        const char taken =
            morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error) == LockResult::taken ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1) _exit(1);
        // Keeps the child, and with it the lock's descriptor, alive until the parent kills it.
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    FolderLock lock;
    LockHolder holder;
    std::string error;
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error), LockResult::busy);
    EXPECT_EQ(holder.pid, static_cast<long>(pid));
    kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL takes effect at some later moment. Waiting for the child makes sure that its
    // descriptors are closed, and the lock gone with them, before the next attempt.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(morph::lock_folder(dir.path(), LockMode::exclusive, lock, holder, error), LockResult::taken);
    morph::unlock_folder(lock);
    close(ready[0]);
    close(ready[1]);
}

} // namespace
