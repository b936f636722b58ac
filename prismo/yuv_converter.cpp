/*
 * Turns 4:2:0 planes into packed BGR or BGRA pixels with swscale, and packs a picture's planes
 * into one block. ToBgra and ToBgr24 both end in Scale, which converts into staging_ and then
 * copies row by row to the caller. CompactSize and CopyCompact use neither context_ nor staging_,
 * so they need no converter object.
 */
#include "yuv_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
constexpr int kAlign = 64;
int AlignUp(int value) { return (value + kAlign - 1) / kAlign * kAlign; }
}  // namespace

CYuvConverter::~CYuvConverter() { sws_freeContext(context_); }

bool CYuvConverter::Scale(const YuvPlanes &p, int left, int top, int width, int height, int format,
                          int outWidth, int outHeight, uint8_t *out, int pitch) {
    // One chroma sample covers 2 x 2 luma samples, so an odd left or top has no chroma sample to
    // start at. The caller keeps the rectangle inside the planes.
    if (p.y == nullptr || p.u == nullptr || p.v == nullptr || width <= 0 || height <= 0 ||
        outWidth <= 0 || outHeight <= 0 || (left | top) & 1) {
        return false;
    }
    // Returns the same context while sizes and format stay equal; otherwise the old one is freed
    // and replaced, so context_ must take the result even when it is null.
    context_ = sws_getCachedContext(context_, width, height, AV_PIX_FMT_YUV420P, outWidth,
                                    outHeight, static_cast<AVPixelFormat>(format),
                                    SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (context_ == nullptr) return false;
    const uint8_t *const source[3] = {
        p.y + static_cast<ptrdiff_t>(top) * p.yStride + left,
        p.u + static_cast<ptrdiff_t>(top / 2) * p.uvStride + left / 2,
        p.v + static_cast<ptrdiff_t>(top / 2) * p.uvStride + left / 2};
    const int strides[3] = {p.yStride, p.uvStride, p.uvStride};
    // The scaler may write whole vector widths past a row's end: it writes into aligned
    // staging rows, and only the row bytes are copied to the caller.
    const int bytesPerPixel = format == AV_PIX_FMT_BGR24 ? 3 : 4;
    const int rowBytes = outWidth * bytesPerPixel;
    // The added 64 bytes leave at least that much room after each row: 100 BGRA pixels are 400
    // bytes, 464 with the reserve, 512 after rounding.
    const int stagingPitch = AlignUp(rowBytes + kAlign);
    staging_.resize(static_cast<size_t>(stagingPitch) * (outHeight + 1));
    uint8_t *const target[4] = {staging_.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {stagingPitch, 0, 0, 0};
    // The result is the number of rows written; on a short count the caller's buffer is still
    // untouched.
    if (sws_scale(context_, source, strides, 0, height, target, targetStrides) != outHeight) {
        return false;
    }
    for (int row = 0; row < outHeight; ++row) {
        std::memcpy(out + static_cast<ptrdiff_t>(row) * pitch,
                    staging_.data() + static_cast<size_t>(row) * stagingPitch, rowBytes);
    }
    return true;
}

size_t CYuvConverter::CompactSize(int width, int height) {
    // For 5 x 3 pixels a chroma plane is 3 x 2, so the total is 15 + 2 * 6 = 27 bytes.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<size_t>(width) * height + 2 * chroma;
}

namespace {

// Copies the readable part of a chroma plane and fills the rest of the full plane.
void CopyChroma(const uint8_t *in, int stride, int readW, int readH, uint8_t *out, int fullW,
                int fullH) {
    // Must come first: the code below reads index readW - 1 and row readH - 1.
    if (readW == 0 || readH == 0) {
        std::memset(out, 128, static_cast<size_t>(fullW) * fullH);
        return;
    }
    for (int row = 0; row < fullH; ++row) {
        const uint8_t *from = in + static_cast<ptrdiff_t>(std::min(row, readH - 1)) * stride;
        uint8_t *to = out + static_cast<size_t>(row) * fullW;
        std::memcpy(to, from, readW);
        // The full width exceeds the readable one by at most one column: width 5 reads 2 samples,
        // and the third repeats the second.
        if (fullW > readW) to[readW] = from[readW - 1];
    }
}

}  // namespace

YuvPlanes CYuvConverter::CopyCompact(const YuvPlanes &p, uint8_t *block) {
    const int chromaW = (p.width + 1) / 2, chromaH = (p.height + 1) / 2;
    YuvPlanes out;
    out.width = p.width;
    out.height = p.height;
    out.yStride = p.width;
    out.uvStride = chromaW;
    uint8_t *y = block;
    uint8_t *u = y + static_cast<size_t>(p.width) * p.height;
    uint8_t *v = u + static_cast<size_t>(chromaW) * chromaH;
    for (int row = 0; row < p.height; ++row) {
        std::memcpy(y + static_cast<size_t>(row) * p.width,
                    p.y + static_cast<ptrdiff_t>(row) * p.yStride, p.width);
    }
    CopyChroma(p.u, p.uvStride, p.width / 2, p.height / 2, u, chromaW, chromaH);
    CopyChroma(p.v, p.uvStride, p.width / 2, p.height / 2, v, chromaW, chromaH);
    // The returned pointers lead into block, so they last only as long as it does.
    out.y = y;
    out.u = u;
    out.v = v;
    return out;
}

bool CYuvConverter::ToBgra(const YuvPlanes &planes, int left, int top, int width, int height,
                           uint8_t *out, int pitch, int outWidth, int outHeight) {
    return Scale(planes, left, top, width, height, AV_PIX_FMT_BGRA, outWidth, outHeight, out,
                 pitch);
}

bool CYuvConverter::ToBgr24(const YuvPlanes &planes, uint8_t *out, int pitch) {
    return Scale(planes, 0, 0, planes.width, planes.height, AV_PIX_FMT_BGR24, planes.width,
                 planes.height, out, pitch);
}
