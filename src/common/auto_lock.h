// CAutoLock: holds a CMutexLock for the extent of a scope (none given: holds nothing).
// Used on whatever thread takes the lock.
#pragma once

class CMutexLock;

class CAutoLock {
  public:
    explicit CAutoLock(CMutexLock *lock);
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

  private:
    CMutexLock *lock_;
};
