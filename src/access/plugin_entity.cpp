/*
 * Swaps one dynamic library for another: Load drops the previous library first, then ends in the
 * derived class's ResolveFunctions, whose result it returns as its own.
 */
#include "access/plugin_entity.h"

#include <cerrno>
#include <cstring>

#include "common/debug_trace.h"

CPluginEntity::CPluginEntity() { memset(path_, 0, sizeof path_); }

CPluginEntity::~CPluginEntity() {
    // Derived parts are gone already; only the library itself is released here.
    library_.Unload();
}

int CPluginEntity::Load(const char *path) {
    Unload();
    memset(path_, 0, sizeof path_);
    if (!path) return EINVAL;
    if (strlen(path) >= sizeof path_) return ENAMETOOLONG;
    memcpy(path_, path, strlen(path));
    if (!library_.Load(path_)) {
        DebugTrace("plugin load failed: %s: %s", path_, library_.ErrorText().c_str());
        // A failed load must not pass for success, so an error code of 0 becomes 1.
        return library_.ErrorCode() != 0 ? library_.ErrorCode() : 1;
    }
    return ResolveFunctions();
}

void CPluginEntity::Unload() {
    library_.Unload();
    ClearFunctions();
}
