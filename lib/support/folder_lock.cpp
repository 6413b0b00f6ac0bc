#include "support/folder_lock.h"

#include "support/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace morph
{

namespace
{

constexpr mode_t kLockFileMode = 0666;
// Bytes of the lock file read for the holder's name: an id and a host name.
constexpr size_t kHolderTextBytes = 32 + HOST_NAME_MAX;

std::string this_host()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// Why a file in the lock file's place is refused ("" when it is not).
std::string refusal_of(const struct stat& s)
{
    if (S_ISLNK(s.st_mode)) return "it is a symbolic link";
    if (S_ISDIR(s.st_mode)) return "it is a folder";
    if (!S_ISREG(s.st_mode)) return "it is not a regular file";
    if (s.st_nlink != 1) return "it has another hard link";
    return "";
}

// Opens the lock file, making it when it is missing.
// Returns: the descriptor, or -1 with error set (and refused when it names
//          what stands in the lock file's place)
int open_lock_file(const std::string& name, std::string& error, bool& refused)
{
    refused = false;
    constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    struct stat before;
    int fd = -1;
    if (lstat(name.c_str(), &before) != 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);
            return -1;
        }
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, kLockFileMode);
        // Another process made it first: open theirs as it is.
        if (fd < 0 && errno == EEXIST) return open_lock_file(name, error, refused);
    } else {
        error = refusal_of(before);
        refused = !error.empty();
        if (refused) return -1;
        // Another user's file is only read: its content is not ours to change.
        const bool own = before.st_uid == geteuid();
        fd = open(name.c_str(), (own ? O_RDWR : O_RDONLY) | kFlags);
        if (fd < 0 && own && errno == EACCES) fd = open(name.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        refused = errno == ELOOP;
        error = refused ? "it is a symbolic link" : std::strerror(errno);
        return -1;
    }
    // What was opened must still be a regular file of one link.
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        error = std::strerror(errno);
    } else {
        error = refusal_of(opened);
        refused = !error.empty();
    }
    if (!error.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

// The exclusive holder the file names; a process of this host that has
// ended (killed, so it could not clear the file) is no holder.
void read_holder(int fd, LockHolder& holder)
{
    char text[kHolderTextBytes + 1] = {};
    const ssize_t n = pread(fd, text, kHolderTextBytes, 0);
    if (n <= 0) return;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) return;
    const char* host = end + std::strspn(end, " ");
    holder.pid = pid;
    holder.host.assign(host, std::strcspn(host, " \t\r\n"));
    if ((holder.host.empty() || holder.host == this_host()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
        errno == ESRCH) {
        holder.pid = 0;
        holder.host.clear();
    }
}

// Writes "PID HOST\n" over the file's content.
bool write_holder(int fd)
{
    const std::string text = std::to_string(static_cast<long>(getpid())) + " " + this_host() + "\n";
    return pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) &&
           ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

} // namespace

LockResult lock_folder(const std::string& folder, LockMode mode, FolderLock& lock, LockHolder& holder,
                       std::string& error)
{
    holder = LockHolder();
    const std::string name = join_path(folder, kLockFileName);
    bool refused = false;
    const int fd = open_lock_file(name, error, refused);
    if (fd < 0) return refused ? LockResult::refused : LockResult::failed;
    if (flock(fd, (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            // Only shared holders if a shared lock can be had now.
            if (mode == LockMode::exclusive && flock(fd, LOCK_SH | LOCK_NB) == 0)
                holder.shared = true;
            else
                read_holder(fd, holder);
        }
        close(fd);
        error = std::strerror(why);
        return why == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
    }
    lock.fd = fd;
    // The name only helps a message; a lock file that cannot take it still locks.
    lock.named = mode == LockMode::exclusive && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && write_holder(fd);
    return LockResult::taken;
}

std::string lock_refusal(const std::string& folder, LockResult got, const LockHolder& holder, const std::string& error,
                         const char* elsewhere)
{
    if (got == LockResult::refused || got == LockResult::failed)
        return "ERROR: " + join_path(folder, kLockFileName) + ": the folder's lock cannot be taken (" + error + "); " +
               (got == LockResult::refused ? "remove it or " : "") + elsewhere + ".\n";
    if (holder.shared)
        return "ERROR: " + folder + ": the jobs of a workflow are working in this folder; wait for them to end or " +
               elsewhere + ".\n";
    std::string who = "another batch";
    if (holder.pid > 0)
        who += " (process " + std::to_string(holder.pid) +
               (holder.host.empty() ? std::string() : " on host " + holder.host) + ")";
    return "ERROR: " + folder + ": " + who + " is working in this folder; wait for it to end or " + elsewhere + ".\n";
}

void unlock_folder(FolderLock& lock)
{
    if (lock.fd < 0) return;
    // A name left behind would name a holder that is gone.
    if (lock.named && ftruncate(lock.fd, 0) != 0) lock.named = false;
    flock(lock.fd, LOCK_UN);
    close(lock.fd);
    lock.fd = -1;
    lock.named = false;
}

void forget_inherited_lock(const FolderLock& lock)
{
    if (lock.fd >= 0) close(lock.fd);
}

} // namespace morph
