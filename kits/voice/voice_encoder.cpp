/*
 * Encodes blocks of linear PCM into framed voice payloads, with the codec chosen once at
 * construction from an engine mode. EncodeFrame first asks FrameBytes for the exact frame length,
 * then encodes behind the space left for the header, and writes the header only when the codec
 * produced just that many bytes. The ADPCM and G.726 states live in the codec object and run on
 * from call to call, so frames must be encoded in stream order.
 */
#include "voice_encoder.h"

#include "voice_mode.h"

extern "C" {
#include <spandsp/private/bitstream.h>
#include <spandsp/private/g726.h>
#include <spandsp/private/ima_adpcm.h>
}

using trimel::voice::VoiceFamily;
using trimel::voice::VoiceMode;

struct CVoiceEncoder::Codec {
    VoiceMode info{};
    g726_state_t g726{};
    ima_adpcm_state_t ima{};
};

CVoiceEncoder::CVoiceEncoder(int engineMode) : mode_(engineMode) {
    auto codec = std::make_unique<Codec>();
    // The codec is kept only for a known mode; a null codec_ is what marks the encoder invalid in
    // the other methods.
    if (trimel::voice::LookupVoiceMode(engineMode, codec->info)) codec_ = std::move(codec);
    Reset();
}

CVoiceEncoder::~CVoiceEncoder() = default;

bool CVoiceEncoder::IsValid() const { return codec_ != nullptr; }

void CVoiceEncoder::Reset() {
    if (!codec_) return;
    const VoiceMode &info = codec_->info;
    if (info.family == VoiceFamily::kG726)
        g726_init(&codec_->g726, info.bitRate, G726_ENCODING_LINEAR, info.packing);
    else if (info.family == VoiceFamily::kDvi4)
        ima_adpcm_init(&codec_->ima, IMA_ADPCM_DVI4, 0);
    else if (info.family == VoiceFamily::kIma)
        ima_adpcm_init(&codec_->ima, IMA_ADPCM_IMA4, 0);
}

size_t CVoiceEncoder::FrameBytes(size_t samples) const {
    if (!codec_) return 0;
    const size_t payload = trimel::voice::PayloadForSamples(codec_->info, samples);
    // A refused count must give 0, not the bare header length. 160 A-law samples give 4 + 160 =
    // 164 bytes.
    return payload == 0 ? 0 : trimel::voice::kFrameHeaderBytes + payload;
}

size_t CVoiceEncoder::EncodeFrame(const int16_t *pcm, size_t samples, uint8_t *out,
                                  size_t capacity) {
    const size_t frameBytes = FrameBytes(samples);
    // FrameBytes gives 0 without a codec, so this test also guards the codec_ accesses below.
    if (frameBytes == 0 || pcm == nullptr || out == nullptr || capacity < frameBytes) return 0;
    const size_t payloadBytes = frameBytes - trimel::voice::kFrameHeaderBytes;
    uint8_t *payload = out + trimel::voice::kFrameHeaderBytes;
    const int count = static_cast<int>(samples);
    int written = 0;
    switch (codec_->info.family) {
        case VoiceFamily::kG711A:
            for (size_t i = 0; i < samples; ++i) payload[i] = linear_to_alaw(pcm[i]);
            written = count;
            break;
        case VoiceFamily::kG711U:
            for (size_t i = 0; i < samples; ++i) payload[i] = linear_to_ulaw(pcm[i]);
            written = count;
            break;
        case VoiceFamily::kDvi4:
        case VoiceFamily::kIma:
            // The count returned here must include the ADPCM header inside the payload: 160 DVI4
            // samples make 4 + 80 = 84 bytes.
            written = ima_adpcm_encode(&codec_->ima, payload, pcm, count);
            break;
        case VoiceFamily::kG726:
            written = g726_encode(&codec_->g726, payload, pcm, count);
            break;
    }
    // On a mismatch the frame header stays unwritten, but payload bytes may have changed and the
    // codec state may have moved on.
    if (written != static_cast<int>(payloadBytes)) return 0;
    trimel::voice::WriteFrameHeader(out, payloadBytes);
    return frameBytes;
}
