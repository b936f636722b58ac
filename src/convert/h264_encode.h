// CH264Encode: one libx264 encoder (through libavcodec) for the composed I420 pictures of a
// conversion into MP4: constant quality (CRF), a speed preset, no B-frames and no look-ahead
// (each picture comes out as it goes in, as with Xvid), a key frame at least every given
// number of pictures, and a fixed number of slice threads, so that the same pictures give the
// same bytes on any machine. Used by one thread at a time (the conversion's worker or its
// encode thread, or the host's thread at open and close).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CH264Encode {
  public:
    struct Settings {
        int32_t quality = 23;             // CRF, 0 (lossless) to 51
        std::string preset = "veryfast";  // libx264's speed presets, ultrafast to placebo
        int32_t threads = 4;              // slice threads
    };

    CH264Encode() = default;
    ~CH264Encode();
    CH264Encode(const CH264Encode &) = delete;
    CH264Encode &operator=(const CH264Encode &) = delete;

    // 0, or nonzero with Failure() saying why (no libx264, a preset it does not know, ...).
    int Create(int32_t width, int32_t height, uint32_t rateNum, uint32_t rateDen,
               int32_t maxKeyInterval, const Settings &settings);
    // Encodes one picture (Y, then U and V at half size; rows of stride and stride / 2 bytes)
    // into output (capacity bytes). 0 with *length and *keyFrame set, or nonzero.
    int Encode(const uint8_t *picture, int32_t stride, uint8_t *output, size_t capacity,
               int32_t *keyFrame, int32_t *length);
    void Destroy();
    bool HasInstance() const { return context_ != nullptr; }
    // The stream's parameter sets as the MP4 sample entry holds them (avcC).
    const std::vector<uint8_t> &Extradata() const { return extradata_; }
    const std::string &Failure() const { return failure_; }

  private:
    int Fail(const std::string &what, int error);

    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int64_t pts_ = 0;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> extradata_;
    std::string failure_;
};
