// The two ways of choosing an audio decoder: from a recording's audio type and parameter,
// and from the audio type and the first audio frame. Both open what they make.
// Pure functions: any thread may call.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/adec.h"

// Audio type 4: AAC; 5, 6: G.711; -2: none; any other: the voice engine with the type as
// codec type. Returns the opened decoder, or null.
std::unique_ptr<CADEC> MakeAudioDecoder(int audioType, int parameter, bool rawAac);

// Chooses by the audio type and the length a voice-engine header in the first frame
// announces (4 + 2 x its third byte). Returns the opened decoder, or null.
std::unique_ptr<CADEC> MakeAudioDecoderForFrame(int audioType, const uint8_t *frame, int length,
                                                bool rawAac);
