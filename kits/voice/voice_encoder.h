// CVoiceEncoder: turns 16-bit PCM (8 kHz mono) into voice-engine frames, exactly the frames
// the voice engine (hi_voice.h) decodes: 4-byte header 00 01 n 00, then the payload.
// For recording writers and tests. One encoder per stream; one thread at a time.
//
// Supported engine modes and the sample counts a frame may hold (payloads are whole 16-bit
// words of at most 510 bytes):
//   1, 2      G.711 A-law / mu-law        even counts up to 510
//   3         IMA/DVI4 ADPCM              multiples of 4 up to 1012
//   35        IMA ADPCM (first sample in the header)  4k + 1 up to 1013
//   4-7       G.726 16/24/32/40 kbit/s, first code word in the high bits
//   36-39     G.726 16/24/32/40 kbit/s, first code word in the low bits
//             (16: multiples of 8 up to 2040; 24: of 16 up to 1360; 32: of 4 up to 1020;
//              40: of 16 up to 816)
// G.726 and ADPCM encoders carry their state from one frame to the next, like the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CVoiceEncoder {
  public:
    // An encoder for the engine mode; IsValid() is false for a mode it cannot encode.
    explicit CVoiceEncoder(int engineMode);
    ~CVoiceEncoder();
    CVoiceEncoder(const CVoiceEncoder &) = delete;
    CVoiceEncoder &operator=(const CVoiceEncoder &) = delete;

    bool IsValid() const;
    int Mode() const { return mode_; }

    // Bytes of a whole frame (header included) holding samples; 0 when the mode cannot put
    // that many samples into one frame.
    size_t FrameBytes(size_t samples) const;

    // Encodes samples into one frame at out (capacity bytes). Returns the frame's length, or
    // 0 when the sample count is not allowed for the mode or the frame does not fit.
    size_t EncodeFrame(const int16_t *pcm, size_t samples, uint8_t *out, size_t capacity);

    // Starts the stream afresh (G.726 and ADPCM predictor state back to the beginning).
    void Reset();

  private:
    struct Codec;
    int mode_;
    std::unique_ptr<Codec> codec_;
};
