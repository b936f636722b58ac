// CKitLibrary: a decoder kit library (the voice engine, the H.265 kit) loaded at run time
// from the folder of libtrimel.so, so that the library works without it. Loaded objects are
// made once per process by their users; any thread may read them afterwards.
#pragma once

#include <string>

#include "common/platform/dynamic_library.h"

class CKitLibrary {
  public:
    // Loads fileName from the kit folder (the library's own folder unless SetKitFolder was
    // called first). A failed load is reported once on the debug output.
    explicit CKitLibrary(const char *fileName);

    // Another folder to load kits from (hosts that keep them elsewhere, tests); it applies
    // to kits loaded after the call. The folder ends with '/'.
    static void SetKitFolder(const std::string &folder);

    bool IsLoaded() const { return library_.IsLoaded(); }
    template <typename Fn>
    Fn *Function(const char *name) const {
        return library_.Function<Fn *>(name);
    }

  private:
    trimel::DynamicLibrary library_;
};
