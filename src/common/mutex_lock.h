// CMutexLock: the re-entrant lock that objects shared between threads embed.
// Any thread may lock it; the holder may lock it again, each Lock needs its own Unlock.
#pragma once

#include <mutex>

#include "common/thread_annotations.h"

class TRIMEL_CAPABILITY("mutex") CMutexLock {
  public:
    CMutexLock() = default;
    virtual ~CMutexLock() = default;
    CMutexLock(const CMutexLock &) = delete;
    CMutexLock &operator=(const CMutexLock &) = delete;

    void Lock() TRIMEL_ACQUIRE();
    void Unlock() TRIMEL_RELEASE();
    // The same under the standard names, so that std::condition_variable_any can wait on it
    // (a wait gives back one level of locking: wait with the lock held once).
    void lock() TRIMEL_ACQUIRE() { Lock(); }
    void unlock() TRIMEL_RELEASE() { Unlock(); }

  private:
    std::recursive_mutex mutex_;
};
