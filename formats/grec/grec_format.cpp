#include "grec_format.h"

#include <cstring>

extern "C" {
#include <libavutil/crc.h>
}

namespace grec {

namespace {

// Header field offsets.
constexpr size_t kOffVersion = 4, kOffHeaderSize = 6, kOffChannels = 8, kOffVideo = 9, kOffFps = 10,
                 kOffAudio = 11, kOffRate = 12, kOffAudioCh = 16, kOffBits = 18, kOffFlags = 20,
                 kOffBegin = 24, kOffEnd = 32, kOffIndex = 40, kOffChecksum = kHeaderSize - 4;

bool ValidVideo(uint8_t v) { return v == 1 || v == 3 || v == 4; }

}  // namespace

void PutU16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t GetU64(const uint8_t *p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }

uint32_t Crc32(const uint8_t *data, size_t length) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, data, length) ^ UINT32_MAX;
}

bool HasMagic(const uint8_t *data, size_t length) {
    return length >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

void EncodeHeader(const Header &h, uint8_t out[kHeaderSize]) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic, sizeof(kMagic));
    PutU16(out + kOffVersion, kVersion);
    PutU16(out + kOffHeaderSize, uint16_t(kHeaderSize));
    out[kOffChannels] = h.channels;
    out[kOffVideo] = uint8_t(h.videoCodec);
    out[kOffFps] = h.frameRate;
    out[kOffAudio] = uint8_t(h.audioCodec);
    PutU32(out + kOffRate, h.sampleRate);
    PutU16(out + kOffAudioCh, h.audioChannels);
    PutU16(out + kOffBits, h.bitsPerSample);
    PutU32(out + kOffFlags, h.flags);
    PutU64(out + kOffBegin, h.beginUs);
    PutU64(out + kOffEnd, h.endUs);
    PutU64(out + kOffIndex, h.indexOffset);
    std::memcpy(out + kTerminalInfoOffset, h.terminalInfo, kTerminalInfoSize);
    std::memcpy(out + kIoNamesOffset, h.ioNames, kIoNamesSize);
    PutU32(out + kOffChecksum, Crc32(out, kOffChecksum));
}

bool DecodeHeader(const uint8_t in[kHeaderSize], Header &h) {
    if (!HasMagic(in, kHeaderSize) || GetU16(in + kOffVersion) != kVersion ||
        GetU16(in + kOffHeaderSize) != kHeaderSize ||
        GetU32(in + kOffChecksum) != Crc32(in, kOffChecksum))
        return false;
    const uint8_t channels = in[kOffChannels];
    const uint8_t audio = in[kOffAudio];
    if (channels < 1 || channels > kMaxChannels || !ValidVideo(in[kOffVideo]) ||
        audio > uint8_t(AudioCodec::Adpcm))
        return false;
    h.channels = channels;
    h.videoCodec = VideoCodec(in[kOffVideo]);
    h.frameRate = in[kOffFps];
    h.audioCodec = AudioCodec(audio);
    h.sampleRate = GetU32(in + kOffRate);
    h.audioChannels = GetU16(in + kOffAudioCh);
    h.bitsPerSample = GetU16(in + kOffBits);
    h.flags = GetU32(in + kOffFlags);
    h.beginUs = GetU64(in + kOffBegin);
    h.endUs = GetU64(in + kOffEnd);
    h.indexOffset = GetU64(in + kOffIndex);
    std::memcpy(h.terminalInfo, in + kTerminalInfoOffset, kTerminalInfoSize);
    std::memcpy(h.ioNames, in + kIoNamesOffset, kIoNamesSize);
    // Names are zero-terminated in their fields whatever the file holds.
    for (auto &name : h.ioNames) name[kIoNameSize - 1] = 0;
    return true;
}

void EncodeFrameHeader(const FrameHeader &f, uint8_t out[kFrameHeaderSize]) {
    std::memset(out, 0, kFrameHeaderSize);
    PutU32(out, kFrameSync);
    out[4] = f.channel;
    out[5] = f.type;
    PutU64(out + 8, f.timestampUs);
    PutU32(out + 16, f.length);
    PutU32(out + 20, Crc32(out, 20));
}

bool DecodeFrameHeader(const uint8_t in[kFrameHeaderSize], int channels, FrameHeader &f) {
    if (GetU32(in) != kFrameSync || GetU32(in + 20) != Crc32(in, 20)) return false;
    f.channel = in[4];
    f.type = in[5];
    f.timestampUs = GetU64(in + 8);
    f.length = GetU32(in + 16);
    if (f.type > kInfo || f.length > kMaxFrameLength) return false;
    if (f.channel == kAllChannels) return f.type == kInfo;
    return f.channel < channels;
}

// Index: "GIDX", uint32 camera count, per camera uint32 n and n (uint64 time, uint64 offset),
// then the CRC-32 of everything before it.
std::vector<uint8_t> EncodeIndex(const Index &index) {
    size_t size = 8 + 4;
    for (const auto &ch : index) size += 4 + ch.size() * 16;
    std::vector<uint8_t> out(size);
    uint8_t *p = out.data();
    PutU32(p, kIndexMagic);
    PutU32(p + 4, uint32_t(index.size()));
    p += 8;
    for (const auto &ch : index) {
        PutU32(p, uint32_t(ch.size()));
        p += 4;
        for (const auto &e : ch) {
            PutU64(p, e.timestampUs);
            PutU64(p + 8, e.offset);
            p += 16;
        }
    }
    PutU32(p, Crc32(out.data(), size - 4));
    return out;
}

bool DecodeIndex(const uint8_t *data, size_t size, int channels, uint64_t framesEnd, Index &index) {
    if (size < 12 || GetU32(data) != kIndexMagic || GetU32(data + 4) != uint32_t(channels) ||
        GetU32(data + size - 4) != Crc32(data, size - 4))
        return false;
    Index result(channels);
    size_t pos = 8;
    const size_t end = size - 4;
    for (int c = 0; c < channels; ++c) {
        if (end - pos < 4) return false;
        const uint32_t n = GetU32(data + pos);
        pos += 4;
        if (n > (end - pos) / 16) return false;
        result[c].reserve(n);
        for (uint32_t i = 0; i < n; ++i, pos += 16) {
            const IndexEntry e{GetU64(data + pos), GetU64(data + pos + 8)};
            if (e.offset < kHeaderSize || e.offset >= framesEnd) return false;
            if (!result[c].empty() && e.offset <= result[c].back().offset) return false;
            result[c].push_back(e);
        }
    }
    if (pos != end) return false;
    index = std::move(result);
    return true;
}

}  // namespace grec
