// The .grec recorder file layout (docs/grec-format.md): constants, the decoded header, frame
// record headers and index, with their little-endian encoders and checked decoders. Shared by
// the writer and the kwn plugin's reader. Plain functions over caller-owned data: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grec {

inline constexpr char kMagic[4] = {'G', 'R', 'E', 'C'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 1024;
inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr uint32_t kFrameSync = 0x4D524647;   // "GFRM"
inline constexpr uint32_t kIndexMagic = 0x58444947;  // "GIDX"
inline constexpr int kMaxChannels = 10;
inline constexpr uint8_t kAllChannels = 0xFF;           // info frames shared by every camera
inline constexpr uint32_t kMaxFrameLength = 32u << 20;  // larger lengths are damage
inline constexpr size_t kTerminalInfoOffset = 64;
inline constexpr size_t kTerminalInfoSize = 100;
inline constexpr size_t kIoNamesOffset = 176;
inline constexpr size_t kIoNameCount = 16;  // 8 alarm inputs, then 8 outputs
inline constexpr size_t kIoNameSize = 32;
inline constexpr size_t kIoNamesSize = kIoNameCount * kIoNameSize;

// Header flags.
inline constexpr uint32_t kFlagMarked = 0x1;  // every video frame carries a keyed mark

// Video codec byte: the values of the plugin's file information record.
enum class VideoCodec : uint8_t { H264 = 1, HevcKit = 3, HevcAv = 4 };

// Audio codec byte of the header.
enum class AudioCodec : uint8_t {
    None = 0,
    Alaw = 1,
    Ulaw = 2,
    Aac = 3,
    Pcm16 = 4,
    G726_32 = 5,
    Adpcm = 6
};

enum FrameType : uint8_t { kKey = 0, kVideo = 1, kAudio = 2, kInfo = 3 };

struct Header {
    uint8_t channels = 1;
    VideoCodec videoCodec = VideoCodec::H264;
    uint8_t frameRate = 25;
    AudioCodec audioCodec = AudioCodec::None;
    uint32_t sampleRate = 0;
    uint16_t audioChannels = 0;
    uint16_t bitsPerSample = 16;  // of the decoded sound
    uint32_t flags = 0;
    uint64_t beginUs = 0;
    uint64_t endUs = 0;
    uint64_t indexOffset = 0;  // 0: no index (the writer did not finish)
    uint8_t terminalInfo[kTerminalInfoSize] = {};
    char ioNames[kIoNameCount][kIoNameSize] = {};
};

struct FrameHeader {
    uint8_t channel = 0;
    uint8_t type = 0;
    uint64_t timestampUs = 0;
    uint32_t length = 0;
};

struct IndexEntry {
    uint64_t timestampUs;
    uint64_t offset;  // of the key frame's record header
};

// Per camera, its key frames in file order.
using Index = std::vector<std::vector<IndexEntry>>;

uint32_t Crc32(const uint8_t *data, size_t length);

void EncodeHeader(const Header &header, uint8_t out[kHeaderSize]);
// False when the magic, version, checksum or a value is wrong.
bool DecodeHeader(const uint8_t in[kHeaderSize], Header &header);
// True when the bytes start with the magic (what a file check needs).
bool HasMagic(const uint8_t *data, size_t length);

void EncodeFrameHeader(const FrameHeader &frame, uint8_t out[kFrameHeaderSize]);
// False on a wrong sync word, checksum, type, channel or a length beyond kMaxFrameLength.
bool DecodeFrameHeader(const uint8_t in[kFrameHeaderSize], int channels, FrameHeader &frame);

std::vector<uint8_t> EncodeIndex(const Index &index);
// Decodes an index of `size` bytes; every offset must lie before `framesEnd`. False on damage.
bool DecodeIndex(const uint8_t *data, size_t size, int channels, uint64_t framesEnd, Index &index);

// Little-endian helpers.
void PutU16(uint8_t *p, uint16_t v);
void PutU32(uint8_t *p, uint32_t v);
void PutU64(uint8_t *p, uint64_t v);
uint16_t GetU16(const uint8_t *p);
uint32_t GetU32(const uint8_t *p);
uint64_t GetU64(const uint8_t *p);

}  // namespace grec
