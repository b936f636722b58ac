// CAutoLock: holds a CMutexLock for the extent of a scope (none given: holds nothing).
// Used on whatever thread takes the lock.
#pragma once

#include "common/thread_annotations.h"

#include "common/mutex_lock.h"

class TRIMEL_SCOPED_CAPABILITY CAutoLock {
  public:
    explicit CAutoLock(CMutexLock *lock) TRIMEL_ACQUIRE(lock);
    virtual ~CAutoLock() TRIMEL_RELEASE();
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

  private:
    CMutexLock *lock_;
};
