// CAutoLock: holds a CMutexLock for the extent of a scope (none given: holds nothing). The one
// scoped lock of the tree; a condition variable (std::condition_variable_any) waits on the
// CMutexLock itself while a CAutoLock holds it once. Used on whatever thread takes the lock.
#pragma once

#include "mutex_lock.h"
#include "thread_annotations.h"

class TRIMEL_SCOPED_CAPABILITY CAutoLock {
  public:
    explicit CAutoLock(CMutexLock *lock) TRIMEL_ACQUIRE(lock) : lock_(lock) {
        if (lock_) lock_->Lock();
    }
    virtual ~CAutoLock() TRIMEL_RELEASE() {
        if (lock_) lock_->Unlock();
        lock_ = nullptr;
    }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

  private:
    CMutexLock *lock_;
};
