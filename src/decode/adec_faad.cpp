#include "decode/adec_faad.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "common/debug_trace.h"

namespace {

// The default sample rate of headerless AAC, from the recording's audio parameter.
unsigned long RawSampleRate(int parameter) {
    switch (parameter) {
        case 2:
            return 16000;
        case 4:
            return 24000;
        default:
            return 8000;
    }
}

constexpr int kSingleChannelElement = 0;

// The syntax element a frame starts with (its first three bits after any ADTS header).
int FirstElement(const uint8_t *input, int length) {
    int offset = 0;
    if (length >= 7 && input[0] == 0xFF && (input[1] & 0xF6) == 0xF0)
        offset = (input[1] & 1) ? 7 : 9;  // protection_absent: 7-byte header, else 9 with CRC
    return offset < length ? input[offset] >> 5 : -1;
}

// Copies at most capacity samples; with fold, only every other sample (the left channel).
size_t CopySamples(const int16_t *from, size_t count, bool fold, int16_t *to, size_t capacity) {
    if (!fold) {
        count = std::min(count, capacity);
        std::memcpy(to, from, count * sizeof(int16_t));
        return count;
    }
    count = std::min(count / 2, capacity);
    for (size_t i = 0; i < count; ++i) to[i] = from[2 * i];
    return count;
}

// FAAD2's initialisation reads the first four bytes of a frame before it looks at the length.
constexpr int kMinimumInitBytes = 4;

}  // namespace

CADECFaad::CADECFaad(int parameter) { parameter_ = parameter; }

CADECFaad::~CADECFaad() { Close(); }

int CADECFaad::Open() {
    if (handle_ == nullptr) handle_ = NeAACDecOpen();
    if (handle_ == nullptr) return 0;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_);
    if (config != nullptr) {
        if (rawAac_) {
            config->defObjectType = MAIN;
            config->defSampleRate = RawSampleRate(parameter_);
        }
        // Always 16-bit samples at the stream's own rate: FAAD2 would otherwise double the
        // rate of every stream up to 24 kHz, which then plays at the recording's rate.
        config->outputFormat = FAAD_FMT_16BIT;
        config->dontUpSampleImplicitSBR = 1;
        NeAACDecSetConfiguration(handle_, config);
    }
    initialised_ = 0;
    return 1;
}

int CADECFaad::Close() {
    if (handle_ == nullptr) return 0;
    NeAACDecClose(handle_);
    handle_ = nullptr;
    initialised_ = 0;
    return 1;
}

bool CADECFaad::Initialise(const uint8_t *input, int length) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit(handle_, const_cast<unsigned char *>(input),
                     static_cast<unsigned long>(length), &rate, &channels) < 0)
        return false;
    sampleRate_ = static_cast<uint32_t>(rate);
    channels_ = channels;
    initialised_ = 1;
    return true;
}

int CADECFaad::Decode(const uint8_t *input, int length, int16_t *output, uint16_t *sampleCount) {
    if (sampleCount == nullptr) return 0;
    const size_t capacity = *sampleCount & ~1u;  // whole samples only
    *sampleCount = 0;
    if (handle_ == nullptr || input == nullptr || output == nullptr || length <= 0) return 0;
    if (!initialised_ && (length < kMinimumInitBytes || !Initialise(input, length))) return 0;

    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    void *pcm = NeAACDecDecode(handle_, &info, const_cast<unsigned char *>(input),
                               static_cast<unsigned long>(length));
    if (pcm == nullptr || info.error != 0) {
        DebugTrace("NeAACDecDecode() failed");
        return 0;
    }
    if (info.samples == 0) return 0;
    // FAAD2 reports the samples of all channels together, each one 16-bit value. It hands a
    // mono stream out as two equal channels (ready for parametric stereo); one of them is
    // kept, so that the PCM has the stream's own channel count.
    const bool fold =
        info.channels == 2 && !info.ps && FirstElement(input, length) == kSingleChannelElement;
    const size_t count = CopySamples(static_cast<const int16_t *>(pcm), info.samples, fold, output,
                                     capacity / sizeof(int16_t));
    *sampleCount = static_cast<uint16_t>(count);
    return 0;
}
