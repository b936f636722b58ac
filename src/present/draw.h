// CDraw: a channel's video window: owns one drawing handle of the display library and
// forwards drawing and display settings to it, returning the library's results. Pictures go
// to the library only while something shows them: a host window or a display callback (a
// picture drawn for neither would be seen by nobody). Drawing calls come from the channel
// thread, settings from the host's threads; CDraw adds no lock (the library keeps its own,
// and the two values it remembers are atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "present/display_library.h"

class CDraw {
  public:
    // Line, position and colours of the watermark verdict text.
    static constexpr int kWatermarkLine = 5;
    static constexpr int kWatermarkX = 20;
    static constexpr int kWatermarkY = 10;
    static constexpr uint32_t kWatermarkValidColour = 0xFFFFFF;
    static constexpr uint32_t kWatermarkInvalidColour = 0x0000FF;

    // Opens a drawing handle through the process-wide display library.
    CDraw();
    // Opens it through the given table (which must outlive this object).
    explicit CDraw(const CDisplayLibrary &library);
    virtual ~CDraw();
    CDraw(const CDraw &) = delete;
    CDraw &operator=(const CDraw &) = delete;

    PRISMO_HANDLE Handle() const { return handle_; }

    int SetHwnd(PRISMO_WINDOW window);
    int SetIndex(int channelIndex);
    int SetDisplayCB(PRISMO_VALUE a, PRISMO_VALUE b);
    int InitDraw(int width, int height);
    int FreeDraw();
    int AdjustedWnd();
    // 0 without passing the picture on while neither a window nor a display callback is set.
    int DrawYUV420(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v, int uvStride,
                   int repeat, uint32_t timeLow, uint32_t timeHigh);
    // A host window or a display callback is set: drawn pictures are seen.
    bool Shown() const { return window_.load() != 0 || displayCallback_.load() != 0; }
    int SetOSDText(int line, const char *text, int x, int y, int value, uint32_t colour);
    // The watermark verdict on its line: white when valid, red when not.
    int SetWatermarkText(const char *text, int valid);
    int SetPlayRect(PRISMO_VALUE value);
    int SetMirrorMode(PRISMO_VALUE mode);
    int SetZoom(PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c);
    int SetRClickPt(PRISMO_VALUE a, PRISMO_VALUE b);
    int UpdateMosaics(PRISMO_VALUE value);
    int SetOffsetStart(PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c);
    int SetOffsetEnd(PRISMO_VALUE a, PRISMO_VALUE b);
    int SplitScreen(PRISMO_VALUE value);
    int SetMosaics(int32_t v0, int32_t v1, int32_t v2, int32_t v3);
    // The last composed picture (BGRA), see PRISMO_DWReadPicture.
    int ReadPicture(uint8_t *bgra, int capacity, int *width, int *height);

  private:
    const PrismoCalls &calls_;
    PRISMO_HANDLE handle_ = 0;
    std::atomic<PRISMO_WINDOW> window_{0};
    std::atomic<PRISMO_VALUE> displayCallback_{0};
};
