#include "common/auto_lock.h"

#include "common/mutex_lock.h"

CAutoLock::CAutoLock(CMutexLock *lock) : lock_(lock) {
    if (lock_) lock_->Lock();
}

CAutoLock::~CAutoLock() {
    if (lock_) lock_->Unlock();
    lock_ = nullptr;
}
