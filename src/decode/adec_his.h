// CADECHis: decodes the recorders' voice frames (G.711, G.726, IMA/DVI4 ADPCM) through the
// voice engine (CVoiceEngine). The engine keeps its state in one of three areas of this
// object, chosen at Open from the codec type and parameter. One thread at a time.
#pragma once

#include "decode/adec.h"

class CADECHis : public CADEC {
  public:
    CADECHis(int codecType, int parameter);

    // Picks the engine mode and resets the engine; 1 when the engine accepted the mode.
    int Open() override;
    // Decodes one voice frame (4-byte header + payload); 1 on success, 0 on failure or when
    // no state is in use. A frame whose header disagrees with its length is refused.
    int Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) override;
    int BlockSize() override { return 88; }

    // The engine mode Open chose (0 when the codec type has none).
    int EngineMode() const { return mode_; }

    // Engine mode for a codec type and parameter; 0 when there is none.
    static int EngineModeFor(int codecType, int parameter);

  private:
    alignas(8) uint8_t state8_[8] = {};
    alignas(8) uint8_t state128_[128] = {};
    alignas(8) uint8_t state16_[16] = {};
    uint8_t *state_ = nullptr;  // the area in use, once the engine accepted the mode
    int mode_ = 0;
};
