// CADECFaad: AAC decoding with FAAD2, ADTS streams or (raw-AAC flag) headerless frames.
// FAAD2 is initialised from the first frame that it accepts. One thread at a time.
#pragma once

#include "decode/adec.h"

class CADECFaad : public CADEC {
  public:
    explicit CADECFaad(int parameter);
    ~CADECFaad() override;

    // Opens FAAD2 (raw-AAC configuration when the flag is set); 1, or 0 without a handle.
    int Open() override;
    // 1 when a handle was closed, 0 when there was none.
    int Close() override;
    // Decodes one AAC frame, copying at most the capacity; always returns 0.
    int Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) override;
    int BlockSize() override { return 8192; }

    // What FAAD2's initialisation reported (0 before).
    uint32_t SampleRate() const { return sampleRate_; }
    uint8_t Channels() const { return channels_; }

  private:
    bool Initialise(const uint8_t *input, int length);

    void *handle_ = nullptr;  // NeAACDecHandle
    int32_t initialised_ = 0;
    uint32_t sampleRate_ = 0;
    uint8_t channels_ = 0;
    // Channels of the stream itself (ADTS header or first channel element); 0 until known.
    uint8_t streamChannels_ = 0;
};
