// ManualResetEvent: an event that stays set until reset, made of a mutex and a condition
// variable. Any thread may set, reset or wait.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "common/mutex_lock.h"
#include "common/thread_annotations.h"

namespace trimel {

class ManualResetEvent {
  public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set within timeoutMs (0: just test; kInfinite: wait for ever).
    bool Wait(uint32_t timeoutMs = kInfinite);

  private:
    mutable CMutexLock mutex_;  // a leaf lock
    std::condition_variable_any cv_;
    bool set_ TRIMEL_GUARDED_BY(mutex_);
};

}  // namespace trimel
