#include "playback/control_entry.h"

#include <algorithm>
#include <utility>

#include "common/auto_lock.h"
#include "common/callback_scope.h"
#include "common/thread_annotations.h"

namespace {

using Wait = std::pair<const void *, const void *>;

// The recorded waits: (a, b) while a thread running a callback of handle a is inside a control
// call of handle b. One entry per wait; the same pair may be there several times.
struct Waits {
    CMutexLock lock;
    std::vector<Wait> edges TRIMEL_GUARDED_BY(lock);

    // True when a path of recorded waits leads from `from` to one of targets (or from is one).
    bool Reaches(const void *from, const std::vector<const void *> &targets) const
        TRIMEL_REQUIRES(lock) {
        std::vector<const void *> seen{from}, next{from};
        while (!next.empty()) {
            const void *at = next.back();
            next.pop_back();
            if (std::find(targets.begin(), targets.end(), at) != targets.end()) return true;
            for (const auto &[a, b] : edges) {
                if (a == at && std::find(seen.begin(), seen.end(), b) == seen.end()) {
                    seen.push_back(b);
                    next.push_back(b);
                }
            }
        }
        return false;
    }
};

Waits &TheWaits() {
    static Waits waits;
    return waits;
}

}  // namespace

CControlEntry::CControlEntry(const void *handle) : handle_(handle) {
    try {
        from_ = CCallbackScope::Running();
        if (from_.empty()) return;  // not inside a callback: nothing waits for this thread
        Waits &waits = TheWaits();
        CAutoLock guard(&waits.lock);
        if (waits.Reaches(handle, from_)) {
            refused_ = true;
            from_.clear();
            return;
        }
        for (size_t i = 0; i < from_.size(); ++i) {
            try {
                waits.edges.emplace_back(from_[i], handle);
            } catch (...) {
                from_.resize(i);  // what was recorded is taken back in the destructor
                throw;
            }
        }
    } catch (...) {
        refused_ = true;  // no memory to record the wait: refused rather than unguarded
    }
}

CControlEntry::~CControlEntry() {
    if (from_.empty()) return;
    Waits &waits = TheWaits();
    CAutoLock guard(&waits.lock);
    for (const void *from : from_) {
        const auto it = std::find(waits.edges.begin(), waits.edges.end(), Wait(from, handle_));
        if (it != waits.edges.end()) waits.edges.erase(it);
    }
}
