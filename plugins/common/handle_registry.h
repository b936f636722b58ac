// CHandleRegistry: the open files of a plugin, by the handle given to the library. A handle
// is checked before use, so a closed or made-up handle gives an error instead of a crash,
// and a file stays alive while a query on another thread still uses it.
// Any thread may call it.
#ifndef FOLIX_COMMON_HANDLE_REGISTRY_H
#define FOLIX_COMMON_HANDLE_REGISTRY_H

#include <map>
#include <memory>

#include "folix.h"
#include "src/common/auto_lock.h"

namespace folix {

template <class T>
class CHandleRegistry {
  public:
    // Registers an open file; returns its handle (never 0).
    FOLIX_HANDLE Add(std::shared_ptr<T> file) {
        CAutoLock lock(&mutex_);
        const FOLIX_HANDLE handle = reinterpret_cast<FOLIX_HANDLE>(file.get());
        files_[handle] = std::move(file);
        return handle;
    }
    // The file of a handle, or null for an unknown handle.
    std::shared_ptr<T> Find(FOLIX_HANDLE handle) const {
        CAutoLock lock(&mutex_);
        const auto it = files_.find(handle);
        return it == files_.end() ? nullptr : it->second;
    }
    // Unregisters a handle; false when it was unknown.
    bool Remove(FOLIX_HANDLE handle) {
        std::shared_ptr<T> file;  // released after the lock
        CAutoLock lock(&mutex_);
        const auto it = files_.find(handle);
        if (it == files_.end()) return false;
        file = std::move(it->second);
        files_.erase(it);
        return true;
    }

  private:
    mutable CMutexLock mutex_;  // a leaf lock
    std::map<FOLIX_HANDLE, std::shared_ptr<T>> files_ TRIMEL_GUARDED_BY(mutex_);
};

}  // namespace folix

#endif
