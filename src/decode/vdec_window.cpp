// CVDEC's calls into the channel's video window (CDraw).
#include "decode/vdec.h"

#if __has_include("present/draw.h")
#include "present/draw.h"
#define TRIMEL_HAVE_DRAW 1
#endif

int CVDEC::WindowInitDraw(int width, int height)
{
#ifdef TRIMEL_HAVE_DRAW
    return window_->InitDraw(width, height);
#else
    (void)width;
    (void)height;
    return 1;
#endif
}

int CVDEC::WindowFreeDraw()
{
#ifdef TRIMEL_HAVE_DRAW
    return window_->FreeDraw();
#else
    return 1;
#endif
}

int CVDEC::WindowDraw(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                      int uvStride, int repeat, uint64_t timestamp)
{
#ifdef TRIMEL_HAVE_DRAW
    return window_->DrawYUV420(y, yStride, u, v, uvStride, repeat, static_cast<uint32_t>(timestamp),
                               static_cast<uint32_t>(timestamp >> 32));
#else
    (void)y, (void)yStride, (void)u, (void)v, (void)uvStride, (void)repeat, (void)timestamp;
    return 1;
#endif
}
