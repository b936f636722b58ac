// CADECG711: G.711 mu-law (codec type 5) and A-law (codec type 6) expansion with the
// library's own tables. One thread at a time.
#pragma once

#include <array>

#include "decode/adec.h"

class CADECG711 : public CADEC {
  public:
    static constexpr int kMuLaw = 5;
    static constexpr int kALaw = 6;

    explicit CADECG711(int codecType);

    // Nothing to open: 0.
    int Open() override { return 0; }
    // One sample per input byte, as many as the capacity holds; returns the sample count.
    int Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) override;
    int BlockSize() override { return 88; }

    // The expansion tables (index = code byte).
    static const std::array<int16_t, 256> &MuLawTable();
    static const std::array<int16_t, 256> &ALawTable();
};
