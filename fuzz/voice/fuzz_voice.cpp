// The voice engine on arbitrary frames: byte 0 picks the mode, byte 1 the output capacity,
// the rest is the frame (the caller's length check is mimicked: the engine reads exactly
// 4 + 2n bytes, so only frames at least that long are handed over).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hi_voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int kModes[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39};
    if (size < 6) return 0;
    const int mode = kModes[data[0] % (sizeof(kModes) / sizeof(kModes[0]))];
    uint16_t capacity = static_cast<uint16_t>(data[1] * 16);
    const uint8_t *frame = data + 2;
    const size_t length = size - 2;
    if (length < 4 + 2u * frame[2]) return 0;
    alignas(8) uint8_t state[HI_VOICE_STATE_BYTES_G726];
    if (HI_VOICE_DecReset(state, mode) != HI_VOICE_OK) __builtin_trap();
    std::vector<int16_t> pcm(capacity / 2 + 1);
    // Twice, so that G.726 runs on from the state the first frame left.
    for (int round = 0; round < 2; ++round) {
        uint16_t count = capacity;
        const int result = HI_VOICE_DecodeFrame(state, frame, pcm.data(), &count);
        if (count > capacity / 2 || (result != HI_VOICE_OK && count != 0)) __builtin_trap();
    }
    return 0;
}
