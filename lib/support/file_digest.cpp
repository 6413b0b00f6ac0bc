/*
 * Streams an opened file through Qt's SHA-256 and sets hex only after the whole read succeeded, so
 * a failure leaves it unchanged.
 */
#include "support/file_digest.h"

#include "support/file_name.h"

#include <QCryptographicHash>
#include <QFile>

namespace morph
{

bool file_sha256(const std::string& name, std::string& hex)
{
    QFile file;
    if (!open_for_reading(file, name_from_bytes(name.c_str()), QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return false;
    hex = hash.result().toHex().toStdString();
    return true;
}

} // namespace morph
