#include "plugins/mp4/sps_crop.h"

#include <optional>

namespace folix {

namespace {

constexpr int kNalSps = 7;
constexpr int kHevcNalSps = 33;
constexpr int kMacroblock = 16;
// H.265 pictures of more than this many luma samples across or down are not rewritten.
constexpr uint32_t kMaxHevcSamples = 16384;
// A picture of more than this many macroblocks across or down is no SPS we rewrite.
constexpr uint32_t kMaxMacroblocks = 1024;

// Payload of a NAL unit without its emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> ToRbsp(const uint8_t *data, size_t size) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

// The payload with emulation prevention bytes put back in.
void AppendEscaped(const std::vector<uint8_t> &rbsp, std::vector<uint8_t> &out) {
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
}

class BitReader {
  public:
    BitReader(const std::vector<uint8_t> &data, size_t endBit) : data_(data), end_(endBit) {}
    size_t Position() const { return pos_; }
    std::optional<uint32_t> Bit() {
        if (pos_ >= end_) return std::nullopt;
        const uint32_t bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return bit;
    }
    std::optional<uint32_t> Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            auto bit = Bit();
            if (!bit) return std::nullopt;
            value = value << 1 | *bit;
        }
        return value;
    }
    // Exp-Golomb code, unsigned; values above 2^31 are taken for damage.
    std::optional<uint32_t> Ue() {
        int zeros = 0;
        for (;;) {
            auto bit = Bit();
            if (!bit) return std::nullopt;
            if (*bit) break;
            if (++zeros > 31) return std::nullopt;
        }
        auto rest = Bits(zeros);
        if (!rest) return std::nullopt;
        return ((1u << zeros) - 1u) + *rest;
    }
    bool SkipSe() { return Ue().has_value(); }

  private:
    const std::vector<uint8_t> &data_;
    size_t end_;
    size_t pos_ = 0;
};

class BitWriter {
  public:
    void Bit(uint32_t bit) {
        if (count_ % 8 == 0) data_.push_back(0);
        if (bit) data_.back() |= uint8_t(0x80u >> (count_ % 8));
        ++count_;
    }
    void Ue(uint32_t value) {
        const uint64_t code = uint64_t(value) + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) Bit(0);
        for (int i = length; i >= 0; --i) Bit(uint32_t(code >> i) & 1u);
    }
    std::vector<uint8_t> Finish() {
        Bit(1);  // the stop bit; the rest of the byte stays zero
        return std::move(data_);
    }

  private:
    std::vector<uint8_t> data_;
    size_t count_ = 0;
};

bool SkipScalingList(BitReader &bits, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            auto delta = bits.Ue();
            if (!delta) return false;
            // se(v) from its ue(v) code: odd codes are positive.
            const int value = (*delta & 1u) ? int((*delta + 1) / 2) : -int(*delta / 2);
            next = (last + value + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

bool HasChromaFormat(uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Position just past the last 1 bit of the payload (its stop bit), 0 when there is none.
size_t StopBit(const std::vector<uint8_t> &rbsp) {
    for (size_t i = rbsp.size(); i-- > 0;) {
        if (rbsp[i] == 0) continue;
        int low = 0;
        while (((rbsp[i] >> low) & 1u) == 0) ++low;
        return i * 8 + size_t(7 - low);
    }
    return 0;
}

// The payload with the cropping field at cropAt replaced by a present flag and the offsets
// (left 0, right, top 0, bottom, in the codec's units), the bits from restAt to the stop bit
// kept; header bytes and emulation prevention as a NAL unit.
void WriteCropped(const uint8_t *header, size_t headerSize, const std::vector<uint8_t> &rbsp,
                  size_t stop, size_t cropAt, size_t restAt, uint32_t right, uint32_t bottom,
                  std::vector<uint8_t> &out) {
    BitWriter writer;
    BitReader copy(rbsp, stop);
    for (size_t i = 0; i < cropAt; ++i) writer.Bit(*copy.Bit());
    writer.Bit(1);
    writer.Ue(0);
    writer.Ue(right);
    writer.Ue(0);
    writer.Ue(bottom);
    BitReader rest(rbsp, stop);
    for (size_t i = 0; i < restAt; ++i) rest.Bit();
    for (size_t i = restAt; i < stop; ++i) writer.Bit(*rest.Bit());
    out.assign(header, header + headerSize);
    AppendEscaped(writer.Finish(), out);
}

// Skips profile_tier_level() with its general part present; false when the data ends.
bool SkipProfileTierLevel(BitReader &bits, uint32_t maxSubLayersMinus1) {
    if (!bits.Bits(32) || !bits.Bits(32) || !bits.Bits(32)) return false;  // 96 general bits
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        auto profile = bits.Bit();
        auto level = bits.Bit();
        if (!profile || !level) return false;
        profilePresent[i] = *profile != 0;
        levelPresent[i] = *level != 0;
    }
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            if (!bits.Bits(2)) return false;
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i] && (!bits.Bits(32) || !bits.Bits(32) || !bits.Bits(24)))
            return false;  // 88 bits
        if (levelPresent[i] && !bits.Bits(8)) return false;
    }
    return true;
}

}  // namespace

