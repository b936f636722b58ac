#include "decode/vdec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/auto_lock.h"
#include "decode/video_owner.h"

namespace {

// Largest picture side the copy accepts; larger sizes come only from broken input.
constexpr int kMaxSide = 16384;
// Blocks of the current size kept for reuse besides the one in use (a drain hands out
// several pictures in one go, each held until it reached the host).
constexpr int kSpareBlocks = 2;

uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

}  // namespace

// One picture's planes (Y, then U and V, compact) and the holds on them (holds: the pool's
// lock). The planes are either a copy in the block's own bytes, or a decoder's own picture
// that happens to be compact, kept alive by its keeper instead of being copied.
struct CVDEC::PictureBlock {
    std::unique_ptr<uint8_t[]> data;  // a copy: bytes of it
    std::shared_ptr<void> keeper;     // a decoder's picture, shared (bytes is 0)
    uint8_t *planes = nullptr;
    size_t bytes = 0;
    int holds = 0;
};

// A decoder's blocks, shared with the holds so that a hold may end after the decoder is gone.
struct CVDEC::PicturePool {
    CMutexLock lock;
    std::vector<std::unique_ptr<PictureBlock>> blocks TRIMEL_GUARDED_BY(lock);
    bool closed TRIMEL_GUARDED_BY(lock) =
        false;  // the decoder is gone: a block is freed when its last hold ends

    // With lock held: adds block; the block, or null without one or without memory.
    PictureBlock *Add(std::unique_ptr<PictureBlock> block) TRIMEL_REQUIRES(lock) {
        if (!block) return nullptr;
        try {
            blocks.push_back(std::move(block));
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        return blocks.back().get();
    }
    // With lock held: gives back the free blocks besides chosen that are not of its kind, and
    // those of its kind beyond a few spares.
    template <typename SameKind>
    void GiveBackFree(const PictureBlock *chosen, SameKind sameKind) TRIMEL_REQUIRES(lock) {
        int spares = 0;
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                    [&](const auto &b) {
                                        if (b.get() == chosen || b->holds > 0) return false;
                                        return !sameKind(*b) || ++spares > kSpareBlocks;
                                    }),
                     blocks.end());
    }
};

CVDEC::PictureHold::PictureHold(PictureHold &&other) noexcept
    : pool_(std::move(other.pool_)), block_(other.block_) {
    other.block_ = nullptr;
}

