// The version of the programs, their reports and the Python module. It is
// the project's version in the top CMakeLists.txt, the one place it is set.
#ifndef SUPPORT_VERSION_H
#define SUPPORT_VERSION_H

namespace morph
{

// Returns: the version, for example "1.0.0"
const char* program_version();

} // namespace morph

#endif
