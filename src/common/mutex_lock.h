// CMutexLock: the re-entrant lock that objects shared between threads embed.
// Any thread may lock it; the holder may lock it again, each Lock needs its own Unlock.
#pragma once

#include <mutex>

class CMutexLock {
  public:
    CMutexLock() = default;
    virtual ~CMutexLock() = default;
    CMutexLock(const CMutexLock &) = delete;
    CMutexLock &operator=(const CMutexLock &) = delete;

    void Lock();
    void Unlock();

  private:
    std::recursive_mutex mutex_;
};
