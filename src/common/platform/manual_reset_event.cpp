#include "common/platform/manual_reset_event.h"

#include <chrono>

#include "common/auto_lock.h"

namespace trimel {

void ManualResetEvent::Set() {
    {
        CAutoLock guard(&mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::Reset() {
    CAutoLock guard(&mutex_);
    set_ = false;
}

bool ManualResetEvent::IsSet() const {
    CAutoLock guard(&mutex_);
    return set_;
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) {
    CAutoLock guard(&mutex_);
    if (timeoutMs == kInfinite) {
        while (!set_) cv_.wait(mutex_);
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!set_) {
        if (cv_.wait_until(mutex_, until) == std::cv_status::timeout) return set_;
    }
    return true;
}

}  // namespace trimel
