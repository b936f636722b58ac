// CVDEC: the video decoder base. Learns the picture size from each decoded picture, sets up
// and feeds the channel's video window, keeps a compact copy of the last picture, hands each
// picture to an optional callback and repaints the last picture on request.
// Decode, OnPicture and Repaint run on the owner's thread (channel or conversion thread);
// captures read the copy from the host's thread under PictureLock().
#pragma once

#include <cstdint>
#include <memory>

#include "common/mutex_lock.h"

class CDraw;
class CVideoOwner;

class CVDEC {
  public:
    // function(Y, Y pitch, U, V, U/V pitch, width, height, timestamp low, timestamp high, 0,
    // user): the planes of the picture copy, pitches width and width / 2.
    using PictureCallback = void (*)(const uint8_t *y, int yPitch, const uint8_t *u,
                                     const uint8_t *v, int uvPitch, int width, int height,
                                     uint32_t timeLow, uint32_t timeHigh, int reserved,
                                     uintptr_t user);

    CVDEC();
    virtual ~CVDEC();
    CVDEC(const CVDEC &) = delete;
    CVDEC &operator=(const CVDEC &) = delete;

    // Makes the decoder ready; the argument is ignored. Decoders document their result.
    virtual int Open(int unused) = 0;
    // Decodes one frame (type 0 = key frame; timestamp in microseconds as two halves).
    // Non-zero when the frame was decoded, as each decoder documents.
    virtual int Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow,
                       uint32_t timeHigh, int drawFlag) = 0;
    // Releases the codec engine; 1.
    virtual int Close() { return 1; }
    // Does nothing (kept for the decoders' common slot layout).
    virtual void Reserved() {}

    void SetDraw(CDraw *window) { window_ = window; }
    void SetOwner(CVideoOwner *owner) { owner_ = owner; }
    // A null function disconnects the callback.
    void SetPictureCallback(uintptr_t user, PictureCallback function);

    // Draws the picture copy again (repeat 1, timestamp 0) when drawing is set up.
    void Repaint();
    // Frees the window's drawing and forgets it, so the next picture sets it up again (the
    // owner calls this instead of freeing the drawing behind the decoder's back). Same
    // thread rules as Decode.
    void ReleaseDrawing();

    // Size of the last picture (0 before the first) and the planes of its copy: Y (pitch
    // width), U and V (pitch width / 2). Read them under PictureLock() from other threads.
    int Width() const { return width_; }
    int Height() const { return height_; }
    const uint8_t *PlaneY() const { return y_; }
    const uint8_t *PlaneU() const { return u_; }
    const uint8_t *PlaneV() const { return v_; }
    CMutexLock &PictureLock() { return pictureLock_; }
    bool DrawingReady() const { return drawReady_ != 0; }

  protected:
    // Called by the decoders for each decoded picture (8-bit 4:2:0 planes with strides).
    void OnPicture(bool key, int width, int height, const uint8_t *y, int yStride, const uint8_t *u,
                   const uint8_t *v, int uvStride, uint64_t timestamp, int extra, int drawFlag);

    // Key-frame wait: true when the frame may be decoded (a key frame ends the wait).
    bool PassKeyFrameWait(int frameType);

    // The window calls; a seam for tests that watch what reaches the window.
    virtual int WindowInitDraw(int width, int height);
    virtual int WindowFreeDraw();
    virtual int WindowDraw(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                           int uvStride, int repeat, uint64_t timestamp);

    bool HasWindow() const { return window_ != nullptr; }

  private:
    void SetSize(int width, int height);
    void CopyPicture(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                     int uvStride, int width, int height);

    CDraw *window_ = nullptr;
    int32_t drawReady_ = 0;
    int32_t waitForKey_ = 1;
    int32_t width_ = 0;
    int32_t height_ = 0;
    PictureCallback callback_ = nullptr;
    uintptr_t callbackUser_ = 0;
    CMutexLock pictureLock_;
    std::unique_ptr<uint8_t[]> block_;
    uint8_t *y_ = nullptr;
    uint8_t *u_ = nullptr;
    uint8_t *v_ = nullptr;
    CVideoOwner *owner_ = nullptr;
};
