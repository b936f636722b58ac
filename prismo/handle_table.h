// CHandleTable: maps the opaque handles given to hosts to live objects. A lookup hands out a
// shared reference, so an object closed on one thread stays valid for a call still running
// on another. Any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "src/common/auto_lock.h"

template <typename T>
class CHandleTable {
  public:
    // Stores the object; returns its handle (never 0).
    uintptr_t Add(std::shared_ptr<T> object) {
        CAutoLock guard(&mutex_);
        const uintptr_t handle = next_++;
        objects_[handle] = std::move(object);
        return handle;
    }
    std::shared_ptr<T> Find(uintptr_t handle) const {
        CAutoLock guard(&mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    // Removes the handle and returns its object (null when unknown).
    std::shared_ptr<T> Remove(uintptr_t handle) {
        CAutoLock guard(&mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable CMutexLock mutex_;
    std::map<uintptr_t, std::shared_ptr<T>> objects_ TRIMEL_GUARDED_BY(mutex_);
    uintptr_t next_ TRIMEL_GUARDED_BY(mutex_) = 1;
};
