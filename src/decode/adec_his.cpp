/*
 * Decodes voice frames through the shared voice engine, with the engine's working state kept
 * inside the decoder object. Open turns codec type and parameter into an engine mode, picks the
 * state area for that mode and has the engine reset it. Decode depends on that reset having
 * succeeded: state_ links the two, and while it is null every frame is refused.
 */
#include "decode/adec_his.h"

#include "decode/voice_engine.h"
#include "voice/hi_voice.h"

namespace {

constexpr size_t kHeaderBytes = 4;

// G.726 rate by audio parameter: 2 -> 16, 4 -> 24, 5 -> 32 kbit/s, anything else 40.
int G726Offset(int parameter) {
    switch (parameter) {
        case 2:
            return 0;
        case 4:
            return 1;
        case 5:
            return 2;
        default:
            return 3;
    }
}

}  // namespace

CADECHis::CADECHis(int codecType, int parameter) {
    codecType_ = codecType;
    parameter_ = parameter;
}

int CADECHis::EngineModeFor(int codecType, int parameter) {
    switch (codecType) {
        case 0:
            return HI_VOICE_MODE_G726_40;
        case 1:
            return HI_VOICE_MODE_DVI4;
        case 2:
            return HI_VOICE_MODE_G726_16 + G726Offset(parameter);
        // The offset is added to the 16 kbit/s mode, so the engine's G.726 modes must be numbered
        // consecutively by rate: parameter 5 gives offset 2, the 32 kbit/s mode.
        case 3:
            return HI_VOICE_MODE_G726_16_LE + G726Offset(parameter);
        case 7:
            return HI_VOICE_MODE_G711U;
        case 8:
            return HI_VOICE_MODE_G711A;
        case 9:
            return HI_VOICE_MODE_IMA;
        default:
            return 0;
    }
}

int CADECHis::Open() {
    // Cleared first, so that a failed reopen leaves Decode refusing frames instead of running on
    // the old state.
    state_ = nullptr;
    mode_ = EngineModeFor(codecType_, parameter_);
    uint8_t *area = nullptr;
    switch (mode_) {
        case 0:
            return 0;
        case HI_VOICE_MODE_G711A:
        case HI_VOICE_MODE_G711U:
            area = state8_;
            break;
        case HI_VOICE_MODE_DVI4:
        case HI_VOICE_MODE_IMA:
            area = state16_;
            break;
        default:
            area = state128_;
            break;
    }
    if (CVoiceEngine::Instance().DecReset(area, mode_) != HI_VOICE_OK) return 0;
    state_ = area;
    return 1;
}

int CADECHis::Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) {
    if (sampleCount == nullptr) return 0;
    // The length test must come before input[2] is read. That byte counts 16-bit units: 42
    // announces 4 + 2 x 42 = 88 bytes.
    if (state_ == nullptr || input == nullptr || output == nullptr ||
        length < static_cast<int>(kHeaderBytes) ||
        static_cast<size_t>(length) != kHeaderBytes + 2u * input[2]) {
        // The engine reads as many bytes as the header announces, so a frame whose header
        // disagrees with the data it came with is refused.
        *sampleCount = 0;
        return 0;
    }
    return CVoiceEngine::Instance().DecodeFrame(state_, input, output, sampleCount) == HI_VOICE_OK
               ? 1
               : 0;
}
