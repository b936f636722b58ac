// CHandleTable: maps the opaque handles given to hosts to live objects. A lookup hands out a
// shared reference, so an object closed on one thread stays valid for a call still running
// on another. Any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <typename T>
class CHandleTable {
  public:
    // Stores the object; returns its handle (never 0).
    uintptr_t Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        const uintptr_t handle = next_++;
        objects_[handle] = std::move(object);
        return handle;
    }
    std::shared_ptr<T> Find(uintptr_t handle) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    // Removes the handle and returns its object (null when unknown).
    std::shared_ptr<T> Remove(uintptr_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable std::mutex mutex_;
    std::map<uintptr_t, std::shared_ptr<T>> objects_;
    uintptr_t next_ = 1;
};
