// Exported functions of the GPS data separation handle: handle and argument checks and the
// handle model around CGpsSeparation, which does the work. Called on the host's threads.
#include "api/handle_model.h"
#include "playback/gps_separation.h"
#include "trimel.h"

namespace {

template <typename Fn>
int OnSeparation(TRIMEL_HANDLE handle, Fn &&fn) {
    return trimel::CallOnHandle<CGpsSeparation>(handle, 1, fn);
}

}  // namespace

extern "C" {

int TRIMEL_OpenGPSDataSeparation(const char *plugin, const char *fileName, int32_t channel,
                                 const TRIMEL_OPENPARAM *param, TRIMEL_HANDLE *handle) {
    if (!fileName) return 1;
    return trimel::OpenHandle<CGpsSeparation>(handle, [&](CGpsSeparation &separation) {
        return separation.Open(plugin, fileName, channel, param);
    });
}

int TRIMEL_SetGPSDataMsgCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                 TRIMEL_GPSDataMsgCallBack callback) {
    return OnSeparation(handle, [&](CGpsSeparation &separation) {
        return separation.SetMsgCallBack(user, callback);
    });
}

int TRIMEL_SetGPSDataFrameCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                   TRIMEL_GPSDataFrameCallBack callback) {
    return OnSeparation(handle, [&](CGpsSeparation &separation) {
        return separation.SetFrameCallBack(user, callback);
    });
}

int TRIMEL_StartSeparation(TRIMEL_HANDLE handle) {
    return OnSeparation(handle, [](CGpsSeparation &separation) { return separation.Start(); });
}

int TRIMEL_StopSeparation(TRIMEL_HANDLE handle) {
    return OnSeparation(handle, [](CGpsSeparation &separation) { return separation.Stop(); });
}

int TRIMEL_CloseSeparation(TRIMEL_HANDLE handle) {
    return trimel::CloseHandle<CGpsSeparation>(
        handle, [](CGpsSeparation &separation) { return separation.Close(); });
}

}  // extern "C"
