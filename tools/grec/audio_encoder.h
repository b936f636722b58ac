// Turns 16-bit mono PCM into the audio frames of a .grec file: G.711 A-law or µ-law, AAC in
// ADTS frames, 16-bit PCM, or voice-engine frames (G.726 32 kbit/s, IMA/DVI4 ADPCM), each frame
// 20 ms (AAC: 1024 samples) and stamped with the time of its first sample. One thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grec_format.h"

struct AVCodecContext;
class CVoiceEncoder;

class CAudioEncoder {
  public:
    struct Frame {
        int64_t timeUs = 0;
        std::vector<uint8_t> data;
    };

    CAudioEncoder();
    ~CAudioEncoder();
    CAudioEncoder(const CAudioEncoder &) = delete;
    CAudioEncoder &operator=(const CAudioEncoder &) = delete;

    // Name as on the command line: alaw, ulaw, aac, pcm, g726-32, adpcm.
    static bool CodecFromName(const std::string &name, grec::AudioCodec &codec);
    // The sample rate each codec is recorded at.
    static int SampleRateOf(grec::AudioCodec codec);

    bool Open(grec::AudioCodec codec);
    int SampleRate() const { return rate_; }
    // Adds samples; `timeUs` is the time of the first one when nothing is pending yet.
    void Push(const int16_t *samples, size_t count, int64_t timeUs);
    // Encodes what is left (the last frame padded with silence).
    void Finish();
    bool Pop(Frame &frame);
    const std::string &Error() const { return error_; }

  private:
    void EncodeBlock(const int16_t *samples, int64_t timeUs);
    void EncodeWithCodec(const int16_t *samples, int64_t timeUs);
    void DrainCodec();
    std::vector<uint8_t> AdtsHeader(size_t payload) const;

    grec::AudioCodec codec_ = grec::AudioCodec::None;
    int rate_ = 8000;
    size_t block_ = 160;  // samples per frame
    AVCodecContext *av_ = nullptr;
    std::unique_ptr<CVoiceEncoder> voice_;
    std::vector<int16_t> pending_;
    int64_t pendingUs_ = 0;
    int64_t codecFrames_ = 0;  // AAC packets handed out, for their times
    int64_t codecStartUs_ = INT64_MIN;
    std::deque<Frame> frames_;
    std::string error_;
};
