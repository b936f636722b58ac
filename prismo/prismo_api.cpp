// The exported PRISMO_* functions: handle lookup, argument checks and forwarding to the
// drawing windows and wave outputs. Nothing is thrown across this boundary.
#include <SDL.h>

#include <memory>
#include <vector>

#include "draw_window.h"
#include "handle_table.h"
#include "prismo.h"
#include "sdl_system.h"
#include "watermark_image.h"
#include "wave_output.h"
#include "x11_link.h"
#include "yuv_converter.h"

namespace {

constexpr int kFailure = 1;

// Draws and Waves number their handles separately, each from 1, so the same number can name a
// drawing window and a wave output at once. A handle is meaningful just to the functions of its
// own kind.
CHandleTable<CDrawWindow> &Draws() {
    static CHandleTable<CDrawWindow> table;
    return table;
}

CHandleTable<CWaveOutput> &Waves() {
    static CHandleTable<CWaveOutput> table;
    return table;
}

// Runs call on the drawing window of handle; failure for an unknown handle or an exception.
template <typename Call>
int WithDraw(PRISMO_HANDLE handle, Call call, int failure = kFailure) {
    try {
        // The reference is held until call returns, while the table's lock is already free again:
        // a close on another thread neither waits for this call nor destroys the window under it.
        // If such a close came meanwhile, the window is destroyed here, on this thread.
        std::shared_ptr<CDrawWindow> draw = Draws().Find(handle);
        return draw ? call(*draw) : failure;
    } catch (...) {
        return failure;
    }
}

// The counterpart of WithDraw for wave outputs, with kFailure as its one failure value; whatever
// call returns is passed on unchanged.
template <typename Call>
int WithWave(PRISMO_HANDLE handle, Call call) {
    try {
        std::shared_ptr<CWaveOutput> wave = Waves().Find(handle);
        return wave ? call(*wave) : kFailure;
    } catch (...) {
        return kFailure;
    }
}

// Opening a handle starts SDL's core too, for hosts that open handles without initialising
// the library first: handles are opened on host threads.
template <typename T>
int Open(CHandleTable<T> &table, PRISMO_HANDLE *handle) {
    // Checked before anything is created, so no object enters the table whose handle the host
    // could not learn.
    if (handle == nullptr) return kFailure;
    try {
        CSdlSystem::Instance().StartCore();
        *handle = table.Add(std::make_shared<T>());
        return 0;
    } catch (...) {
        *handle = 0;
        // The host is left with handle 0, which the table never gives out, so later calls with it
        // fail as for an unknown handle.
        return kFailure;
    }
}

template <typename T>
int Close(CHandleTable<T> &table, PRISMO_HANDLE handle) {
    try {
        // The table's lock is released before the returned reference goes and the object with it,
        // so a wave output that waits for its running callback does not hold up other lookups. A
        // second close of the same handle finds nothing and fails.
        return table.Remove(handle) ? 0 : kFailure;
    } catch (...) {
        return kFailure;
    }
}

// The host passes the rectangle's address as a number; 0 becomes a null pointer and is handed on
// as such.
const PRISMO_RECT *RectAt(PRISMO_VALUE address) {
    return reinterpret_cast<const PRISMO_RECT *>(address);
}

}  // namespace

extern "C" {

int PRISMO_Initialize(void) {
    try {
        // SDL's hints are set and its core started here, on the host's thread, before any of
        // the library's threads draw or play sound.
        CSdlSystem::Instance().StartCore();
        // 0 says that the start was attempted without an exception, not that SDL's core runs:
        // StartCore reports no result, and video and audio can still start the core later.
        // Repeated calls do no further work.
        return 0;
    } catch (...) {
        return kFailure;
    }
}

int PRISMO_DWOpenDraw(PRISMO_HANDLE *handle) { return Open(Draws(), handle); }
int PRISMO_DWCloseDraw(PRISMO_HANDLE handle) { return Close(Draws(), handle); }

// Capturing by reference is sound in these functions because WithDraw and WithWave run the lambda
// before they return.
int PRISMO_DWSetHwnd(PRISMO_HANDLE handle, PRISMO_WINDOW window) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetWindow(window); });
}

