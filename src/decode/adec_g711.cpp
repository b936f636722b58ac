#include "decode/adec_g711.h"

#include <algorithm>

namespace {

// ITU-T G.711 A-law expansion, scaled to 16 bits: even bits inverted, then sign, 3-bit
// segment and 4-bit step; the reconstruction point lies in the middle of the step.
constexpr int16_t ExpandALaw(uint8_t code) {
    const int value = code ^ 0x55;
    const int segment = (value & 0x70) >> 4;
    int magnitude = (value & 0x0F) << 4;
    magnitude += segment == 0 ? 8 : 0x108;
    if (segment > 1) magnitude <<= segment - 1;
    return static_cast<int16_t>((value & 0x80) ? magnitude : -magnitude);
}

// ITU-T G.711 mu-law expansion, scaled to 16 bits; the two zero codes 0x7F and 0xFF give
// -2 and +2, as the recorders' own decoder does.
constexpr int16_t ExpandMuLaw(uint8_t code) {
    if (code == 0x7F) return -2;
    if (code == 0xFF) return 2;
    const int value = ~code & 0xFF;
    int magnitude = ((value & 0x0F) << 3) + 0x84;
    magnitude <<= (value & 0x70) >> 4;
    return static_cast<int16_t>((value & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeTable() {
    std::array<int16_t, 256> table{};
    for (int code = 0; code < 256; ++code)
        table[static_cast<size_t>(code)] = Expand(static_cast<uint8_t>(code));
    return table;
}

constexpr std::array<int16_t, 256> kALawTable = MakeTable<ExpandALaw>();
constexpr std::array<int16_t, 256> kMuLawTable = MakeTable<ExpandMuLaw>();

static_assert(kALawTable[0xD5] == 8 && kALawTable[0x55] == -8);
static_assert(kMuLawTable[0xFF] == 2 && kMuLawTable[0x7F] == -2 && kMuLawTable[0x80] == 32124);

}  // namespace

CADECG711::CADECG711(int codecType) { codecType_ = codecType; }

const std::array<int16_t, 256> &CADECG711::MuLawTable() { return kMuLawTable; }
const std::array<int16_t, 256> &CADECG711::ALawTable() { return kALawTable; }

int CADECG711::Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) {
    if (sampleCount == nullptr) return 0;
    // The caller's capacity bounds the output: a frame longer than half the buffer must not
    // run past it.
    const int capacity = *sampleCount / 2;
    *sampleCount = 0;
    if (input == nullptr || output == nullptr || length <= 0) return 0;
    const auto &table = codecType_ == kALaw ? kALawTable : kMuLawTable;
    const int count = std::min(length, capacity);
    for (int i = 0; i < count; ++i) output[i] = table[input[i]];
    *sampleCount = static_cast<uint16_t>(count);
    return count;
}
