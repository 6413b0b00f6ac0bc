#include "support/file_name.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morph
{

namespace
{

// A byte that is no part of valid UTF-8 is kept as this plus the byte.
constexpr char16_t kKeptByteBase = 0xDC00;
constexpr char16_t kFirstKeptByte = 0xDC80;
constexpr char16_t kLastKeptByte = 0xDCFF;

// Length of the valid UTF-8 sequence at p (strict: no overlong forms, no
// surrogates, nothing beyond U+10FFFF), or 0.
int valid_sequence_length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (end - p < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (int i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

} // namespace

QString name_from_bytes(const QByteArray& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const unsigned char* const end = p + bytes.size();
    QString out;
    out.reserve(bytes.size());
    while (p < end) {
        const unsigned char* run = p;
        int len = 0;
        while (p < end && (len = valid_sequence_length(p, end)) > 0) p += len;
        if (p > run) out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
        if (p < end) out += QChar(char16_t(kKeptByteBase + *p++));
    }
    return out;
}

QString name_from_bytes(const char* bytes)
{
    return name_from_bytes(QByteArray(bytes ? bytes : ""));
}

QByteArray name_to_bytes(const QString& name)
{
    QByteArray out;
    out.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        const bool lone_low = QChar::isLowSurrogate(u) && (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode()));
        if (!lone_low || u < kFirstKeptByte || u > kLastKeptByte) continue;
        out += name.mid(run, i - run).toUtf8();
        out += char(u - kKeptByteBase);
        run = i + 1;
    }
    out += name.mid(run).toUtf8();
    return out;
}

bool open_for_reading(QFile& file, const QString& name, QIODevice::OpenMode mode)
{
    const QByteArray bytes = name_to_bytes(name);
    // Qt itself refuses an empty name, with its own warning.
    if (bytes.isEmpty()) {
        file.setFileName(name);
        return file.open(mode);
    }
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st = {};
    // A directory opens under POSIX but is no file to read, as for QFile.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace morph