void CSpsCrop::Configure(Codec codec, int displayWidth, int displayHeight) {
    codec_ = codec;
    width_ = displayWidth > 0 && displayHeight > 0 ? displayWidth : 0;
    height_ = width_ > 0 ? displayHeight : 0;
}

bool CSpsCrop::IsSps(const uint8_t *nal) const {
    return codec_ == Codec::kH264 ? (nal[0] & 0x1F) == kNalSps
                                  : ((nal[0] >> 1) & 0x3F) == kHevcNalSps;
}

bool CSpsCrop::CropHevcUnit(const uint8_t *nal, size_t size, int width, int height,
                            std::vector<uint8_t> &out) {
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != kHevcNalSps || width <= 0 || height <= 0)
        return false;
    const std::vector<uint8_t> rbsp = ToRbsp(nal + 2, size - 2);
    const size_t stop = StopBit(rbsp);
    if (stop == 0) return false;
    BitReader bits(rbsp, stop);

    auto head = bits.Bits(8);  // video parameter set id, sub-layers, temporal id nesting
    if (!head) return false;
    const uint32_t maxSubLayersMinus1 = (*head >> 1) & 7u;
    if (maxSubLayersMinus1 > 6 || !SkipProfileTierLevel(bits, maxSubLayersMinus1)) return false;
    if (!bits.Ue()) return false;  // sps_seq_parameter_set_id
    auto chromaFormat = bits.Ue();
    if (!chromaFormat || *chromaFormat > 3) return false;
    bool separatePlanes = false;
    if (*chromaFormat == 3) {
        auto separate = bits.Bit();
        if (!separate) return false;
        separatePlanes = *separate != 0;
    }
    auto codedWidth = bits.Ue();
    auto codedHeight = bits.Ue();
    if (!codedWidth || !codedHeight) return false;
    const size_t cropAt = bits.Position();
    auto window = bits.Bit();
    if (!window) return false;
    if (*window) {
        for (int i = 0; i < 4; ++i) {
            auto offset = bits.Ue();
            if (!offset) return false;
            if (*offset != 0) return false;  // the stream crops on its own: it knows its size
        }
    }
    const size_t restAt = bits.Position();
    // The coding tree block size bounds the encoder's padding.
    if (!bits.Ue() || !bits.Ue() || !bits.Ue()) return false;  // bit depths, POC lsb length
    auto orderingForAll = bits.Bit();
    if (!orderingForAll) return false;
    for (uint32_t i = *orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        if (!bits.Ue() || !bits.Ue() || !bits.Ue()) return false;
    auto minCbMinus3 = bits.Ue();
    auto ctbDiff = bits.Ue();
    if (!minCbMinus3 || !ctbDiff || *minCbMinus3 > 3 || *ctbDiff > 3 ||
        *minCbMinus3 + 3 + *ctbDiff > 7)
        return false;
    const int ctbSize = 1 << (*minCbMinus3 + 3 + *ctbDiff);

    if (*codedWidth > kMaxHevcSamples || *codedHeight > kMaxHevcSamples) return false;
    const int cropRight = int(*codedWidth) - width;
    const int cropBottom = int(*codedHeight) - height;
    if (cropRight < 0 || cropBottom < 0 || cropRight >= ctbSize || cropBottom >= ctbSize ||
        (cropRight == 0 && cropBottom == 0))
        return false;
    const uint32_t chromaArray = separatePlanes ? 0 : *chromaFormat;
    const int unitX = chromaArray == 1 || chromaArray == 2 ? 2 : 1;
    const int unitY = chromaArray == 1 ? 2 : 1;
    if (cropRight % unitX != 0 || cropBottom % unitY != 0) return false;
    WriteCropped(nal, 2, rbsp, stop, cropAt, restAt, uint32_t(cropRight / unitX),
                 uint32_t(cropBottom / unitY), out);
    return true;
}

