#include "common/mutex_lock.h"

void CMutexLock::Lock() { mutex_.lock(); }

void CMutexLock::Unlock() { mutex_.unlock(); }
