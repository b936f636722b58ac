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

// Syntax elements of an AAC raw data block (ISO/IEC 14496-3, table 4.85).
enum Element { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

// Reads a frame bit by bit, most significant bit first; reads past the end give zeros and
// set the overrun flag.
class BitReader {
  public:
    BitReader(const uint8_t *data, size_t length) : data_(data), length_(length) {}
    uint32_t Read(int bits) {
        uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const size_t byte = position_ >> 3;
            const int bit = byte < length_ ? (data_[byte] >> (7 - (position_ & 7))) & 1 : 0;
            overrun_ |= byte >= length_;
            value = value << 1 | uint32_t(bit);
            ++position_;
        }
        return value;
    }
    void Skip(size_t bits) {
        position_ += bits;
        overrun_ |= position_ > 8 * length_;
    }
    void AlignToByte() { position_ = (position_ + 7) & ~size_t(7); }
    bool Overrun() const { return overrun_; }

  private:
    const uint8_t *data_;
    size_t length_;
    size_t position_ = 0;
    bool overrun_ = false;
};

bool IsAdts(const uint8_t *input, int length) {
    return length >= 7 && input[0] == 0xFF && (input[1] & 0xF6) == 0xF0;
}

// Channels of the first channel element of a raw data block: 1 for a single channel (or LFE)
// element, 2 for a channel pair; fill and data stream elements before it are skipped.
// 0 when the block starts otherwise (program config, coupling, end) or is cut short.
int FirstChannelElement(const uint8_t *block, size_t length) {
    BitReader bits(block, length);
    while (!bits.Overrun()) {
        switch (bits.Read(3)) {
            case kSce:
            case kLfe:
                return bits.Overrun() ? 0 : 1;
            case kCpe:
                return bits.Overrun() ? 0 : 2;
            case kFil: {
                uint32_t count = bits.Read(4);
                if (count == 15) count += bits.Read(8) - 1;
                bits.Skip(8 * size_t(count));
                break;
            }
            case kDse: {
                bits.Read(4);  // element instance tag
                const bool align = bits.Read(1) != 0;
                uint32_t count = bits.Read(8);
                if (count == 255) count += bits.Read(8);
                if (align) bits.AlignToByte();
                bits.Skip(8 * size_t(count));
                break;
            }
            default:
                return 0;
        }
    }
    return 0;
}

// The channel count the frame's stream carries: the ADTS header's channel configuration, or
// (headerless frames, or configuration 0) its first channel element. 0 when unknown.
int StreamChannels(const uint8_t *input, int length) {
    size_t offset = 0;
    if (IsAdts(input, length)) {
        const int configuration = ((input[2] & 1) << 2) | (input[3] >> 6);
        if (configuration != 0) return configuration == 1 ? 1 : 2 + (configuration > 2);
        offset = (input[1] & 1) ? 7 : 9;  // protection_absent: 7-byte header, else 9 with CRC
    }
    return size_t(length) > offset ? FirstChannelElement(input + offset, size_t(length) - offset)
                                   : 0;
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
    streamChannels_ = 0;
    return 1;
}

int CADECFaad::Close() {
    if (handle_ == nullptr) return 0;
    NeAACDecClose(handle_);
    handle_ = nullptr;
    initialised_ = 0;
    streamChannels_ = 0;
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
    // mono stream out as two equal channels (ready for parametric stereo) and reports the same
    // count and layout as for a stereo one, so the stream's own channel count decides: one of
    // the two is kept, and the PCM has the stream's channel count.
    // A frame that does not tell (no channel element found) keeps the count of the last one.
    if (const int channels = StreamChannels(input, length); channels != 0)
        streamChannels_ = uint8_t(channels);
    const bool fold = info.channels == 2 && !info.ps && streamChannels_ == 1;
    const size_t count = CopySamples(static_cast<const int16_t *>(pcm), info.samples, fold, output,
                                     capacity / sizeof(int16_t));
    *sampleCount = static_cast<uint16_t>(count);
    return 0;
}
