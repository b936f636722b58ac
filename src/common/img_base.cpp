#include "common/img_base.h"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/bmp_layout.h"
#include "common/platform/file_ops.h"

using trimel::Status;

namespace {

constexpr size_t kMaxFileBytes = size_t{256} << 20;
constexpr int kJpegQuality = 100;

bool SizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= CImgBase::kMaxSide && height <= CImgBase::kMaxSide &&
           width * height <= CImgBase::kMaxPixels;
}

uint32_t Get16(const uint8_t *at) { return at[0] | (at[1] << 8); }
uint32_t Get32(const uint8_t *at) { return Get16(at) | (Get16(at + 2) << 16); }

struct Decoded {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint8_t> rgba;
};

bool StartsWith(const std::vector<uint8_t> &file, const char *magic, size_t length) {
    return file.size() >= length && std::memcmp(file.data(), magic, length) == 0;
}

bool DecodePng(const std::vector<uint8_t> &file, Decoded &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    if (!SizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return false;
    }
    out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return true;
}

struct TurboJpegCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegCloser>;

// Any problem the decoder reports, warnings included (a truncated file is only a warning to
// it), fails the load: a picture that is partly grey is not the file's picture.
bool DecodeJpeg(const std::vector<uint8_t> &file, Decoded &out) {
    TurboJpeg decoder(tjInitDecompress());
    if (!decoder) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder.get(), file.data(), file.size(), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        !SizeAllowed(width, height))
        return false;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    if (tjDecompress2(decoder.get(), file.data(), file.size(), out.rgba.data(), width, 0, height,
                      TJPF_RGBA, TJFLAG_STOPONWARNING) != 0)
        return false;
    out.width = width;
    out.height = height;
    out.hasAlpha = false;
    return true;
}

// Checks that the headers of a BMP describe a picture the file holds completely (the reader
// below fills missing bytes with zeros instead of failing).
bool BmpHeadersHold(const std::vector<uint8_t> &file) {
    if (file.size() < 26) return false;
    const uint32_t pixelsAt = Get32(&file[10]);
    const uint32_t infoSize = Get32(&file[14]);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    if (infoSize == 12) {
        width = Get16(&file[18]);
        height = Get16(&file[20]);
        bits = Get16(&file[24]);
    } else {
        if (infoSize < 40 || file.size() < 34) return false;
        width = static_cast<int32_t>(Get32(&file[18]));
        height = static_cast<int32_t>(Get32(&file[22]));
        bits = Get16(&file[28]);
        compression = Get32(&file[30]);
    }
    if (height < 0) height = -height;
    if (!SizeAllowed(width, height)) return false;
    const bool packedRows = compression == 0 || compression == 3 || compression == 6;
    if (!packedRows) return true;  // run-length data: its own reader checks it
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    return uint64_t{pixelsAt} + rowBytes * static_cast<uint64_t>(height) <= file.size();
}

bool DecodeBmp(const std::vector<uint8_t> &file, Decoded &out) {
    if (!BmpHeadersHold(file) || file.size() > static_cast<size_t>(INT32_MAX)) return false;
    const int size = static_cast<int>(file.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), size, &width, &height, &channels) ||
        !SizeAllowed(width, height))
        return false;
    stbi_uc *pixels = stbi_load_from_memory(file.data(), size, &width, &height, &channels, 4);
    if (pixels == nullptr) return false;
    std::unique_ptr<stbi_uc, void (*)(void *)> owned(pixels, stbi_image_free);
    if (!SizeAllowed(width, height)) return false;
    out.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    out.width = width;
    out.height = height;
    out.hasAlpha = channels == 4;
    return true;
}

// Packed rows with room before and after them, because the scaler may read and write whole
// vector widths past a row's end.
class ScalerRows {
  public:
    ScalerRows(int width, int height)
        : pitch_((width * 4 + 64 + 63) / 64 * 64),
          bytes_(static_cast<size_t>(pitch_) * (height + 1)) {}
    uint8_t *Row(int row) { return bytes_.data() + static_cast<size_t>(row) * pitch_; }
    int Pitch() const { return pitch_; }

  private:
    int pitch_;
    std::vector<uint8_t> bytes_;
};

