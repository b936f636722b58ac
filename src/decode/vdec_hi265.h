// CVDECHi265: H.265 decoding through the H.265 decoder kit (libtrimel_hevc.so, loaded from
// the kit folder). Every frame past the key-frame wait counts as decoded. One thread at a
// time.
#pragma once

#include <array>
#include <cstddef>

#include "decode/vdec.h"

class CVDECHi265 : public CVDEC {
  public:
    CVDECHi265();
    ~CVDECHi265() override;

    // Creates the kit decoder when not created yet; returns the created flag.
    int Open(int unused) override;
    // 0 for a frame dropped by the key-frame wait, 1 for every other frame.
    int Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow, uint32_t timeHigh,
               int drawFlag) override;
    // Deletes the kit decoder; 1.
    int Close() override;
    // Ends the kit decoder's stream, dropping the pictures it still holds.
    void Flush() override;
    // The kit hands out the last picture it holds when told the stream ended: that one, with
    // its own timestamp (at most one; the kit keeps no more), then it waits for a key frame.
    int Drain(int drawFlag, int maxPictures) override;

    static constexpr const char *kKitName = "libtrimel_hevc.so";

  private:
    // The kit hands a picture back with the millisecond timestamp of the frame that held it;
    // the frame's own microsecond timestamp is found among the frames still in flight.
    void RememberFrameTime(uint64_t timestamp);
    uint64_t FrameTimeOf(uint64_t milliseconds) const;

    // More than the pictures a kit decoder may hold back.
    static constexpr size_t kFramesInFlight = 32;

    void *handle_ = nullptr;  // the kit's decoder
    int32_t created_ = 0;
    std::array<uint64_t, kFramesInFlight> frameTimes_{};  // a ring, newest at nextTime_ - 1
    size_t nextTime_ = 0;
    size_t timesKept_ = 0;
};
