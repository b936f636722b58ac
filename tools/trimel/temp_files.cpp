#include "temp_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kSlots = 16;

// A slot is taken while its flag is set; the handler reads the names of taken slots only. The
// flag is set after the name is complete and cleared before the name changes.
struct Slot {
    std::atomic<bool> taken{false};
    char path[PATH_MAX];
};
Slot g_slots[kSlots];

void OnSignal(int signal) {
    for (Slot &slot : g_slots)
        if (slot.taken.load()) ::unlink(slot.path);
    // End as the signal would have ended the process, so the caller sees 130 or 143.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

}  // namespace

void CTempFiles::InstallHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);  // a closed terminal, a dropped session
        return true;
    }();
    (void)installed;
}

bool CTempFiles::Add(const std::string &path) {
    if (path.size() >= PATH_MAX) return false;
    for (Slot &slot : g_slots) {
        if (slot.taken.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.taken.store(true);
        return true;
    }
    return false;
}

void CTempFiles::Remove(const std::string &path) {
    for (Slot &slot : g_slots)
        if (slot.taken.load() && path == slot.path) slot.taken.store(false);
}
