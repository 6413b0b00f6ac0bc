/*
 * Checks that a folder lock has one holder at a time, that others are told the holder's process
 * id, and that the lock goes away with its holder. The first test uses two FolderLock objects in
 * one process, the second a child that is killed while it holds the lock.
 */
#include "support/folder_lock.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using morph::FolderLock;
using morph::LockResult;
using testkit::TempDir;

TEST(FolderLock, OneHolderAtATimeNamedToTheOthers)
{
    TempDir dir;
    FolderLock first, second;
    long holder = -1;
    std::string error;
    ASSERT_EQ(morph::lock_folder(dir.path(), first, holder, error), LockResult::taken);
    // Another open of the lock file is another holder, as another process's is.
    EXPECT_EQ(morph::lock_folder(dir.path(), second, holder, error), LockResult::busy);
    EXPECT_EQ(holder, static_cast<long>(getpid()));
    morph::unlock_folder(first);
    EXPECT_EQ(morph::lock_folder(dir.path(), second, holder, error), LockResult::taken);
    morph::unlock_folder(second);
    // A folder that does not exist gives failed, not busy, so a caller does not wait for a holder
    // that is not there.
    EXPECT_EQ(morph::lock_folder(dir.file("none"), second, holder, error), LockResult::failed);
}

TEST(FolderLock, AKilledHolderLeavesNoLock)
{
    TempDir dir;
    // The child sends one byte once it has tried to lock. The parent waits for it, as otherwise it
    // could take the lock first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FolderLock lock;
        long holder = 0;
        std::string error;
        const char taken = morph::lock_folder(dir.path(), lock, holder, error) == LockResult::taken ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    FolderLock lock;
    long holder = 0;
    std::string error;
    EXPECT_EQ(morph::lock_folder(dir.path(), lock, holder, error), LockResult::busy);
    EXPECT_EQ(holder, static_cast<long>(pid));
    kill(pid, SIGKILL);
    int status = 0;
    // kill returns before the process is gone, and its lock lasts until its files are closed.
    // Waiting for the child makes the next attempt certain to come after that.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(morph::lock_folder(dir.path(), lock, holder, error), LockResult::taken);
    morph::unlock_folder(lock);
    close(ready[0]);
    close(ready[1]);
}

} // namespace
