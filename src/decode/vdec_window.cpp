// CVDEC's calls into the channel's video window (CDraw).
#include "decode/vdec.h"

#include "present/draw.h"

int CVDEC::WindowInitDraw(int width, int height) { return window_->InitDraw(width, height); }

int CVDEC::WindowFreeDraw() { return window_->FreeDraw(); }

int CVDEC::WindowDraw(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                      int uvStride, int repeat, uint64_t timestamp) {
    return window_->DrawYUV420(y, yStride, u, v, uvStride, repeat, static_cast<uint32_t>(timestamp),
                               static_cast<uint32_t>(timestamp >> 32));
}