int PRISMO_DWSetIndex(PRISMO_HANDLE handle, int channelIndex) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetIndex(channelIndex); });
}

int PRISMO_DWInitDraw(PRISMO_HANDLE handle, int width, int height, int) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.InitDraw(width, height); });
}

int PRISMO_DWFreeDraw(PRISMO_HANDLE handle) {
    return WithDraw(handle, [](CDrawWindow &d) { return d.FreeDraw(); });
}

int PRISMO_DWDrawYUV420(PRISMO_HANDLE handle, const uint8_t *y, int yStride, const uint8_t *u,
                        const uint8_t *v, int uvStride, int, uint32_t, uint32_t) {
    // Just the pointers and strides are filled in, since this call carries no picture size; the
    // host gives that to PRISMO_DWInitDraw. The unnamed parameters are ignored.
    YuvPlanes planes;
    planes.y = y;
    planes.u = u;
    planes.v = v;
    planes.yStride = yStride;
    planes.uvStride = uvStride;
    return WithDraw(handle, [&](CDrawWindow &d) { return d.Draw(planes); });
}

int PRISMO_DWSetOSDText(PRISMO_HANDLE handle, int line, const char *text, int x, int y, int value,
                        uint32_t colour) {
    return WithDraw(handle,
                    [&](CDrawWindow &d) { return d.SetOsdText(line, text, x, y, value, colour); });
}

int PRISMO_DWAdjustedWnd(PRISMO_HANDLE handle) {
    return WithDraw(handle, [](CDrawWindow &d) { return d.AdjustedWindow(); });
}

int PRISMO_DWSetPlayRect(PRISMO_HANDLE handle, PRISMO_VALUE value) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetPlayRect(RectAt(value)); });
}

int PRISMO_DWSetMirrorMode(PRISMO_HANDLE handle, PRISMO_VALUE mode) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetMirror(mode); });
}

int PRISMO_DWSetZoom(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetZoom(a != 0, RectAt(b)); });
}

// An unknown handle or an exception gives -1 here and in PRISMO_DWSetRClickPt, so a result of 1
// can come from the window's own method alone.
int PRISMO_DWSetMosaics(PRISMO_HANDLE handle, PRISMO_MOSAIC mosaic) {
    return WithDraw(
        handle, [&](CDrawWindow &d) { return d.AddMosaic(mosaic); }, -1);
}

int PRISMO_DWUpdateMosaics(PRISMO_HANDLE handle, PRISMO_VALUE value) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.UpdateMosaics(value); });
}

int PRISMO_DWSetRClickPt(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b) {
    return WithDraw(
        handle, [&](CDrawWindow &d) { return d.HitMosaic(a, b); }, -1);
}

int PRISMO_DWSetOffsetStart(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetOffsetStart(a, b, c != 0); });
}

int PRISMO_DWSetOffsetEnd(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetOffsetEnd(a, b); });
}

int PRISMO_SplitScreen(PRISMO_HANDLE handle, PRISMO_VALUE value) {
    return WithDraw(handle, [&](CDrawWindow &d) { return d.SetSplit(value); });
}

int PRISMO_DWSetDisplayCB(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b) {
    return WithDraw(handle, [&](CDrawWindow &d) {
        return d.SetDisplayCallback(reinterpret_cast<PRISMO_DISPLAYCB>(a), b);
    });
}

int PRISMO_DWReadPicture(PRISMO_HANDLE handle, uint8_t *bgra, int capacity, int *width,
                         int *height) {
    return WithDraw(handle,
                    [&](CDrawWindow &d) { return d.ReadPicture(bgra, capacity, width, height); });
}

int PRISMO_WVOpenWave(PRISMO_HANDLE *handle) { return Open(Waves(), handle); }
int PRISMO_WVCloseWave(PRISMO_HANDLE handle) { return Close(Waves(), handle); }

// With a device open, function and user value are swapped under SDL's device lock, so the audio
// thread cannot pair the new one with the old.
int PRISMO_WVSetWriteWaveCB(PRISMO_HANDLE handle, uintptr_t user, PRISMO_WRITEWAVECB callback) {
    return WithWave(handle, [&](CWaveOutput &w) { return w.SetCallback(user, callback); });
}

