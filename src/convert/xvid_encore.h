// CXvidEncore: one Xvid (MPEG-4 part 2) encoder instance with fixed settings: constant
// quantizer 3, no B-frames, 25 frames per second and a key frame at least every 250 pictures
// unless told otherwise. InitXvid prepares the Xvid library once per process (at library load). An
// encoder is used by one thread at a time (its conversion's worker, or the host's thread at open
// and close).
#pragma once

#include <cstdint>

#include "common/status.h"

// Initialises the Xvid library for this process; call once before any encoder is made.
void InitXvid();

class CXvidEncore {
  public:
    static constexpr int32_t kDefaultKeyInterval = 250;
    CXvidEncore() = default;
    // Does not destroy the instance: its owner calls DestroyEncoder.
    virtual ~CXvidEncore() = default;
    CXvidEncore(const CXvidEncore &) = delete;
    CXvidEncore &operator=(const CXvidEncore &) = delete;

    // kOk when it asked Xvid for an instance of width x height (HasInstance tells whether one
    // was made); kBusy when an instance exists already, which is kept. rateNum / rateDen is the
    // pictures per second the stream declares (25 unless given: the conversion gives the
    // recordings' own exact rate, 30000 / 1001 for 29.97, so that the stream and the AVI
    // header agree).
    // maxKeyInterval: at most that many pictures from one key frame to the next (at least 1).
    trimel::Status CreateEncoder(int32_t width, int32_t height, uint32_t rateNum = 25,
                                 uint32_t rateDen = 1,
                                 int32_t maxKeyInterval = kDefaultKeyInterval);
    // Encodes one I420 picture (Y, then U and V at half size, rows of `stride` bytes for Y and
    // stride / 2 for U and V) into output, which must hold 2 x width x height bytes. kNotOpen
    // without an instance (out values untouched); else *keyFrame = nonzero for a key frame,
    // *length = the bytes written or Xvid's negative error code, and kOk, or kFailed for an
    // error code.
    trimel::Status EncodeFrame(const uint8_t *picture, int32_t stride, uint8_t *output,
                               int32_t *keyFrame, int32_t *length);
    // kNotOpen without an instance; else destroys it: kOk, or kFailed when Xvid reported a
    // failure (the instance is gone either way).
    trimel::Status DestroyEncoder();

    bool HasInstance() const { return handle_ != nullptr; }

  private:
    void *handle_ = nullptr;
};
