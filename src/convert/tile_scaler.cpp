#include "convert/tile_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "decode/vdec.h"
#include "playback/src_file.h"

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// Fills a w x h block of one plane.
void Fill(uint8_t *plane, int32_t stride, int32_t w, int32_t h, uint8_t value) {
    for (int32_t row = 0; row < h; ++row)
        std::memset(plane + size_t(row) * size_t(stride), value, size_t(w));
}

}  // namespace

CTileScaler::~CTileScaler() { sws_freeContext(context_); }

trimel::Status CTileScaler::Compose(CSrcFile &reader, uint8_t *y, uint8_t *u, uint8_t *v,
                                    int32_t stride, int32_t tileWidth, int32_t tileHeight) {
    using trimel::Status;
    const CVDEC *decoder = reader.Decoder();
    if (!decoder) return Status::kNoPicture;
    const int32_t width = decoder->Width() & ~1, height = decoder->Height() & ~1;
    if (width <= 0 || height <= 0) return Status::kNoPicture;
    if (tileWidth <= 0 || tileHeight <= 0) return Status::kRefused;
    const size_t luma = size_t(width) * size_t(height);
    picture_.resize(luma + luma / 2);
    uint8_t *srcY = picture_.data(), *srcU = srcY + luma, *srcV = srcU + luma / 4;
    const Status copied = reader.CopyPicture(srcY, width, srcU, srcV, width / 2);
    if (!trimel::Ok(copied)) return copied;

    // The largest even size of the picture's aspect that fits the tile, centred in it.
    int32_t fitWidth = tileWidth, fitHeight = tileHeight;
    if (int64_t(width) * tileHeight > int64_t(height) * tileWidth)
        fitHeight = int32_t(int64_t(tileWidth) * height / width);
    else
        fitWidth = int32_t(int64_t(tileHeight) * width / height);
    fitWidth = std::max(2, fitWidth & ~1);
    fitHeight = std::max(2, fitHeight & ~1);
    const int32_t left = ((tileWidth - fitWidth) / 2) & ~1,
                  top = ((tileHeight - fitHeight) / 2) & ~1;

    context_ =
        sws_getCachedContext(context_, width, height, AV_PIX_FMT_YUV420P, fitWidth, fitHeight,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context_) return Status::kFailed;
    Fill(y, stride, tileWidth, tileHeight, kBlackLuma);
    Fill(u, stride / 2, tileWidth / 2, tileHeight / 2, kNeutralChroma);
    Fill(v, stride / 2, tileWidth / 2, tileHeight / 2, kNeutralChroma);
    const uint8_t *const sources[3] = {srcY, srcU, srcV};
    const int sourceStrides[3] = {width, width / 2, width / 2};
    const size_t chroma = size_t(top / 2) * size_t(stride / 2) + size_t(left / 2);
    uint8_t *const targets[3] = {y + size_t(top) * size_t(stride) + size_t(left), u + chroma,
                                 v + chroma};
    const int targetStrides[3] = {stride, stride / 2, stride / 2};
    const int rows = sws_scale(context_, sources, sourceStrides, 0, height, targets, targetStrides);
    return rows == fitHeight ? Status::kOk : Status::kFailed;
}
