// Exported functions of the library's life and its process-wide settings, and the
// compatibility stubs. TRIMEL_Initialize and TRIMEL_UnInitialize run on one host thread with
// no handle open; the setters may be called on any thread at any time.
#include "api/export_guard.h"
#include "common/video_param.h"
#include "api/watermark_settings.h"
#include "trimel.h"

#if __has_include("access/folix_mgr.h")
#include "access/folix_mgr.h"
#define TRIMEL_HAVE_PLUGIN_MANAGER 1
#endif

extern "C" {

int TRIMEL_Initialize(void) {
    trimel::CallGuarded(0, []() {
#ifdef TRIMEL_HAVE_PLUGIN_MANAGER
        CFolixMgr::Get()->Initialize();
#endif
        CWatermarkSettings::Instance();
        return 0;
    });
    return 0;  // plugins that fail to load are skipped; initialisation itself never fails
}

int TRIMEL_UnInitialize(void) {
    trimel::CallGuarded(0, []() {
#ifdef TRIMEL_HAVE_PLUGIN_MANAGER
        CFolixMgr::Destroy();
#endif
        CWatermarkSettings::Instance();
        return 0;
    });
    return 0;
}

int TRIMEL_SetVideoParam(int32_t value) {
    trimel::SetVideoParam(value);
    return 0;
}

int TRIMEL_SetCorvaneWatermark(int32_t enable) {
    CWatermarkSettings::Instance().SetEnabled(enable);
    return 0;
}

// Kept so that hosts written for older versions still link; they change nothing.
int TRIMEL_SetDDrawParam(int32_t) { return 0; }

int TRIMEL_SetDxva2Mode(int32_t) { return 0; }

int TRIMEL_SetMinPlayRate(int32_t, int32_t) { return 1; }

int TRIMEL_PlayOneByOne(int32_t value) { return value == 0 ? 1 : 0; }

}  // extern "C"
