// A folder that one process at a time may work in: an exclusive flock on a
// file in it. The kernel lets go of the lock when its holder ends, however
// it ends, so a killed holder leaves no stuck lock behind.
#ifndef SUPPORT_FOLDER_LOCK_H
#define SUPPORT_FOLDER_LOCK_H

#include <string>

namespace morph
{

// The lock file's name inside the folder.
constexpr char kLockFileName[] = ".treepair.lock";

enum class LockResult { taken, busy, failed };

struct FolderLock {
    int fd = -1; // the lock file, open while the lock is held
};

// Takes the folder's lock without waiting, and writes this process's id into
// the lock file so that another process can name the holder.
// Inputs:  folder  an existing folder
// Outputs: lock  (when taken); holder  the holder's process id when busy (0:
//          unknown); error  why it failed
// Returns: taken, busy (another process holds it) or failed (no lock file)
LockResult lock_folder(const std::string& folder, FolderLock& lock, long& holder, std::string& error);

// Lets go of the lock (and closes its file). A lock not held is left alone.
void unlock_folder(FolderLock& lock);

// In a child process: closes the inherited descriptor, so that the lock
// lasts only as long as its holder.
void forget_inherited_lock(const FolderLock& lock);

} // namespace morph

#endif