CVDEC::PictureHold &CVDEC::PictureHold::operator=(PictureHold &&other) noexcept {
    if (this != &other) {
        Release();
        pool_ = std::move(other.pool_);
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

CVDEC::PictureHold::~PictureHold() { Release(); }

const uint8_t *CVDEC::PictureHold::Data() const {
    return block_ != nullptr ? block_->planes : nullptr;
}

void CVDEC::PictureHold::Release() {
    // The pool is let go only after its lock: this may be its last owner.
    std::shared_ptr<PicturePool> pool = std::move(pool_);
    if (block_ == nullptr || !pool) return;
    CAutoLock guard(&pool->lock);
    if (--block_->holds == 0 && pool->closed) {
        auto &blocks = pool->blocks;
        blocks.erase(std::find_if(blocks.begin(), blocks.end(),
                                  [&](const auto &b) { return b.get() == block_; }));
    }
    block_ = nullptr;
}

CVDEC::CVDEC() : pool_(std::make_shared<PicturePool>()) {}

CVDEC::~CVDEC() {
    // Blocks still held stay until their holds end; the others go now.
    CAutoLock guard(&pool_->lock);
    pool_->closed = true;
    auto &blocks = pool_->blocks;
    blocks.erase(
        std::remove_if(blocks.begin(), blocks.end(), [](const auto &b) { return b->holds == 0; }),
        blocks.end());
}

bool CVDEC::TakeFreeBlock(size_t bytes) {
    CAutoLock guard(&pool_->lock);
    auto &blocks = pool_->blocks;
    PictureBlock *chosen = nullptr;
    if (current_ != nullptr && current_->holds == 0 && current_->bytes == bytes) chosen = current_;
    for (const auto &b : blocks)
        if (chosen == nullptr && b->holds == 0 && b->bytes == bytes) chosen = b.get();
    if (chosen == nullptr) {
        auto block = std::make_unique<PictureBlock>();
        block->data.reset(new (std::nothrow) uint8_t[bytes]);
        if (!block->data) return false;
        block->planes = block->data.get();
        block->bytes = bytes;
        chosen = pool_->Add(std::move(block));
        if (chosen == nullptr) return false;
    }
    current_ = chosen;
    // Free blocks beyond a few spares of this size are given back.
    pool_->GiveBackFree(chosen, [&](const PictureBlock &b) { return b.bytes == bytes; });
    return true;
}

bool CVDEC::AdoptBlock(std::shared_ptr<void> keeper, uint8_t *planes) {
    CAutoLock guard(&pool_->lock);
    auto &blocks = pool_->blocks;
    PictureBlock *chosen = nullptr;
    for (const auto &b : blocks)
        if (chosen == nullptr && b->holds == 0 && !b->data) chosen = b.get();
    if (chosen == nullptr) {
        chosen = pool_->Add(std::unique_ptr<PictureBlock>(new (std::nothrow) PictureBlock));
        if (chosen == nullptr) return false;
    }
    chosen->keeper = std::move(keeper);
    chosen->planes = planes;
    current_ = chosen;
    // Copies nobody holds are not needed while the decoder's pictures are kept, and blocks
    // nobody holds let their pictures go back to the decoder.
    pool_->GiveBackFree(chosen, [](const PictureBlock &b) { return b.data == nullptr; });
    for (const auto &b : blocks) {
        if (b.get() != chosen && b->holds == 0) {
            b->keeper.reset();
            b->planes = nullptr;
        }
    }
    return true;
}

CVDEC::PictureHold CVDEC::HoldPicture() {
    PictureHold hold;
    if (current_ == nullptr || !hasPicture_) return hold;
    CAutoLock guard(&pool_->lock);
    ++current_->holds;
    hold.pool_ = pool_;
    hold.block_ = current_;
    return hold;
}

void CVDEC::SetPictureCallback(uintptr_t user, PictureCallback function) {
    // Not the picture lock: a running callback holds that one, and the host may register
    // from a thread its callback waits on.
    CAutoLock guard(&callbackLock_);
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
        y_ = u_ = v_ = nullptr;
        width_ = height_ = 0;
        hasPicture_ = false;
        const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
        if (!TakeFreeBlock(lumaBytes * 3 / 2)) return;
        width_ = width;
        height_ = height;
        y_ = current_->planes;
        u_ = y_ + lumaBytes;
        v_ = u_ + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    }
    if (owner_ != nullptr) owner_->OnVideoSize(width, height);
    if (window_ != nullptr) WindowInitDraw(width, height);
    drawReady_ = 1;
    drawReleased_ = 0;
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
                      int /*extra*/, int drawFlag, std::shared_ptr<void> keeper) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || y == nullptr ||
        u == nullptr || v == nullptr || yStride < width || uvStride < width / 2)
        return;  // not a picture this copy can hold
    if (owner_ != nullptr &&
        (owner_->KeepsPicture(y, yStride, u, v, uvStride, width, height, timestamp) ||
         !owner_->WantsPicture(timestamp)))
        return;

    if (!drawReady_ && drawReleased_ && width == Width() && height == Height() &&
        PlaneY() != nullptr) {
        // The owner freed the drawing: set it up again, keeping the copy and its size.
        if (window_ != nullptr) WindowInitDraw(width, height);
        drawReady_ = 1;
    } else if (!drawReady_) {
        SetSize(width, height);
    } else if (width != Width() || height != Height()) {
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
    // A block someone holds keeps its picture: this one goes into another (the same block
    // again when nobody holds it). Without memory for one, the last picture stays.
    const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chromaBytes = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    // A decoder's picture already laid out as the copy would be is kept instead of copied.
    const bool compact = keeper != nullptr && width % 2 == 0 && yStride == width &&
                         uvStride == width / 2 && u == y + lumaBytes && v == u + chromaBytes;
    if (compact) {
        if (!AdoptBlock(std::move(keeper), const_cast<uint8_t *>(y))) return;
    } else if (!TakeFreeBlock(lumaBytes * 3 / 2)) {
        return;
    }
    y_ = current_->planes;
    u_ = y_ + lumaBytes;
    v_ = u_ + chromaBytes;
    if (!compact) CopyPicture(y, yStride, u, v, uvStride, width, height);
    hasPicture_ = true;
    PictureCallback function = nullptr;
    uintptr_t user = 0;
    {
        CAutoLock guard(&callbackLock_);
        function = callback_;
        user = callbackUser_;
    }
    if (function != nullptr)
        function(y_, width_, u_, v_, width_ / 2, width_, height_, Low(timestamp), High(timestamp),
                 0, user);
}

void CVDEC::ShowKeptPicture(const uint8_t *planes, int width, int height, uint64_t timestamp) {
    if (planes == nullptr || width <= 0 || height <= 0) return;
    const uint8_t *u = planes + static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t *v = u + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    OnPicture(false, width, height, planes, width, u, v, width / 2, timestamp, 0, 1);
}

void CVDEC::Repaint() {
    CAutoLock lock(&pictureLock_);
    if (drawReady_ && y_ != nullptr && window_ != nullptr)
        WindowDraw(y_, width_, u_, v_, width_ / 2, 1, 0);
}

void CVDEC::ReleaseDrawing() {
    if (window_ != nullptr) WindowFreeDraw();
    drawReleased_ = drawReady_;
    drawReady_ = 0;
}
