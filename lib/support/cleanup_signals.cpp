#include "support/cleanup_signals.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace morph
{

namespace
{

// Temporary files alive at once: one per writer in flight.
constexpr int kSlots = 32;

// A slot is free (0), being filled or emptied (1), or names a file (2).
enum SlotState : int { kFree = 0, kBusy = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};

Slot g_slots[kSlots];

// Only async-signal-safe calls: unlink, then the default action again.
extern "C" void remove_temporaries_and_die(int sig)
{
    for (Slot& s : g_slots)
        if (s.state.load() == kArmed) unlink(s.path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers()
{
    for (int sig : kCleanupSignals) {
        struct sigaction old {
        };
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {
        };
        act.sa_handler = remove_temporaries_and_die;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    struct sigaction old {
    };
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

} // namespace

bool guard_temporary(const char* path)
{
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    if (std::strlen(path) >= PATH_MAX) return false;
    for (Slot& s : g_slots) {
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kBusy)) continue;
        std::strcpy(s.path, path);
        s.state.store(kArmed);
        return true;
    }
    return false;
}

void forget_temporary(const char* path)
{
    // Only the owner forgets its path, so an armed slot's path is stable.
    for (Slot& s : g_slots) {
        if (s.state.load() != kArmed || std::strcmp(s.path, path) != 0) continue;
        s.state.store(kBusy);
        s.path[0] = '\0';
        s.state.store(kFree);
        return;
    }
}

void prepare_console()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

} // namespace morph
