// CVDEC: the video decoder base. Learns the picture size from each decoded picture, sets up
// and feeds the channel's video window, keeps a compact copy of the last picture, hands each
// picture to an optional callback and repaints the last picture on request.
// Decode, Flush, OnPicture and Repaint run on the owner's thread (channel or conversion
// thread); SetPictureCallback and Snapshot may be called from any thread; captures read the
// copy from the host's thread under PictureLock(): they convert it to RGB while holding the
// lock, then write the file and stamp the watermark after releasing it.
//
// Locks, in the order they are taken (an owner's own locks, such as the channel lock held
// around Decode, come before both):
//   picture lock   guards the picture block, Y/U/V, width, height and whether a picture was
//                  copied; held while the picture callback runs, by captures and by Snapshot.
//   callback lock  guards only the callback function and its user value; innermost and never
//                  held while anything is called, so registering a callback never waits for
//                  a running one.
//   block pool lock  (inside PicturePool) guards which picture blocks are held; innermost.
// The picture callback runs on the decoding thread with the picture lock held. A callback
// already running when SetPictureCallback returns finishes with the function and user value
// it started with. Inside it, HoldPicture keeps the picture's block from being written again
// until the hold ends, so the picture can be read later (on any thread) without a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/mutex_lock.h"
#include "common/status.h"
#include "common/thread_annotations.h"

class CDisplayLibrary;
class CDraw;
class CVideoOwner;

class CVDEC {
    struct PicturePool;
    struct PictureBlock;

  public:
    // A hold on the block of one picture copy: the decoder writes the next pictures into other
    // blocks while it lasts. Move-only; ends with the object, on any thread.
    class PictureHold {
      public:
        PictureHold() = default;
        PictureHold(PictureHold &&other) noexcept;
        PictureHold &operator=(PictureHold &&other) noexcept;
        ~PictureHold();
        PictureHold(const PictureHold &) = delete;
        PictureHold &operator=(const PictureHold &) = delete;
        // The held copy: Y, then U and V (see PlaneY); null without a hold.
        const uint8_t *Data() const;

