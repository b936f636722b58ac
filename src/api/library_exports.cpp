// Exported functions of the library's life and its process-wide settings, and the
// compatibility stubs. TRIMEL_Initialize and TRIMEL_UnInitialize run on one host thread with
// no handle open; the setters may be called on any thread at any time.
#include "api/export_guard.h"
#include "api/video_param.h"
#include "api/watermark_settings.h"
#include "access/folix_mgr.h"
#include "present/display_library.h"
#include "trimel.h"

extern "C" {

int TRIMEL_Initialize(void) {
    trimel::CallGuarded(0, []() {
        CFolixMgr::Get()->Initialize();
        CWatermarkSettings::Instance();
        // Starts the display library; without one, playback draws nothing but everything
        // else keeps working.
        CDisplayLibrary::Instance().Calls().Initialize();
        return 0;
    });
    return 0;  // plugins that fail to load are skipped; initialisation itself never fails
}

int TRIMEL_UnInitialize(void) {
    trimel::CallGuarded(0, []() {
        CFolixMgr::Destroy();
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
    trimel::CallGuarded(0, [enable]() {
        CWatermarkSettings::Instance().SetEnabled(enable);
        // Reaches the display library at once, also before TRIMEL_Initialize.
        CDisplayLibrary::Instance().Calls().EnableWatermark(enable);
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
