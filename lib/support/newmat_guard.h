// newmat keeps process-wide state (its tracer list and exception text), so
// two runs in one process must not call it at the same time. Every engine
// call into newmat that can overlap another run's holds this lock.
#ifndef SUPPORT_NEWMAT_GUARD_H
#define SUPPORT_NEWMAT_GUARD_H

#include <mutex>

namespace morph
{

// The one lock of newmat's calls; recursive, since a locked stage may call
// another that locks.
inline std::recursive_mutex& newmat_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Holds newmat_mutex() for its scope.
using NewmatLock = std::lock_guard<std::recursive_mutex>;

} // namespace morph

#endif
