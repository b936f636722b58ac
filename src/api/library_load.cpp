// Library load: runs once when libtrimel.so is attached to a process, on the loading thread,
// before any export is used. Remembers the library's module, names the log "libtrimel" and
// prepares the Xvid library for the converters.
// Nothing runs at unload: plugins stay loaded unless the host called TRIMEL_UnInitialize.
#include "common/logger.h"
#include "common/paths.h"
#include "convert/xvid_encore.h"

namespace {

[[gnu::constructor]] void OnLibraryLoad() {
    try {
        // Fixes the library's file while the host's working folder is still the one it was
        // loaded from: a relative load path stays valid after the host changes folder.
        trimel::GetLibraryModule();
        CLogger::Instance().SetModuleName("libtrimel");
        InitXvid();
    } catch (...) {
        // A failed start-up step must not stop the host from loading the library.
    }
}

}  // namespace
