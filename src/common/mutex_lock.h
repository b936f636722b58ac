// CMutexLock: the re-entrant lock that objects shared between threads embed, and the one lock
// type of the tree (the display library, the plugins and the tools use it too, which is why it
// is all in this header). Any thread may lock it; the holder may lock it again, each Lock needs
// its own Unlock.
#pragma once

#include <mutex>

#include "thread_annotations.h"

class TRIMEL_CAPABILITY("mutex") CMutexLock {
  public:
    CMutexLock() = default;
    virtual ~CMutexLock() = default;
    CMutexLock(const CMutexLock &) = delete;
    CMutexLock &operator=(const CMutexLock &) = delete;

    void Lock() TRIMEL_ACQUIRE() { mutex_.lock(); }
    void Unlock() TRIMEL_RELEASE() { mutex_.unlock(); }
    // The same under the standard names, so that std::condition_variable_any can wait on it
    // (a wait gives back one level of locking: wait with the lock held once).
    void lock() TRIMEL_ACQUIRE() { Lock(); }
    void unlock() TRIMEL_RELEASE() { Unlock(); }

  private:
    std::recursive_mutex mutex_;
};
