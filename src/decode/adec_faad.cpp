#include "decode/adec_faad.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "common/debug_trace.h"

namespace {

// The default sample rate of headerless AAC, from the recording's audio parameter.
unsigned long RawSampleRate(int parameter)
{
    switch (parameter) {
    case 2: return 16000;
    case 4: return 24000;
    default: return 8000;
    }
}

// FAAD2's initialisation reads the first four bytes of a frame before it looks at the length.
constexpr int kMinimumInitBytes = 4;

}  // namespace

CADECFaad::CADECFaad(int parameter) { parameter_ = parameter; }

CADECFaad::~CADECFaad() { Close(); }

int CADECFaad::Open()
{
    if (handle_ == nullptr)
        handle_ = NeAACDecOpen();
    if (handle_ == nullptr)
        return 0;
    if (rawAac_) {
        NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_);
        if (config != nullptr) {
            config->defObjectType = MAIN;
            config->defSampleRate = RawSampleRate(parameter_);
            config->outputFormat = FAAD_FMT_16BIT;
            config->dontUpSampleImplicitSBR = 1;
            NeAACDecSetConfiguration(handle_, config);
        }
    }
    initialised_ = 0;
    return 1;
}

int CADECFaad::Close()
{
    if (handle_ == nullptr)
        return 0;
    NeAACDecClose(handle_);
    handle_ = nullptr;
    initialised_ = 0;
    return 1;
}

bool CADECFaad::Initialise(const uint8_t *input, int length)
{
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit(handle_, const_cast<unsigned char *>(input), static_cast<unsigned long>(length),
                     &rate, &channels) < 0)
        return false;
    sampleRate_ = static_cast<uint32_t>(rate);
    channels_ = channels;
    initialised_ = 1;
    return true;
}

int CADECFaad::Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount)
{
    if (sampleCount == nullptr)
        return 0;
    const size_t capacity = *sampleCount & ~1u;  // whole samples only
    *sampleCount = 0;
    if (handle_ == nullptr || input == nullptr || output == nullptr || length <= 0)
        return 0;
    if (!initialised_ && (length < kMinimumInitBytes || !Initialise(input, length)))
        return 0;

    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    void *pcm = NeAACDecDecode(handle_, &info, const_cast<unsigned char *>(input),
                               static_cast<unsigned long>(length));
    if (pcm == nullptr || info.error != 0) {
        DebugTrace("NeAACDecDecode() failed");
        return 0;
    }
    if (info.samples == 0)
        return 0;
    // FAAD2 reports the samples of all channels together; each is one 16-bit value.
    const size_t bytes = std::min<size_t>(info.samples * sizeof(int16_t), capacity);
    std::memcpy(output, pcm, bytes);
    *sampleCount = static_cast<uint16_t>(bytes / sizeof(int16_t));
    return 0;
}
