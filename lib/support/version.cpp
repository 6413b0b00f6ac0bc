#include "support/version.h"

namespace morph
{

const char* program_version()
{
    // Given by CMake to this file alone, so that a new version rebuilds one file.
    return MORPH_VERSION;
}

} // namespace morph
