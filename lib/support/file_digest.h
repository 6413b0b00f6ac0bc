// A file's content as a SHA-256 digest, so that a later run can tell whether
// a file is the one an earlier run read, whatever its name or time stamp.
#ifndef SUPPORT_FILE_DIGEST_H
#define SUPPORT_FILE_DIGEST_H

#include <string>

namespace morph
{

// Inputs:  name  the file's name as bytes
// Outputs: hex   64 lower-case hexadecimal digits
// Returns: false when the file cannot be read
bool file_sha256(const std::string& name, std::string& hex);

} // namespace morph

#endif
