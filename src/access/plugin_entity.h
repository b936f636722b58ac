// CPluginEntity: one dynamically loaded library and the functions resolved from it; derived
// classes say which functions. Used on the thread that owns the plugin manager.
#pragma once

#include "common/paths.h"
#include "common/platform/dynamic_library.h"

class CPluginEntity {
  public:
    CPluginEntity();
    // Unloads the library if it is loaded.
    virtual ~CPluginEntity();
    CPluginEntity(const CPluginEntity &) = delete;
    CPluginEntity &operator=(const CPluginEntity &) = delete;

    // 0 when loaded and resolved; otherwise the non-zero error code of the failed load.
    // A path of 260 characters or more is refused rather than cut to another file's name.
    int Load(const char *path);
    // Unloads the library if loaded, then forgets every resolved function.
    void Unload();
    bool IsLoaded() const { return library_.IsLoaded(); }
    // The library path as loaded (empty before the first Load).
    const char *GetPath() const { return path_; }

  protected:
    virtual int ResolveFunctions() = 0;
    virtual void ClearFunctions() = 0;
    void *Symbol(const char *name) const { return library_.Symbol(name); }

  private:
    trimel::DynamicLibrary library_;
    char path_[trimel::kMaxPath];
};
