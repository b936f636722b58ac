// The voice engine's two entry points over spandsp (G.711, G.726, IMA ADPCM). The caller's
// state area holds a small tag (marker and mode) and, for G.726, spandsp's decoder state.
#include "hi_voice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "voice_mode.h"

extern "C" {
#include <spandsp/private/bitstream.h>
#include <spandsp/private/g726.h>
#include <spandsp/private/ima_adpcm.h>
}

namespace {

using trimel::voice::VoiceFamily;
using trimel::voice::VoiceMode;

constexpr uint32_t kStateMarker = 0x48495643u;  // tells a reset state area from a stale one

struct StateTag {
    uint32_t marker;
    int32_t mode;
};

struct G726State {
    StateTag tag;
    g726_state_t codec;
};

static_assert(sizeof(StateTag) <= HI_VOICE_STATE_BYTES_G711);
static_assert(sizeof(StateTag) <= HI_VOICE_STATE_BYTES_ADPCM);
static_assert(sizeof(G726State) <= HI_VOICE_STATE_BYTES_G726);
static_assert(alignof(G726State) <= 8, "state areas are 8-byte aligned");

// Index of the last entry of the IMA step-size table.
constexpr uint8_t kMaxStepIndex = 88;

int DecodeAdpcm(int variant, const uint8_t *payload, size_t bytes, int16_t *pcm) {
    // Every ADPCM frame starts with its own predictor and step index, so a fresh spandsp
    // state that treats the call as one chunk decodes it completely. spandsp indexes its
    // step table with the header's index before it clamps it: a frame naming a step past
    // the table is refused here.
    if (bytes < trimel::voice::kAdpcmHeaderBytes || payload[2] > kMaxStepIndex) return -1;
    ima_adpcm_state_t codec;
    if (ima_adpcm_init(&codec, variant, 0) == nullptr) return -1;
    return ima_adpcm_decode(&codec, pcm, payload, static_cast<int>(bytes));
}

int DecodePayload(void *state, const VoiceMode &mode, const uint8_t *payload, size_t bytes,
                  int16_t *pcm) {
    switch (mode.family) {
        case VoiceFamily::kG711A:
            for (size_t i = 0; i < bytes; ++i) pcm[i] = alaw_to_linear(payload[i]);
            return static_cast<int>(bytes);
        case VoiceFamily::kG711U:
            for (size_t i = 0; i < bytes; ++i) pcm[i] = ulaw_to_linear(payload[i]);
            return static_cast<int>(bytes);
        case VoiceFamily::kDvi4:
            return DecodeAdpcm(IMA_ADPCM_DVI4, payload, bytes, pcm);
        case VoiceFamily::kIma:
            return DecodeAdpcm(IMA_ADPCM_IMA4, payload, bytes, pcm);
        case VoiceFamily::kG726:
            return g726_decode(&static_cast<G726State *>(state)->codec, pcm, payload,
                               static_cast<int>(bytes));
    }
    return -1;
}

}  // namespace

extern "C" HI_VOICE_EXPORT int HI_VOICE_DecReset(void *state, int mode) {
    VoiceMode info{};
    if (state == nullptr || !trimel::voice::LookupVoiceMode(mode, info))
        return HI_VOICE_ERR_ARGUMENT;
    auto *tag = static_cast<StateTag *>(state);
    if (info.family == VoiceFamily::kG726) {
        auto *g726 = static_cast<G726State *>(state);
        std::memset(&g726->codec, 0, sizeof(g726->codec));
        if (g726_init(&g726->codec, info.bitRate, G726_ENCODING_LINEAR, info.packing) == nullptr)
            return HI_VOICE_ERR_ARGUMENT;
    }
    tag->marker = kStateMarker;
    tag->mode = mode;
    return HI_VOICE_OK;
}

extern "C" HI_VOICE_EXPORT int HI_VOICE_DecodeFrame(void *state, const uint8_t *frame, int16_t *pcm,
                                                    uint16_t *count) {
    if (count == nullptr) return HI_VOICE_ERR_ARGUMENT;
    const size_t capacity = *count / 2;
    *count = 0;
    if (state == nullptr || frame == nullptr || pcm == nullptr) return HI_VOICE_ERR_ARGUMENT;

    const auto *tag = static_cast<const StateTag *>(state);
    VoiceMode info{};
    if (tag->marker != kStateMarker || !trimel::voice::LookupVoiceMode(tag->mode, info))
        return HI_VOICE_ERR_STATE;

    size_t payloadBytes = 0;
    if (!trimel::voice::ReadFrameHeader(frame, payloadBytes)) return HI_VOICE_ERR_FRAME;
    const size_t expected = trimel::voice::SamplesForPayload(info, payloadBytes);
    if (expected == 0) return HI_VOICE_ERR_FRAME;

    // Decode the whole frame so that the decoder state follows the stream, then hand over
    // what fits.
    int16_t decoded[HI_VOICE_MAX_FRAME_SAMPLES + 1];
    const int produced =
        DecodePayload(state, info, frame + trimel::voice::kFrameHeaderBytes, payloadBytes, decoded);
    if (produced < 0) return HI_VOICE_ERR_FRAME;
    const size_t samples = std::min(static_cast<size_t>(produced), capacity);
    std::memcpy(pcm, decoded, samples * sizeof(int16_t));
    *count = static_cast<uint16_t>(samples);
    return HI_VOICE_OK;
}
