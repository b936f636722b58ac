// CCallbackSlot: one host callback of a handle (function and user value): playback, conversion
// and separation handles keep their callbacks in these. Invoke
// calls it with no library lock held; Set replaces it and returns only when no other thread
// still runs the function it replaced, so that after Set the old function neither runs nor
// will run again. Any thread may call either.
//
// Lock: mutex_ (a leaf lock) guards function_, user_ and running_; it is never held while the
// function runs. The function runs on the invoking thread, marked by a CCallbackScope of the
// handle, so that the handle can refuse calls that would wait for that thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "common/auto_lock.h"
#include "common/mutex_lock.h"
#include "common/callback_scope.h"
#include "trimel.h"

template <typename Fn>
class CCallbackSlot {
  public:
    explicit CCallbackSlot(const void *handle = nullptr) : handle_(handle) {}
    CCallbackSlot(const CCallbackSlot &) = delete;
    CCallbackSlot &operator=(const CCallbackSlot &) = delete;

    // The handle whose callback this is (marks the threads that run it).
    void SetHandle(const void *handle) {
        CAutoLock lock(&mutex_);
        handle_ = handle;
    }

    // Stores (user, function), then waits until the invocations running on other threads have
    // ended (one running on the calling thread itself cannot be waited for).
    void Set(TRIMEL_USER user, Fn function) {
        CAutoLock lock(&mutex_);
        function_ = function;
        user_ = user;
        const std::thread::id self = std::this_thread::get_id();
        while (RunsElsewhere(self)) idle_.wait(mutex_);
    }

    bool IsSet() const {
        CAutoLock lock(&mutex_);
        return function_ != nullptr;
    }

    // Calls the function with args and the user value; false when none is set.
    template <typename... Args>
    bool Invoke(Args... args) {
        Fn function;
        TRIMEL_USER user;
        const void *handle;
        const std::thread::id self = std::this_thread::get_id();
        {
            CAutoLock lock(&mutex_);
            function = function_;
            user = user_;
            handle = handle_;
            if (function == nullptr) return false;
            running_.push_back(self);
        }
        {
            CCallbackScope scope(handle);
            function(args..., user);
        }
        {
            CAutoLock lock(&mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), self));
        }
        idle_.notify_all();
        return true;
    }

  private:
    // True while a thread other than self runs the function.
    bool RunsElsewhere(std::thread::id self) const TRIMEL_REQUIRES(mutex_) {
        return std::any_of(running_.begin(), running_.end(),
                           [&](std::thread::id id) { return id != self; });
    }

    mutable CMutexLock mutex_;
    std::condition_variable_any idle_;
    const void *handle_ TRIMEL_GUARDED_BY(mutex_);
    Fn function_ TRIMEL_GUARDED_BY(mutex_) = nullptr;
    TRIMEL_USER user_ TRIMEL_GUARDED_BY(mutex_) = 0;
    std::vector<std::thread::id> running_ TRIMEL_GUARDED_BY(mutex_);
};
