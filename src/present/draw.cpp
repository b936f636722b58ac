/*
 * Forwards a channel's drawing and settings to the display library through one handle, opened by
 * the constructor and closed by the destructor. The window and display callback last asked for are
 * also remembered here, and DrawYUV420 consults them to decide whether a picture is passed on. The
 * other calls go straight to the table, so without the library they return its fallback results.
 */
#include "present/draw.h"

CDraw::CDraw() : CDraw(CDisplayLibrary::Instance()) {}

CDraw::CDraw(const CDisplayLibrary &library) : calls_(library.Calls()) {
    // After a failed open the object still exists with handle 0, and later calls reach the table
    // with that handle.
    if (calls_.DWOpenDraw(&handle_) != 0) handle_ = 0;
}

CDraw::~CDraw() {
    calls_.DWCloseDraw(handle_);
    handle_ = 0;
}

int CDraw::SetHwnd(PRISMO_WINDOW window) {
    window_ = window;  // as asked, whatever the library answers
    return calls_.DWSetHwnd(handle_, window);
}
int CDraw::SetIndex(int channelIndex) { return calls_.DWSetIndex(handle_, channelIndex); }
int CDraw::SetDisplayCB(PRISMO_VALUE a, PRISMO_VALUE b) {
    // Only the first value counts for Shown; b is passed on without being remembered.
    displayCallback_ = a;
    return calls_.DWSetDisplayCB(handle_, a, b);
}
int CDraw::InitDraw(int width, int height) { return calls_.DWInitDraw(handle_, width, height, 0); }
int CDraw::FreeDraw() { return calls_.DWFreeDraw(handle_); }
int CDraw::AdjustedWnd() { return calls_.DWAdjustedWnd(handle_); }

// Shown is asked again for each picture, so a window or callback set between two draws takes
// effect with the second. With window 0 and a non-zero callback the picture still goes out; with
// both 0 it does not.
int CDraw::DrawYUV420(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                      int uvStride, int repeat, uint32_t timeLow, uint32_t timeHigh) {
    // Composing a picture nobody sees is most of a draw's cost (and a copy of the picture).
    if (!Shown()) return 0;
    return calls_.DWDrawYUV420(handle_, y, yStride, u, v, uvStride, repeat, timeLow, timeHigh);
}

int CDraw::SetOSDText(int line, const char *text, int x, int y, int value, uint32_t colour) {
    return calls_.DWSetOSDText(handle_, line, text, x, y, value, colour);
}

int CDraw::SetWatermarkText(const char *text, int valid) {
    return calls_.DWSetOSDText(handle_, kWatermarkLine, text, kWatermarkX, kWatermarkY, 0,
                               valid ? kWatermarkValidColour : kWatermarkInvalidColour);
}

int CDraw::SetPlayRect(PRISMO_VALUE value) { return calls_.DWSetPlayRect(handle_, value); }
int CDraw::SetMirrorMode(PRISMO_VALUE mode) { return calls_.DWSetMirrorMode(handle_, mode); }
int CDraw::SetZoom(PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c) {
    return calls_.DWSetZoom(handle_, a, b, c);
}
int CDraw::SetRClickPt(PRISMO_VALUE a, PRISMO_VALUE b) {
    return calls_.DWSetRClickPt(handle_, a, b);
}
int CDraw::UpdateMosaics(PRISMO_VALUE value) { return calls_.DWUpdateMosaics(handle_, value); }
int CDraw::SetOffsetStart(PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c) {
    return calls_.DWSetOffsetStart(handle_, a, b, c);
}
int CDraw::SetOffsetEnd(PRISMO_VALUE a, PRISMO_VALUE b) {
    return calls_.DWSetOffsetEnd(handle_, a, b);
}
int CDraw::SplitScreen(PRISMO_VALUE value) { return calls_.SplitScreen(handle_, value); }

// Without the library this gives -1 rather than the usual 1, because its slot has a stub of its
// own.
int CDraw::SetMosaics(int32_t v0, int32_t v1, int32_t v2, int32_t v3) {
    return calls_.DWSetMosaics(handle_, PRISMO_MOSAIC{v0, v1, v2, v3});
}

int CDraw::ReadPicture(uint8_t *bgra, int capacity, int *width, int *height) {
    return calls_.DWReadPicture(handle_, bgra, capacity, width, height);
}
