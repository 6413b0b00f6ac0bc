// A folder that one process at a time may write in: an flock on a file in it.
// A batch takes it exclusive; the jobs of a workflow take it shared, so that
// they run side by side but never beside a batch. The kernel lets go of the
// lock when its holder ends, however it ends, so a killed holder leaves no
// stuck lock behind. Where flock is per machine (NFS mounted with nolock),
// two machines can both take it: the message names the holder's host so that
// this can be told.
#ifndef SUPPORT_FOLDER_LOCK_H
#define SUPPORT_FOLDER_LOCK_H

#include <string>

namespace morph
{

// The lock file's name inside the folder.
constexpr char kLockFileName[] = ".treepair.lock";

enum class LockMode { exclusive, shared };

// refused: something else than a lock file stands in its place; failed: the
// system would not open or lock it.
enum class LockResult { taken, busy, refused, failed };

struct FolderLock {
    int fd = -1;        // the lock file, open while the lock is held
    bool named = false; // this holder wrote its name into the file
};

// Who holds a lock that could not be taken.
struct LockHolder {
    bool shared = false; // held shared (by a workflow's jobs), who is not known
    long pid = 0;        // of an exclusive holder; 0: not known
    std::string host;    // its host; "" not known
};

// Takes the folder's lock without waiting. The lock file is opened without
// following a link and without truncating it, read-only when another user
// owns it; anything but a regular file of one link in its place is refused.
// An exclusive holder writes its process id and host into the file (when it
// may write it), so that another process can name it.
// Inputs:  folder  an existing folder; mode
// Outputs: lock  (when taken); holder  when busy; error  why it failed
// Returns: taken, busy (another process holds it), refused or failed
LockResult lock_folder(const std::string& folder, LockMode mode, FolderLock& lock, LockHolder& holder,
                       std::string& error);

// The line of a lock that was not taken, for example "ERROR: out: another
// batch (process 12 on host node1) is working in this folder; wait for it to
// end or give another -d.\n".
// Inputs:  folder; got  busy, refused or failed; holder, error  from lock_folder;
//          elsewhere  what else the user may do ("give another -d")
std::string lock_refusal(const std::string& folder, LockResult got, const LockHolder& holder, const std::string& error,
                         const char* elsewhere);

// Lets go of the lock (and closes its file). A lock not held is left alone.
void unlock_folder(FolderLock& lock);

// In a child process: closes the inherited descriptor, so that the lock
// lasts only as long as its holder.
void forget_inherited_lock(const FolderLock& lock);

} // namespace morph

#endif