// Fails for a null format, channels outside 1 to 8 or a rate outside 1000 to 384000. An open
// device is closed and reopened in the new format, keeping its pause state.
int PRISMO_WVSetWaveFormat(PRISMO_HANDLE handle, const FOLIX_WAVEFORMATEX *format, uint32_t) {
    return WithWave(handle, [&](CWaveOutput &w) { return w.SetFormat(format); });
}

// Needs a format set before. Opens the device if it is closed, and also ends a pause.
int PRISMO_WVPlayWave(PRISMO_HANDLE handle) {
    return WithWave(handle, [](CWaveOutput &w) { return w.Play(); });
}

// Closing the device waits for a running callback, so this can block as long as the host's
// callback takes. The format is kept, and PRISMO_WVPlayWave can open the device again.
int PRISMO_WVStopWave(PRISMO_HANDLE handle) {
    return WithWave(handle, [](CWaveOutput &w) { return w.Stop(); });
}

// Fails while no device is open, so a pause cannot be set ahead of playing.
int PRISMO_WVPauseWave(PRISMO_HANDLE handle, int pause) {
    return WithWave(handle, [&](CWaveOutput &w) { return w.Pause(pause != 0); });
}

// Takes 0 to 100 and rejects the rest without changing the volume. At 50 a 16-bit sample of 1000
// is played as 500.
int PRISMO_WVSetVolume(PRISMO_HANDLE handle, int volume) {
    return WithWave(handle, [&](CWaveOutput &w) { return w.SetVolume(volume); });
}

int PRISMO_yv12_to_rgb24_c(uint8_t *dst, int dstWidth, const uint8_t *y, const uint8_t *u,
                           const uint8_t *v, int yStride, int uvStride, int width, int height) {
    // Sizes are checked before they are used to allocate the copy. For an odd width the chroma
    // stride may be rounded down: width 5 needs 2.
    if (dst == nullptr || width <= 0 || height <= 0 || dstWidth < width ||
        width > CDrawWindow::kMaxPictureSide || height > CDrawWindow::kMaxPictureSide ||
        dstWidth > CDrawWindow::kMaxPictureSide || yStride < width || uvStride < width / 2 ||
        y == nullptr || u == nullptr || v == nullptr) {
        return kFailure;
    }
    try {
        // Compact copies of odd sizes (the picture copies captures convert) hold only
        // width / 2 x height / 2 chroma samples: convert from a full copy.
        std::vector<uint8_t> block(CYuvConverter::CompactSize(width, height));
        const YuvPlanes planes = CYuvConverter::CopyCompact(
            YuvPlanes{y, u, v, yStride, uvStride, width, height}, block.data());
        // Rows are padded to a multiple of 4 bytes: a dstWidth of 5 takes 15 bytes and gets a
        // pitch of 16. dst must have room for rows of that pitch.
        const int pitch = (dstWidth * 3 + 3) & ~3;
        CYuvConverter converter;
        return converter.ToBgr24(planes, dst, pitch) ? 0 : kFailure;
    } catch (...) {
        return kFailure;
    }
}

// A null or empty path removes the current picture and returns kFailure, as does a file that
// cannot be read.
int PRISMO_SetWatermarkFile(const char *imagePath) {
    try {
        return CWatermarkImage::Instance().Load(imagePath) ? 0 : kFailure;
    } catch (...) {
        return kFailure;
    }
}

// Loading a picture also enables it, so a host that wants it hidden calls this with 0 after
// PRISMO_SetWatermarkFile. Enabling without a picture still returns 0 and draws nothing.
int PRISMO_EnableWatermark(int enable) {
    CWatermarkImage::Instance().Enable(enable != 0);
    return 0;
}

int PRISMO_PostMessage(PRISMO_WINDOW window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    try {
        return CX11Link::Instance().PostMessage(window, message, wparam, lparam);
    } catch (...) {
        return kFailure;
    }
}

}  // extern "C"