// Stretches width x height premultiplied RGBA pixels to outWidth x outHeight (bilinear).
bool Stretch(const uint8_t *in, int width, int height, uint8_t *out, int outWidth, int outHeight) {
    SwsContext *context =
        sws_getContext(width, height, AV_PIX_FMT_RGBA, outWidth, outHeight, AV_PIX_FMT_RGBA,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                       nullptr, nullptr, nullptr);
    if (context == nullptr) return false;
    std::unique_ptr<SwsContext, void (*)(SwsContext *)> owned(context, sws_freeContext);
    ScalerRows source(width, height), target(outWidth, outHeight);
    const size_t inRow = static_cast<size_t>(width) * 4, outRow = static_cast<size_t>(outWidth) * 4;
    for (int row = 0; row < height; ++row) std::memcpy(source.Row(row), in + row * inRow, inRow);
    const uint8_t *const sources[4] = {source.Row(0), nullptr, nullptr, nullptr};
    const int sourcePitches[4] = {source.Pitch(), 0, 0, 0};
    uint8_t *const targets[4] = {target.Row(0), nullptr, nullptr, nullptr};
    const int targetPitches[4] = {target.Pitch(), 0, 0, 0};
    if (sws_scale(context, sources, sourcePitches, 0, height, targets, targetPitches) != outHeight)
        return false;
    for (int row = 0; row < outHeight; ++row)
        std::memcpy(out + row * outRow, target.Row(row), outRow);
    return true;
}

uint8_t MulDiv255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

void Premultiply(std::vector<uint8_t> &rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgba[i + c] = MulDiv255(rgba[i + c], rgba[i + 3]);
}

void Unpremultiply(std::vector<uint8_t> &rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned alpha = rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            rgba[i + c] = alpha == 0 ? 0
                                     : static_cast<uint8_t>(std::min(
                                           255u, (rgba[i + c] * 255u + alpha / 2) / alpha));
    }
}

// Straight-alpha pixels stretched to width x height, without colour bleeding in from fully
// transparent pixels.
bool StretchStraight(const std::vector<uint8_t> &rgba, int width, int height,
                     std::vector<uint8_t> &out, int outWidth, int outHeight) {
    std::vector<uint8_t> premultiplied = rgba;
    Premultiply(premultiplied);
    out.resize(static_cast<size_t>(outWidth) * outHeight * 4);
    if (!Stretch(premultiplied.data(), width, height, out.data(), outWidth, outHeight))
        return false;
    Unpremultiply(out);
    return true;
}

bool EncodeJpeg(const std::vector<uint8_t> &rgba, int width, int height,
                std::vector<uint8_t> &file) {
    TurboJpeg encoder(tjInitCompress());
    if (!encoder) return false;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // Full chroma: quality 100 is asked for to keep the stamp's sharp coloured edges.
    const int result = tjCompress2(encoder.get(), rgba.data(), width, 0, height, TJPF_RGBA, &jpeg,
                                   &size, TJSAMP_444, kJpegQuality, TJFLAG_ACCURATEDCT);
    if (result == 0) file.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return result == 0;
}

