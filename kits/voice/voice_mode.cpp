/*
 * Translates engine mode numbers into codec descriptions and converts between sample counts and
 * payload sizes. LookupVoiceMode fills the description from which both size functions work, and a
 * result of 0 from them stands for a refused size. Payloads must be even because the frame header
 * counts them in 16-bit words, in a single byte.
 */
#include "voice_mode.h"

#include "hi_voice.h"

namespace trimel::voice {

bool LookupVoiceMode(int mode, VoiceMode &out) {
    switch (mode) {
        case HI_VOICE_MODE_G711A:
            out = {VoiceFamily::kG711A, 8, 0, 0};
            return true;
        case HI_VOICE_MODE_G711U:
            out = {VoiceFamily::kG711U, 8, 0, 0};
            return true;
        case HI_VOICE_MODE_DVI4:
            out = {VoiceFamily::kDvi4, 4, 0, 0};
            return true;
        case HI_VOICE_MODE_IMA:
            out = {VoiceFamily::kIma, 4, 0, 0};
            return true;
        default:
            break;
    }
    const bool msbFirst = mode >= HI_VOICE_MODE_G726_16 && mode <= HI_VOICE_MODE_G726_40;
    const bool lsbFirst = mode >= HI_VOICE_MODE_G726_16_LE && mode <= HI_VOICE_MODE_G726_40_LE;
    // For an unknown mode out is left as it was.
    if (!msbFirst && !lsbFirst) return false;
    // This relies on each G.726 run of mode constants being consecutive and in order of bit rate.
    // Step 2, for example, gives 4 bits per sample and 16000 + 16000 = 32000 bit/s.
    const int step = mode - (msbFirst ? HI_VOICE_MODE_G726_16 : HI_VOICE_MODE_G726_16_LE);
    out = {VoiceFamily::kG726, 2 + step, 16000 + 8000 * step,
           msbFirst ? G726_PACKING_LEFT : G726_PACKING_RIGHT};
    return true;
}

size_t SamplesForPayload(const VoiceMode &mode, size_t payloadBytes) {
    if (payloadBytes % 2 != 0 || payloadBytes > HI_VOICE_MAX_PAYLOAD_BYTES) return 0;
    switch (mode.family) {
        case VoiceFamily::kG711A:
        case VoiceFamily::kG711U:
            return payloadBytes;
        case VoiceFamily::kDvi4:
            return payloadBytes < kAdpcmHeaderBytes ? 0 : (payloadBytes - kAdpcmHeaderBytes) * 2;
        case VoiceFamily::kIma:  // the header carries the first sample itself
            return payloadBytes < kAdpcmHeaderBytes ? 0
                                                    : 1 + (payloadBytes - kAdpcmHeaderBytes) * 2;
        case VoiceFamily::kG726:
            // The division rounds down: 10 bytes of 3-bit codes give 80 / 3 = 26 samples, and the
            // 2 bits left over are ignored.
            return payloadBytes * 8 / static_cast<size_t>(mode.bitsPerSample);
    }
    return 0;
}

size_t PayloadForSamples(const VoiceMode &mode, size_t samples) {
    size_t bytes = 0;
    switch (mode.family) {
        case VoiceFamily::kG711A:
        case VoiceFamily::kG711U:
            bytes = samples;
            break;
        case VoiceFamily::kDvi4:
            // Two codes share a byte, so an odd count cannot fill the last one. The even-payload
            // test below narrows this to multiples of 4: 160 samples give 84 bytes, while 162 give
            // 85 and are refused.
            if (samples % 2 != 0) return 0;
            bytes = kAdpcmHeaderBytes + samples / 2;
            break;
        case VoiceFamily::kIma:
            // Zero is tested first because samples - 1 would wrap around. The first sample sits in
            // the ADPCM header, so 161 samples need 4 + 80 = 84 bytes.
            if (samples == 0 || (samples - 1) % 2 != 0) return 0;
            bytes = kAdpcmHeaderBytes + (samples - 1) / 2;
            break;
        case VoiceFamily::kG726:
            // Whole bytes are not yet enough: 8 samples of 3 bits fill 3 bytes and fail the even
            // test below, while 16 samples fill 6 and pass.
            if (samples * static_cast<size_t>(mode.bitsPerSample) % 8 != 0) return 0;
            bytes = samples * static_cast<size_t>(mode.bitsPerSample) / 8;
            break;
    }
    if (bytes == 0 || bytes % 2 != 0 || bytes > HI_VOICE_MAX_PAYLOAD_BYTES) return 0;
    return bytes;
}

void WriteFrameHeader(uint8_t *frame, size_t payloadBytes) {
    frame[0] = 0x00;
    frame[1] = 0x01;
    // The length is stored in words, so 84 bytes become 42 and the largest value, 255, stands for
    // 510 bytes.
    frame[2] = static_cast<uint8_t>(payloadBytes / 2);
    frame[3] = 0x00;
}

bool ReadFrameHeader(const uint8_t *frame, size_t &payloadBytes) {
    // The caller must provide four readable bytes; payloadBytes is not changed when the header is
    // rejected.
    if (frame[0] != 0x00 || frame[1] != 0x01 || frame[3] != 0x00) return false;
    payloadBytes = static_cast<size_t>(frame[2]) * 2;
    return true;
}

}  // namespace trimel::voice
