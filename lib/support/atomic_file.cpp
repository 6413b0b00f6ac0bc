#include "support/atomic_file.h"

#include "support/cleanup_signals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morph
{

namespace
{

// Links followed before a name counts as a loop (the kernel's own bound).
constexpr int kMaxLinkHops = 40;
// Bits of a mode that a replaced file keeps.
constexpr mode_t kPermissionBits = 07777;

constexpr mode_t kNewFileMode = 0666;
// Bytes of the target's name kept in the temporary name ("." + stem +
// ".XXXXXX" stays within the 255 bytes of a name).
constexpr size_t kMaxTempStem = 200;

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The end of the chain of symbolic links that starts at path (a dangling
// link names the file it would create).
// Returns: false when the chain does not end (a loop)
bool resolve_links(std::string& path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st = {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return true;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : folder_of(path) + "/" + target;
    }
    return false;
}

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Runs the writer and pushes everything to the file; the file is closed
// either way.
bool fill_and_close(FILE* fp, const FileWriter& writer, bool sync)
{
    bool ok = writer(fp);
    ok = std::fflush(fp) == 0 && ok && !std::ferror(fp);
    if (ok && sync) ok = fsync(fileno(fp)) == 0;
    return std::fclose(fp) == 0 && ok;
}

// The mode of the file that replaces `old`: its permission bits, but not
// setuid or setgid where the new file's owner or group differs, so that a
// replaced file never gives rights its old owner did not.
mode_t replacement_mode(const struct stat& old, const struct stat& now)
{
    mode_t mode = old.st_mode & kPermissionBits;
    if (now.st_uid != old.st_uid) mode &= ~mode_t(S_ISUID | S_ISGID);
    if (now.st_gid != old.st_gid) mode &= ~mode_t(S_ISGID);
    return mode;
}

// Gives the temporary file the old file's owner and group where the process
// may: both (root), else the group alone (a member of it).
// Returns: the mode the temporary file is to get
mode_t take_ownership(int fd, const struct stat& old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither: the file stays the process's own, and the mode below
        // drops what it may then not carry.
    }
    struct stat now = {};
    if (fstat(fd, &now) != 0) return old.st_mode & kPermissionBits & ~mode_t(S_ISUID | S_ISGID);
    return replacement_mode(old, now);
}

// A device or FIFO cannot be replaced: it is written in place.
WriteStatus write_in_place(const std::string& path, const FileWriter& writer)
{
    FILE* fp = std::fopen(path.c_str(), "w");
    if (!fp) return WriteStatus::open_failed;
    return fill_and_close(fp, writer, false) ? WriteStatus::written : WriteStatus::write_failed;
}

} // namespace

std::string written_path(const char* name)
{
    std::string path = name == nullptr ? "" : name;
    resolve_links(path);
    return path;
}

WriteStatus write_file_atomically(const char* name, const FileWriter& writer)
{
    if (name == nullptr || name[0] == '\0') return WriteStatus::open_failed;
    // Checked through the links first: /dev/stdout names a pipe by a link
    // that does not resolve to a path.
    struct stat st = {};
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return write_in_place(name, writer);
    // A loop of links is a name open() refuses; the links stay as they are.
    std::string target = name;
    if (!resolve_links(target)) {
        errno = ELOOP;
        return WriteStatus::open_failed;
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, writer);
    // A file the user may not write is not replaced through its folder.
    if (exists && access(target.c_str(), W_OK) != 0) return WriteStatus::open_failed;

    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name must fit where the target's own name just fits.
    std::string temp = folder_of(target) + "/." + base.substr(0, kMaxTempStem) + ".XXXXXX";
    // The signals wait until the new file is guarded, so none can leave it behind.
    sigset_t stop, before;
    sigemptyset(&stop);
    for (int sig : kCleanupSignals) sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    const bool guarded = fd >= 0 && guard_temporary(temp.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return WriteStatus::open_failed;

    const mode_t mode = exists ? take_ownership(fd, st) : (kNewFileMode & ~current_umask());
    FILE* fp = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
    bool ok = fp != nullptr;
    if (fp)
        ok = fill_and_close(fp, writer, true);
    else
        close(fd);
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    if (guarded) forget_temporary(temp.c_str());
    if (!ok) return WriteStatus::write_failed;

    // The rename itself reaches the disk with the folder.
    const int dir = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return WriteStatus::written;
}

bool write_block(std::string& out, FILE* fp, bool force)
{
    if (out.empty() || (!force && out.size() < kWriteBlock)) return true;
    const bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    out.clear();
    return ok;
}

} // namespace morph