      private:
        friend class CVDEC;
        void Release();
        std::shared_ptr<PicturePool> pool_;
        PictureBlock *block_ = nullptr;
    };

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
    // Non-zero when the frame was decoded, as each decoder documents. Every picture carries
    // the timestamp of the frame that held it: with B-frames pictures come out later than
    // their frames go in, and in another order, but each keeps its own frame's timestamp.
    virtual int Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow,
                       uint32_t timeHigh, int drawFlag) = 0;
    // Releases the codec engine; 1.
    virtual int Close() { return 1; }
    // Forgets everything the codec holds back (pictures not handed out yet, reference
    // pictures) and waits for a key frame again, so that after a seek no picture from before
    // it comes out. The picture copy stays for repaints and captures. Decoding thread only.
    virtual void Flush() { waitForKey_ = 1; }
    // End of the stream: hands out at most maxPictures of the pictures the codec still holds
    // back (with B-frames the last ones come out only now), each with its own timestamp, in
    // display order; returns how many came out. Once none is left the codec is ready for a new
    // stream and waits for a key frame; the next Decode drops whatever is still held. Decoders
    // that hold nothing back hand out nothing. Decoding thread only.
    virtual int Drain(int /*drawFlag*/, int /*maxPictures*/) { return 0; }
    // A run of frames decoded at once, from a key frame on, whose pictures are wanted soon
    // (a step back decoding a whole group): between BeginRun and EndRun a decoder may spread
    // the work over several threads, handing out the same pictures in the same order but
    // some frames later. Called on a flushed decoder; EndRun leaves it flushed, waiting for a
    // key frame (what the run decoder still holds is dropped). Decoders without threads
    // decode the run as any other frames. Decoding thread only.
    virtual void BeginRun() {}
    virtual void EndRun() {}
    // Does nothing (kept for the decoders' common slot layout).
    virtual void Reserved() {}

    void SetDraw(CDraw *window) { window_ = window; }
    void SetOwner(CVideoOwner *owner) { owner_ = owner; }
    // A null function disconnects the callback. Any thread; never waits for a running
    // callback (see the lock notes above).
    void SetPictureCallback(uintptr_t user, PictureCallback function);

    // Shows a picture kept from an earlier decoding as if the codec had just made it (asks the
    // owner, draws, copies, hands it to the callback): planes holds Y, then U and V (pitches
    // width and width / 2). Same thread rules as Decode.
    void ShowKeptPicture(const uint8_t *planes, int width, int height, uint64_t timestamp);
    // Draws the picture copy again (repeat 1, timestamp 0) when drawing is set up.
    void Repaint();
    // Frees the window's drawing and forgets it, so the next picture sets it up again (the
    // owner calls this instead of freeing the drawing behind the decoder's back). Same
    // thread rules as Decode.
    void ReleaseDrawing();

    // The size of the last picture and whether its copy holds a picture, read together under
    // the picture lock: what threads other than the decoding one use.
    struct PictureSnapshot {
        int width = 0;
        int height = 0;
        bool hasPicture = false;
    };
    PictureSnapshot Snapshot() const;

    // Writes the current picture to path as a 24-bit BMP file (bottom row first, rows padded
    // to 4 bytes) or as a JPEG file of the picture's own size, then stamps the watermark onto
    // it when that is enabled. kOk, or why not: kRefused (no path), kNoPicture (no picture
    // yet), kFailed (the conversion or encoding failed), kWriteError (the file cannot be
    // written); nothing is then left at path.
    trimel::Status CaptureBMP(const char *path);
    trimel::Status CaptureJPEG(const char *path);
    // The display library whose RGB conversion the captures use (null: the process-wide one).
    void SetDisplayLibrary(const CDisplayLibrary *library) { display_ = library; }

    // Size of the last picture (0 before the first) and the planes of its copy: Y (pitch
    // width), U and V (pitch width / 2). The decoding thread may read them as they are; any
    // other thread only under PictureLock() (captures) or through Snapshot). The analysis
    // cannot tell the threads apart, so it leaves these readers to that rule.
    int Width() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return width_; }
    int Height() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return height_; }
    const uint8_t *PlaneY() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return y_; }
    const uint8_t *PlaneU() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return u_; }
    const uint8_t *PlaneV() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return v_; }
    // True once the copy holds a picture of the current size (the block is allocated before
    // the first picture of a size is copied into it). Same rule as Width.
    bool HasPicture() const TRIMEL_NO_THREAD_SAFETY_ANALYSIS { return hasPicture_; }
    CMutexLock &PictureLock() const TRIMEL_RETURN_CAPABILITY(pictureLock_) { return pictureLock_; }
    // Inside the picture callback: holds the picture just handed over (see PictureHold). The
    // callback runs with the picture lock held, which the analysis cannot follow through the
    // callback's function pointer.
    PictureHold HoldPicture() TRIMEL_NO_THREAD_SAFETY_ANALYSIS;
    bool DrawingReady() const { return drawReady_ != 0; }

  protected:
    // Called by the decoders for each decoded picture (8-bit 4:2:0 planes with strides); a
    // picture the owner does not want (CVideoOwner::WantsPicture) is dropped here. A
    // decoder whose picture already lies compact (Y, then U and V, pitches width and
    // width / 2), in memory it does not write again while keeper lives, passes keeper: the
    // picture is then kept by reference instead of copied. Otherwise it is copied.
    void OnPicture(bool key, int width, int height, const uint8_t *y, int yStride, const uint8_t *u,
                   const uint8_t *v, int uvStride, uint64_t timestamp, int extra, int drawFlag,
                   std::shared_ptr<void> keeper = nullptr);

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
    // With the picture lock held: makes current_ a block of bytes that nobody holds (the same
    // one when it is not held) and points the planes into it; false without memory.
    bool TakeFreeBlock(size_t bytes) TRIMEL_REQUIRES(pictureLock_);
    // With the picture lock held: makes current_ a block that keeps the decoder's compact
    // planes alive through keeper; false without memory.
    bool AdoptBlock(std::shared_ptr<void> keeper, uint8_t *planes) TRIMEL_REQUIRES(pictureLock_);
    void CopyPicture(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                     int uvStride, int width, int height) TRIMEL_REQUIRES(pictureLock_);
    // With the picture lock held: the picture copy as blue-green-red rows (top first, BMP row
    // size apart) at offset in a new buffer. False without a picture or on failure.
    bool ConvertPictureLocked(std::vector<uint8_t> &out, size_t offset) const
        TRIMEL_REQUIRES(pictureLock_);

    CDraw *window_ = nullptr;
    int32_t drawReady_ = 0;
    int32_t drawReleased_ = 0;  // ReleaseDrawing freed a drawing that was set up
    int32_t waitForKey_ = 1;
    mutable CMutexLock callbackLock_;
    PictureCallback callback_ TRIMEL_GUARDED_BY(callbackLock_) = nullptr;
    uintptr_t callbackUser_ TRIMEL_GUARDED_BY(callbackLock_) = 0;
    mutable CMutexLock pictureLock_;
    // Written only by the decoding thread, under the picture lock.
    int32_t width_ TRIMEL_GUARDED_BY(pictureLock_) = 0;
    int32_t height_ TRIMEL_GUARDED_BY(pictureLock_) = 0;
    // The picture copies' blocks (the pool has its own lock); current_ is the one y_, u_ and
    // v_ point into.
    std::shared_ptr<PicturePool> pool_;
    PictureBlock *current_ TRIMEL_GUARDED_BY(pictureLock_) = nullptr;
    uint8_t *y_ TRIMEL_GUARDED_BY(pictureLock_) = nullptr;
    uint8_t *u_ TRIMEL_GUARDED_BY(pictureLock_) = nullptr;
    uint8_t *v_ TRIMEL_GUARDED_BY(pictureLock_) = nullptr;
    bool hasPicture_ TRIMEL_GUARDED_BY(pictureLock_) = false;
    CVideoOwner *owner_ = nullptr;
    const CDisplayLibrary *display_ = nullptr;
};
