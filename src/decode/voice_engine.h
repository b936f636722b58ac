// CVoiceEngine: the voice engine library (libtrimel_voice.so), loaded once per process at
// first use from the kit folder (CKitLibrary); without it voice frames just do not decode.
// Any thread may call; the engine functions themselves work on the caller's state area.
#pragma once

#include <cstdint>

#include "decode/kit_library.h"

class CVoiceEngine {
  public:
    static constexpr const char *kLibraryName = "libtrimel_voice.so";

    // The process-wide engine, loaded on the first call.
    static CVoiceEngine &Instance();

    bool IsLoaded() const;
    // HI_VOICE_DecReset / HI_VOICE_DecodeFrame; an argument error when the engine is missing.
    int DecReset(void *state, int mode) const;
    int DecodeFrame(void *state, const uint8_t *frame, int16_t *pcm, uint16_t *count) const;

    CVoiceEngine(const CVoiceEngine &) = delete;
    CVoiceEngine &operator=(const CVoiceEngine &) = delete;

  private:
    CVoiceEngine();

    CKitLibrary library_;
    int (*decReset_)(void *, int) = nullptr;
    int (*decodeFrame_)(void *, const uint8_t *, int16_t *, uint16_t *) = nullptr;
};
