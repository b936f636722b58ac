// Exported functions of the library's life and its process-wide settings, and the
// compatibility stubs. TRIMEL_Initialize and TRIMEL_UnInitialize run on one host thread with
// no handle open; the setters may be called on any thread at any time.
#include <mutex>

#include "api/export_guard.h"
#include "common/video_param.h"
#include "common/watermark_settings.h"
#include "present/display_library.h"
#include "trimel.h"

#if __has_include("access/folix_mgr.h")
#include "access/folix_mgr.h"
#define TRIMEL_HAVE_PLUGIN_MANAGER 1
#endif

namespace {

// The watermark settings, connected to the display library on first use: switching the
// watermark reaches the display library at once, also before TRIMEL_Initialize.
CWatermarkSettings &Watermark() {
    static std::once_flag connected;
    std::call_once(connected, [] {
        const PrismoCalls &calls = CDisplayLibrary::Instance().Calls();
        CWatermarkSettings::Instance().SetDisplay({calls.SetWatermarkFile, calls.EnableWatermark});
    });
    return CWatermarkSettings::Instance();
}

}  // namespace

extern "C" {

int TRIMEL_Initialize(void) {
    trimel::CallGuarded(0, []() {
#ifdef TRIMEL_HAVE_PLUGIN_MANAGER
        CFolixMgr::Get()->Initialize();
#endif
        Watermark().Load();
        // Without a display library playback draws nothing, but everything else works.
        CDisplayLibrary::Instance().Calls().Initialize();
        return 0;
    });
    return 0;  // plugins that fail to load are skipped; initialisation itself never fails
}

int TRIMEL_UnInitialize(void) {
    trimel::CallGuarded(0, []() {
#ifdef TRIMEL_HAVE_PLUGIN_MANAGER
        CFolixMgr::Destroy();
#endif
        Watermark().Unload();  // the display library keeps running
        return 0;
    });
    return 0;
}

int TRIMEL_SetVideoParam(int32_t value) {
    trimel::SetVideoParam(value);
    return 0;
}

int TRIMEL_SetCorvaneWatermark(int32_t enable) {
    trimel::CallGuarded(0, [enable]() {
        Watermark().Enable(enable);
        return 0;
    });
    return 0;
}

// Kept so that hosts written for older versions still link; they change nothing.
int TRIMEL_SetDDrawParam(int32_t) { return 0; }

int TRIMEL_SetDxva2Mode(int32_t) { return 0; }

int TRIMEL_SetMinPlayRate(int32_t, int32_t) { return 1; }

int TRIMEL_PlayOneByOne(int32_t value) { return value == 0 ? 1 : 0; }

}  // extern "C"
