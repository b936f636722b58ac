// Chooses the video decoder for a recording's video type: the H.265 kit for the kit type,
// libavcodec's H.264 (or H.265) decoder for every other. Pure function: any thread may call.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/vdec.h"

// The opened decoder for the video type (FOLIX_VCODEC_*), never null.
std::unique_ptr<CVDEC> MakeVideoDecoder(int32_t videoType);
