/*
 * Takes and releases an flock on a file kept in the folder. lock_folder opens the file, tries the
 * lock, and then either stores its own process id there or reads the id the holder left. The
 * descriptor in FolderLock carries the lock from there to unlock_folder.
 */
#include "support/folder_lock.h"

#include "support/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace morph
{

namespace
{

constexpr mode_t kLockFileMode = 0666;
// Bytes of the lock file read for the holder's process id.
constexpr size_t kHolderTextBytes = 32;

long holder_of(int fd)
{
    char text[kHolderTextBytes] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return std::strtol(text, nullptr, 10);
}

} // namespace

LockResult lock_folder(const std::string& folder, FolderLock& lock, long& holder, std::string& error)
{
    holder = 0;
    const std::string name = join_path(folder, kLockFileName);
    // No O_TRUNC: the file is opened before the lock is won, and opening must not wipe the
    // holder's id.
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
    if (fd < 0) {
        error = std::strerror(errno);
        return LockResult::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because reading the id and closing may change errno.
        const int why = errno;
        if (why == EWOULDBLOCK) holder = holder_of(fd);
        close(fd);
        error = std::strerror(why);
        return why == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
    }
    const std::string id = std::to_string(static_cast<long>(getpid())) + "\n";
    // The id only helps a message; a lock file that cannot take it still locks.
    const bool noted = ftruncate(fd, 0) == 0 && pwrite(fd, id.data(), id.size(), 0) == ssize_t(id.size());
    static_cast<void>(noted);
    lock.fd = fd;
    return LockResult::taken;
}

void unlock_folder(FolderLock& lock)
{
    if (lock.fd < 0) return;
    flock(lock.fd, LOCK_UN);
    close(lock.fd);
    lock.fd = -1;
}

void forget_inherited_lock(const FolderLock& lock)
{
    // No LOCK_UN here: the lock belongs to the open file shared with the parent, so unlocking
    // would free the parent's lock too.
    if (lock.fd >= 0) close(lock.fd);
}

} // namespace morph
