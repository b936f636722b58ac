#include "decode/vdec.h"

#include <cstring>
#include <new>

#include "common/auto_lock.h"
#include "decode/video_owner.h"

namespace {

// Largest picture side the copy accepts; larger sizes come only from broken input.
constexpr int kMaxSide = 16384;

uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

}  // namespace

CVDEC::CVDEC() = default;

CVDEC::~CVDEC() = default;

void CVDEC::SetPictureCallback(uintptr_t user, PictureCallback function) {
    // Not the picture lock: a running callback holds that one, and the host may register
    // from a thread its callback waits on.
    std::lock_guard<std::mutex> guard(callbackLock_);
    callbackUser_ = user;
    callback_ = function;
}

CVDEC::PictureSnapshot CVDEC::Snapshot() const {
    CAutoLock lock(&pictureLock_);
    return {width_, height_, hasPicture_};
}

bool CVDEC::PassKeyFrameWait(int frameType) {
    if (waitForKey_) {
        if (frameType != 0) return false;
        waitForKey_ = 0;
    }
    return true;
}

void CVDEC::SetSize(int width, int height) {
    {
        // Size and copy change together under the lock, so that a capture never sees a size
        // that the copy does not have.
        CAutoLock lock(&pictureLock_);
        block_.reset();
        y_ = u_ = v_ = nullptr;
        width_ = height_ = 0;
        hasPicture_ = false;
        const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
        block_.reset(new (std::nothrow) uint8_t[lumaBytes * 3 / 2]);
        if (!block_) return;
        width_ = width;
        height_ = height;
        y_ = block_.get();
        u_ = y_ + lumaBytes;
        v_ = u_ + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    }
    if (owner_ != nullptr) owner_->OnVideoSize(width, height);
    if (window_ != nullptr) WindowInitDraw(width, height);
    drawReady_ = 1;
}

void CVDEC::CopyPicture(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                        int uvStride, int width, int height) {
    const size_t chromaWidth = static_cast<size_t>(width / 2);
    for (int row = 0; row < height; ++row)
        std::memcpy(y_ + static_cast<size_t>(row) * width,
                    y + static_cast<ptrdiff_t>(row) * yStride, static_cast<size_t>(width));
    for (int row = 0; row < height / 2; ++row) {
        std::memcpy(u_ + row * chromaWidth, u + static_cast<ptrdiff_t>(row) * uvStride,
                    chromaWidth);
        std::memcpy(v_ + row * chromaWidth, v + static_cast<ptrdiff_t>(row) * uvStride,
                    chromaWidth);
    }
}

void CVDEC::OnPicture(bool key, int width, int height, const uint8_t *y, int yStride,
                      const uint8_t *u, const uint8_t *v, int uvStride, uint64_t timestamp,
                      int /*extra*/, int drawFlag) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || y == nullptr ||
        u == nullptr || v == nullptr || yStride < width || uvStride < width / 2)
        return;  // not a picture this copy can hold

    if (!drawReady_) {
        SetSize(width, height);
    } else if (width != width_ || height != height_) {
        if (window_ != nullptr) WindowFreeDraw();
        drawReady_ = 0;
        SetSize(width, height);
    }
    if (!drawReady_) return;  // no memory for the copy

    // A key picture is drawn even when the caller only asked to decode.
    if (window_ != nullptr && (key || drawFlag != 0) &&
        WindowDraw(y, yStride, u, v, uvStride, 0, timestamp) != 0) {
        WindowFreeDraw();
        drawReady_ = 0;
    }

    CAutoLock lock(&pictureLock_);
    if (y_ == nullptr || width_ != width || height_ != height) return;
    CopyPicture(y, yStride, u, v, uvStride, width, height);
    hasPicture_ = true;
    PictureCallback function = nullptr;
    uintptr_t user = 0;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        function = callback_;
        user = callbackUser_;
    }
    if (function != nullptr)
        function(y_, width_, u_, v_, width_ / 2, width_, height_, Low(timestamp), High(timestamp),
                 0, user);
}

void CVDEC::Repaint() {
    CAutoLock lock(&pictureLock_);
    if (drawReady_ && y_ != nullptr && window_ != nullptr)
        WindowDraw(y_, width_, u_, v_, width_ / 2, 1, 0);
}

void CVDEC::ReleaseDrawing() {
    if (window_ != nullptr) WindowFreeDraw();
    drawReady_ = 0;
}
