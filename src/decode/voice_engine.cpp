#include "decode/voice_engine.h"

#include "voice/hi_voice.h"

CVoiceEngine &CVoiceEngine::Instance() {
    static CVoiceEngine engine;
    return engine;
}

CVoiceEngine::CVoiceEngine() : library_(kLibraryName) {
    decReset_ = library_.Function<HI_VOICE_DecReset_fn>("HI_VOICE_DecReset");
    decodeFrame_ = library_.Function<HI_VOICE_DecodeFrame_fn>("HI_VOICE_DecodeFrame");
}

bool CVoiceEngine::IsLoaded() const { return decReset_ != nullptr && decodeFrame_ != nullptr; }

int CVoiceEngine::DecReset(void *state, int mode) const {
    return IsLoaded() ? decReset_(state, mode) : HI_VOICE_ERR_ARGUMENT;
}

int CVoiceEngine::DecodeFrame(void *state, const uint8_t *frame, int16_t *pcm,
                              uint16_t *count) const {
    if (!IsLoaded()) {
        if (count != nullptr) *count = 0;
        return HI_VOICE_ERR_ARGUMENT;
    }
    return decodeFrame_(state, frame, pcm, count);
}
