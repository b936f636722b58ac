// CDisplayLibrary: libtrimel's call table for the display and sound library libprismo.so.
// The process-wide table loads the library from libtrimel's own folder at first use; every
// function the library lacks (or all, when it is missing) is a fallback that returns a failure
// result, so everything else keeps working without a display library. The table is filled
// once and then only read: any thread may call through it.
// Lock: mutex_ guards the load (attempted_, library_); calls_ is written under it once, before
// the table is handed out, and only read afterwards.
#pragma once

#include <mutex>
#include <string>

#include "common/mutex_lock.h"
#include "common/platform/dynamic_library.h"
#include "prismo.h"

// X(name) for every function of the display library.
// clang-format off
#define TRIMEL_PRISMO_FUNCTIONS(X) \
    X(Initialize) \
    X(DWOpenDraw) \
    X(DWCloseDraw) \
    X(DWSetHwnd) \
    X(DWSetIndex) \
    X(DWInitDraw) \
    X(DWFreeDraw) \
    X(DWDrawYUV420) \
    X(DWSetOSDText) \
    X(DWAdjustedWnd) \
    X(DWSetPlayRect) \
    X(DWSetMirrorMode) \
    X(DWSetZoom) \
    X(DWSetMosaics) \
    X(DWUpdateMosaics) \
    X(DWSetRClickPt) \
    X(DWSetOffsetStart) \
    X(DWSetOffsetEnd) \
    X(SplitScreen) \
    X(DWSetDisplayCB) \
    X(DWReadPicture) \
    X(WVOpenWave) \
    X(WVCloseWave) \
    X(WVSetWriteWaveCB) \
    X(WVSetWaveFormat) \
    X(WVPlayWave) \
    X(WVStopWave) \
    X(WVPauseWave) \
    X(WVSetVolume) \
    X(yv12_to_rgb24_c) \
    X(SetWatermarkFile) \
    X(EnableWatermark) \
    X(PostMessage)
// clang-format on

// One pointer per function, never null.
struct PrismoCalls {
#define TRIMEL_PRISMO_MEMBER(name) PRISMO_##name##_t name;
    TRIMEL_PRISMO_FUNCTIONS(TRIMEL_PRISMO_MEMBER)
#undef TRIMEL_PRISMO_MEMBER
};

class CDisplayLibrary {
  public:
    // The library is loaded by its soname; the development link serves a tree without one.
    static constexpr const char *kSoName = TRIMEL_PRISMO_SONAME;
    static constexpr const char *kFileName = "libprismo.so";

    // The process-wide table, loaded from libtrimel's folder on first use.
    static CDisplayLibrary &Instance();

    // A table of fallbacks only, until Load.
    CDisplayLibrary();
    CDisplayLibrary(const CDisplayLibrary &) = delete;
    CDisplayLibrary &operator=(const CDisplayLibrary &) = delete;

    // Loads the library at path and takes every function it has. Only the first Load of an
    // object does anything (functions already handed out must stay valid); true when the
    // library is loaded.
    bool Load(const std::string &path);
    bool IsLoaded() const;
    const PrismoCalls &Calls() const { return calls_; }

  private:
    mutable CMutexLock mutex_;
    bool attempted_ TRIMEL_GUARDED_BY(mutex_) = false;
    trimel::DynamicLibrary library_ TRIMEL_GUARDED_BY(mutex_);
    PrismoCalls calls_;
};
