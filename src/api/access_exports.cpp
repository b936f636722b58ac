// Exported search, check and copy functions: each goes to the plugin manager, which is made on
// first use (it has no plugins until TRIMEL_Initialize). Any host thread may call them while
// no TRIMEL_Initialize or TRIMEL_UnInitialize runs.
#include "access/folix_mgr.h"
#include "api/export_guard.h"
#include "trimel.h"

namespace {

// Nothing may cross the C interface: any exception becomes the failure code 1.
template <typename Fn>
int Guarded(Fn &&body) noexcept {
    return trimel::CallGuarded(1, [&] { return body(*CFolixMgr::Get()); });
}

}  // namespace

extern "C" {

int TRIMEL_CheckFileName(const char *path, char *pluginName260) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.CheckFileName(path, pluginName260); });
}

int TRIMEL_CheckFolder(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, char *pluginName260,
                       uintptr_t e, uintptr_t f) {
    return Guarded(
        [&](CFolixMgr &mgr) { return mgr.CheckFolder(a, b, c, d, pluginName260, e, f); });
}

int TRIMEL_SearchDay(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.SearchDay(a, plugin, b, c); });
}

int TRIMEL_SearchFile(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.SearchFile(a, plugin, b, c); });
}

int TRIMEL_SearchEvent(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.SearchEvent(a, plugin, b, c); });
}

int TRIMEL_SearchAlarmFile(uintptr_t a, uintptr_t b, const char *plugin, uintptr_t c, uintptr_t d) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.SearchAlarmFile(a, b, plugin, c, d); });
}

int TRIMEL_CopyFile(const char *plugin, const char *src, const char *dst, int failIfExists) {
    return Guarded([&](CFolixMgr &mgr) { return mgr.CopyFile(plugin, src, dst, failIfExists); });
}

}  // extern "C"
