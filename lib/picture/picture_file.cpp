/*
 * Hands a finished picture to write_file_atomically and turns a failed status into an error text
 * with the system's reason.
 */
#include "picture/picture_file.h"

#include "support/atomic_file.h"

#include <cerrno>
#include <cstring>

namespace morph
{

namespace picture
{

bool write_picture_file(const std::string& name, const QByteArray& bytes, std::string& error)
{
    int saved = 0;
    const morph::WriteStatus status = morph::write_file_atomically(name.c_str(), [&](FILE* fp) {
        const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), fp) == size_t(bytes.size());
        // Kept at once, because later calls may change errno before the status comes back.
        if (!ok) saved = errno;
        return ok;
    });
    if (status == morph::WriteStatus::written) return true;
    // Still 0 when the callback recorded no error, as when the file could not be opened.
    if (saved == 0) saved = errno;
    error = std::string(status == morph::WriteStatus::open_failed ? "cannot create it" : "cannot write it") + " (" +
            std::strerror(saved) + ")";
    return false;
}

} // namespace picture

} // namespace morph