void EncodeBmp(const std::vector<uint8_t> &rgba, int width, int height,
               std::vector<uint8_t> &file) {
    const size_t rowSize = trimel::BmpRowSize(width);
    file.assign(trimel::kBmpHeaderSize + trimel::BmpPixelSize(width, height), 0);
    trimel::WriteBmpHeaders(file.data(), width, height);
    for (int row = 0; row < height; ++row) {
        const uint8_t *from = rgba.data() + static_cast<size_t>(row) * width * 4;
        uint8_t *to =
            file.data() + trimel::kBmpHeaderSize + static_cast<size_t>(height - 1 - row) * rowSize;
        for (int x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
}

bool EncodePng(const std::vector<uint8_t> &rgba, int width, int height, bool hasAlpha,
               std::vector<uint8_t> &file) {
    std::vector<uint8_t> rgb;
    const void *pixels = rgba.data();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    if (!hasAlpha) {
        rgb.resize(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) std::memcpy(&rgb[o], &rgba[i], 3);
        pixels = rgb.data();
        image.format = PNG_FORMAT_RGB;
    }
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (stream == nullptr) return false;
    const bool written = png_image_write_to_stdio(&image, stream, 0, pixels, 0, nullptr) != 0;
    const bool closed = fclose(stream) == 0;
    if (written && closed) file.assign(buffer, buffer + size);
    free(buffer);
    png_image_free(&image);
    return written && closed;
}

}  // namespace

CImgBase::~CImgBase() = default;

void CImgBase::Release() {
    width_ = height_ = 0;
    hasAlpha_ = false;
    rgba_.clear();
    rgba_.shrink_to_fit();
}

Status CImgBase::Load(const char *path) {
    Release();
    if (path == nullptr) return Status::kRefused;
    try {
        std::vector<uint8_t> file;
        if (!trimel::ReadWholeFile(path, kMaxFileBytes, file)) return Status::kNotFound;
        return Decode(file) ? Status::kOk : Status::kFailed;
    } catch (const std::bad_alloc &) {
        Release();
        return Status::kNoMemory;
    }
}

bool CImgBase::Decode(const std::vector<uint8_t> &file) {
    Decoded picture;
    bool decoded = false;
    if (StartsWith(file, "\x89PNG\r\n\x1a\n", 8))
        decoded = DecodePng(file, picture);
    else if (StartsWith(file, "\xff\xd8\xff", 3))
        decoded = DecodeJpeg(file, picture);
    else if (StartsWith(file, "BM", 2))
        decoded = DecodeBmp(file, picture);
    if (!decoded) return false;
    width_ = picture.width;
    height_ = picture.height;
    hasAlpha_ = picture.hasAlpha;
    rgba_ = std::move(picture.rgba);
    return true;
}

Status CImgBase::Assign(int width, int height, const uint8_t *rgba, bool hasAlpha) {
    if (rgba == nullptr || !SizeAllowed(width, height)) return Status::kRefused;
    try {
        rgba_.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
    } catch (const std::bad_alloc &) {
        Release();
        return Status::kNoMemory;
    }
    width_ = width;
    height_ = height;
    hasAlpha_ = hasAlpha;
    return Status::kOk;
}

Status CImgBase::DrawImage(const CImgBase &other) {
    if (!IsValid() || !other.IsValid()) return Status::kNoPicture;
    try {
        std::vector<uint8_t> over = other.rgba_;
        Premultiply(over);
        if (other.width_ != width_ || other.height_ != height_) {
            std::vector<uint8_t> stretched(rgba_.size());
            if (!Stretch(over.data(), other.width_, other.height_, stretched.data(), width_,
                         height_))
                return Status::kFailed;
            over.swap(stretched);
        }
        // Source over destination, both results kept as straight alpha.
        for (size_t i = 0; i + 3 < rgba_.size(); i += 4) {
            const unsigned alpha = over[i + 3];
            if (alpha == 0) continue;
            const unsigned below = MulDiv255(rgba_[i + 3], 255 - alpha);
            const unsigned total = alpha + below;
            for (int c = 0; c < 3; ++c) {
                const unsigned premultiplied = over[i + c] + MulDiv255(rgba_[i + c], below);
                rgba_[i + c] =
                    static_cast<uint8_t>(std::min(255u, (premultiplied * 255 + total / 2) / total));
            }
            rgba_[i + 3] = static_cast<uint8_t>(total);
        }
        return Status::kOk;
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    }
}

bool CImgBase::Encode(int type, std::vector<uint8_t> &file) const {
    switch (type) {
        case kJpeg:
            return EncodeJpeg(rgba_, width_, height_, file);
        case kBmp:
            EncodeBmp(rgba_, width_, height_, file);
            return true;
        case kPng:
            return EncodePng(rgba_, width_, height_, hasAlpha_, file);
        default:
            return false;
    }
}

Status CImgBase::Save(int type, const char *path) const {
    if (!IsValid()) return Status::kNoPicture;
    if (path == nullptr || type < kJpeg || type > kPng) return Status::kRefused;
    try {
        std::vector<uint8_t> file;
        if (!Encode(type, file)) return Status::kFailed;
        return trimel::WriteFileReplacing(path, file.data(), file.size()) ? Status::kOk
                                                                          : Status::kWriteError;
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    }
}

Status CImgBase::SaveScaled(int type, const char *path, int width, int height) const {
    if (!IsValid()) return Status::kNoPicture;
    if (width < 1) width = width_;
    if (height < 1) height = height_;
    if (width == width_ && height == height_) return Save(type, path);
    if (path == nullptr || type < kJpeg || type > kPng || !SizeAllowed(width, height))
        return Status::kRefused;
    try {
        CImgBase scaled;
        if (!StretchStraight(rgba_, width_, height_, scaled.rgba_, width, height))
            return Status::kFailed;
        scaled.width_ = width;
        scaled.height_ = height;
        scaled.hasAlpha_ = hasAlpha_;
        return scaled.Save(type, path);
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    }
}
