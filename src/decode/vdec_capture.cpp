// CVDEC's picture captures: the picture copy converted to RGB by the display library, written
// as a BMP file by the library itself or as a JPEG file with TurboJPEG, then stamped.
#include <turbojpeg.h>

#include <memory>
#include <new>

#include "common/auto_lock.h"
#include "common/bmp_layout.h"
#include "common/debug_trace.h"
#include "common/platform/file_ops.h"
#include "common/watermark_settings.h"
#include "decode/vdec.h"
#include "present/display_library.h"

namespace {

// A quality that keeps the picture visually the same at a fraction of the size. Full chroma:
// sampling the converted picture's chroma down again would blur coloured edges a second time
// (about 10 dB less against the BMP capture of the same picture).
constexpr int kJpegQuality = 95;

struct TurboJpegCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};

bool EncodeJpeg(const std::vector<uint8_t> &bgr, int width, int height, size_t pitch,
                std::vector<uint8_t> &file) {
    std::unique_ptr<void, TurboJpegCloser> encoder(tjInitCompress());
    if (!encoder) return false;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(encoder.get(), bgr.data(), width, static_cast<int>(pitch), height, TJPF_BGR,
                    &jpeg, &size, TJSAMP_444, kJpegQuality, TJFLAG_ACCURATEDCT);
    if (result == 0) file.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return result == 0;
}

}  // namespace

bool CVDEC::ConvertPictureLocked(std::vector<uint8_t> &out, size_t offset) const {
    if (!hasPicture_ || y_ == nullptr || width_ <= 0 || height_ <= 0) return false;
    try {
        out.assign(offset + trimel::BmpPixelSize(width_, height_), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const CDisplayLibrary &display = display_ ? *display_ : CDisplayLibrary::Instance();
    return display.Calls().yv12_to_rgb24_c(out.data() + offset, width_, y_, u_, v_, width_,
                                           width_ / 2, width_, height_) == 0;
}

trimel::Status CVDEC::CaptureBMP(const char *path) {
    using trimel::Status;
    if (path == nullptr) return Status::kRefused;
    std::vector<uint8_t> file;
    {
        CAutoLock lock(&pictureLock_);
        // A block that is allocated but not yet filled holds no picture either.
        if (y_ == nullptr || !hasPicture_) {
            DebugTrace("CVDEC::CaptureBMP[yuv 值为空!");
            return Status::kNoPicture;
        }
        if (!ConvertPictureLocked(file, trimel::kBmpHeaderSize)) return Status::kFailed;
        trimel::WriteBmpHeaders(file.data(), width_, height_);
        trimel::FlipRows(file.data() + trimel::kBmpHeaderSize, trimel::BmpRowSize(width_), height_);
    }
    if (!trimel::WriteFileReplacing(path, file.data(), file.size())) {
        DebugTrace("CVDEC::CaptureBMP open file faild[%s]", path);
        return Status::kWriteError;
    }
    CWatermarkSettings::Instance().StampPicture(path, 0);
    return Status::kOk;
}

trimel::Status CVDEC::CaptureJPEG(const char *path) {
    using trimel::Status;
    if (path == nullptr) return Status::kRefused;
    std::vector<uint8_t> bgr;
    int width = 0, height = 0;
    {
        CAutoLock lock(&pictureLock_);
        if (!ConvertPictureLocked(bgr, 0))
            return hasPicture_ ? Status::kFailed : Status::kNoPicture;
        width = width_;
        height = height_;
    }
    std::vector<uint8_t> file;
    if (!EncodeJpeg(bgr, width, height, trimel::BmpRowSize(width), file)) return Status::kFailed;
    if (!trimel::WriteFileReplacing(path, file.data(), file.size())) return Status::kWriteError;
    CWatermarkSettings::Instance().StampPicture(path, 1);
    return Status::kOk;
}
