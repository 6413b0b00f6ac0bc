// TODO: hand this to morph::write_file_atomically (support/atomic_file.h)
// once that exists; this is the one place pictures reach the file system.
#include "picture/picture_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picture
{

namespace
{

// Permissions of a new picture before the umask, as fopen would give.
constexpr mode_t kNewFileMode = 0666;

// A single write may take only part of the bytes, so the loop goes on from where it stopped: 10
// bytes with 4 taken leaves 6 to send from p + 4. An interrupted call is simply repeated. Empty
// input succeeds without a write.
bool write_all(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= size_t(w);
    }
    return true;
}

// Words errno as it stands at the call, so callers put a saved value back first if cleanup ran in
// between.
std::string reason(const std::string& what)
{
    return what + " (" + std::strerror(errno) + ")";
}

} // namespace

bool write_picture_file(const std::string& given, const QByteArray& bytes, std::string& error)
{
    // a link stays a link: what it points to is replaced
    std::string name = given;
    struct stat lst;
    if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(given.c_str(), nullptr)) {
            name = real;
            std::free(real);
        }
    }
    struct stat st;
    const bool exists = ::stat(name.c_str(), &st) == 0;
    // A device or pipe is written in place, since a rename would put a regular file where it
    // stood.
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return error = reason("cannot open it"), false;
        const bool ok = write_all(fd, bytes);
        const int saved = errno;
        if (::close(fd) != 0 || !ok) {
            errno = ok ? errno : saved;
            return error = reason("cannot write it"), false;
        }
        return true;
    }

    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string temp = folder + ".picture-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return error = reason("cannot create a file in its folder"), false;
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates the file for its owner alone. A replaced picture passes on its permission
    // bits; a new one under umask 022 gets 0666 & ~022 = 0644.
    const mode_t mode = exists ? (st.st_mode & 07777) : (kNewFileMode & ~mask);
    // Synced before the rename, so the final name does not come to point at data still unwritten.
    bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && ::rename(temp.c_str(), name.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return error = reason("cannot write it"), false;
    }
    return true;
}

} // namespace picture
