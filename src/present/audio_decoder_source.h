// CAudioDecoderSource: what a sound output asks for an audio decoder when it has none: the
// channel player, which makes one from the first audio frame and gives it to the sound output
// (CWave::SetDecoder). Called on the display library's audio thread.
#pragma once

#include <cstdint>

class CAudioDecoderSource {
  public:
    virtual ~CAudioDecoderSource() = default;
    // Makes the channel's audio decoder for this audio frame (length bytes) and, when one is
    // made, hands it to the sound output.
    virtual void CreateAudioDecoder(const uint8_t *frame, int length) = 0;
};
