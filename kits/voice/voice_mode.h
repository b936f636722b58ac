// VoiceMode: what an engine mode means (codec family, bits per code word, code-word packing)
// and the frame sizes it allows; shared by the voice engine and the voice encoder.
// Plain data and pure functions: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/bitstream.h>
#include <spandsp/g711.h>
#include <spandsp/g726.h>
#include <spandsp/ima_adpcm.h>
}

namespace trimel::voice {

enum class VoiceFamily { kG711A, kG711U, kDvi4, kIma, kG726 };

struct VoiceMode {
    VoiceFamily family;
    int bitsPerSample;  // code-word width in bits (8 for G.711, 4 for ADPCM)
    int bitRate;        // G.726 only
    int packing;        // G.726 only: G726_PACKING_LEFT or G726_PACKING_RIGHT
};

constexpr size_t kFrameHeaderBytes = 4;
constexpr size_t kAdpcmHeaderBytes = 4;

// The mode's description; false for a mode the engine does not know.
bool LookupVoiceMode(int mode, VoiceMode &out);

// Samples one payload of payloadBytes decodes to; 0 when such a payload is invalid for the
// mode (odd length, too short for the ADPCM header, longer than a frame can say).
size_t SamplesForPayload(const VoiceMode &mode, size_t payloadBytes);

// Payload bytes for a frame of samples; 0 when that many samples cannot make a whole frame.
size_t PayloadForSamples(const VoiceMode &mode, size_t samples);

// Writes the 4-byte frame header for a payload of payloadBytes (even, at most 510).
void WriteFrameHeader(uint8_t *frame, size_t payloadBytes);

// Payload length the header announces; false when the header is not a voice-frame header.
bool ReadFrameHeader(const uint8_t *frame, size_t &payloadBytes);

}  // namespace trimel::voice