bool CSpsCrop::CropUnit(const uint8_t *nal, size_t size, int width, int height,
                        std::vector<uint8_t> &out) {
    if (size < 2 || (nal[0] & 0x1F) != kNalSps || width <= 0 || height <= 0) return false;
    const std::vector<uint8_t> rbsp = ToRbsp(nal + 1, size - 1);
    const size_t stop = StopBit(rbsp);
    if (stop == 0) return false;
    BitReader bits(rbsp, stop);

    auto profile = bits.Bits(8);
    if (!profile || !bits.Bits(16) || !bits.Ue()) return false;
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    if (HasChromaFormat(*profile)) {
        auto format = bits.Ue();
        if (!format || *format > 3) return false;
        chromaFormat = *format;
        if (chromaFormat == 3) {
            auto separate = bits.Bit();
            if (!separate) return false;
            separatePlanes = *separate != 0;
        }
        if (!bits.Ue() || !bits.Ue() || !bits.Bit()) return false;
        auto matrix = bits.Bit();
        if (!matrix) return false;
        if (*matrix) {
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                auto present = bits.Bit();
                if (!present) return false;
                if (*present && !SkipScalingList(bits, i < 6 ? 16 : 64)) return false;
            }
        }
    }
    if (!bits.Ue()) return false;  // log2_max_frame_num_minus4
    auto pocType = bits.Ue();
    if (!pocType) return false;
    if (*pocType == 0) {
        if (!bits.Ue()) return false;
    } else if (*pocType == 1) {
        if (!bits.Bit() || !bits.SkipSe() || !bits.SkipSe()) return false;
        auto cycle = bits.Ue();
        if (!cycle || *cycle > 255) return false;
        for (uint32_t i = 0; i < *cycle; ++i)
            if (!bits.SkipSe()) return false;
    }
    if (!bits.Ue() || !bits.Bit()) return false;  // max_num_ref_frames, gaps flag
    auto widthMbs = bits.Ue();
    auto heightUnits = bits.Ue();
    auto frameMbsOnly = bits.Bit();
    if (!widthMbs || !heightUnits || !frameMbsOnly) return false;
    if (!*frameMbsOnly && !bits.Bit()) return false;  // mb_adaptive_frame_field_flag
    if (!bits.Bit()) return false;                    // direct_8x8_inference_flag
    const size_t cropAt = bits.Position();
    auto cropping = bits.Bit();
    if (!cropping) return false;
    if (*cropping) {
        for (int i = 0; i < 4; ++i) {
            auto offset = bits.Ue();
            if (!offset) return false;
            if (*offset != 0) return false;  // the stream crops on its own: it knows its size
        }
    }
    const size_t restAt = bits.Position();

    if (*widthMbs + 1 > kMaxMacroblocks || *heightUnits + 1 > kMaxMacroblocks) return false;
    const int fieldFactor = *frameMbsOnly ? 1 : 2;
    const int codedWidth = int(*widthMbs + 1) * kMacroblock;
    const int codedHeight = int(*heightUnits + 1) * kMacroblock * fieldFactor;
    const int cropRight = codedWidth - width;
    const int cropBottom = codedHeight - height;
    // Only the encoder's padding of the last macroblock: a container that states some other
    // size describes another picture (or is wrong), and the stream's own size holds.
    if (cropRight < 0 || cropBottom < 0 || cropRight >= kMacroblock ||
        cropBottom >= kMacroblock * fieldFactor || (cropRight == 0 && cropBottom == 0))
        return false;
    const int chromaArray = separatePlanes ? 0 : int(chromaFormat);
    const int unitX = chromaArray == 0 ? 1 : (chromaArray == 3 ? 1 : 2);
    const int unitY = (chromaArray == 0 ? 1 : (chromaArray == 1 ? 2 : 1)) * fieldFactor;
    if (cropRight % unitX != 0 || cropBottom % unitY != 0) return false;

    WriteCropped(nal, 1, rbsp, stop, cropAt, restAt, uint32_t(cropRight / unitX),
                 uint32_t(cropBottom / unitY), out);
    return true;
}

void CSpsCrop::Rewrite(std::vector<uint8_t> &annexB) const {
    if (!Active()) return;
    // Start codes: the positions of the units' first bytes.
    std::vector<size_t> starts;
    const size_t size = annexB.size();
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    bool any = false;
    for (size_t s : starts) any = any || (s < size && IsSps(&annexB[s]));
    if (!any) return;
    std::vector<uint8_t> result;
    result.reserve(size + 16);
    size_t copied = 0;
    std::vector<uint8_t> cropped;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        // The unit ends where the next start code (with its leading zero bytes) begins.
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
        while (end > begin && n + 1 < starts.size() && annexB[end - 1] == 0) --end;
        if (begin >= end || !IsSps(&annexB[begin])) continue;
        const bool rewritten =
            codec_ == Codec::kH264
                ? CropUnit(annexB.data() + begin, end - begin, width_, height_, cropped)
                : CropHevcUnit(annexB.data() + begin, end - begin, width_, height_, cropped);
        if (!rewritten) continue;
        result.insert(result.end(), annexB.begin() + long(copied), annexB.begin() + long(begin));
        result.insert(result.end(), cropped.begin(), cropped.end());
        copied = end;
    }
    if (copied == 0) return;
    result.insert(result.end(), annexB.begin() + long(copied), annexB.end());
    annexB.swap(result);
}

}  // namespace folix
