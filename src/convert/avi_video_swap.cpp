#include "convert/avi_video_swap.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/avi_chunk_reader.h"
#include "convert/avi_writer.h"

namespace {

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Where our writer keeps the values the new file must carry over.
constexpr size_t kStreamsAt = 56, kWidthAt = 64, kHeightAt = 68, kBeginAt = 80, kEndAt = 84;
constexpr size_t kVideoHandlerAt = 112, kVideoRateAt = 132;
constexpr size_t kAudioListsAt = 212, kAudioListSize = 100;
constexpr size_t kAudioExtraAt = 32, kAudioFormatAt = 84;

struct OriginalHeader {
    int32_t width = 0, height = 0, begin = 0, end = 0, extra = 0;
    double frameRate = 0;
    std::string handler;
    struct Track {
        int32_t formatTag, channels, samplesPerSec, bitsPerSample, rateValue;
    };
    std::vector<Track> tracks;
};

bool ReadOriginalHeader(const std::string &path, OriginalHeader &out) {
    uint8_t h[CAviWriter::kHeaderSize];
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "rbe"), fclose);
    if (!file || fread(h, 1, sizeof h, file.get()) != sizeof h) return false;
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI ", 4) != 0) return false;
    out.width = int32_t(Le32(h + kWidthAt));
    out.height = int32_t(Le32(h + kHeightAt));
    out.begin = int32_t(Le32(h + kBeginAt));
    out.end = int32_t(Le32(h + kEndAt));
    out.frameRate = Le32(h + kVideoRateAt) / 1000000.0;
    out.handler.assign(reinterpret_cast<const char *>(h + kVideoHandlerAt), 4);
    const uint32_t streams = Le32(h + kStreamsAt);
    if (streams < 1 || streams > 1 + uint32_t(CAviWriter::kMaxAudioTracks)) return false;
    for (uint32_t t = 0; t + 1 < streams; ++t) {
        const uint8_t *list = h + kAudioListsAt + kAudioListSize * t;
        if (t == 0) out.extra = int32_t(Le32(list + kAudioExtraAt));
        const uint8_t *format = list + kAudioFormatAt;
        out.tracks.push_back({Le16(format), Le16(format + 2), int32_t(Le32(format + 4)),
                              Le16(format + 14), int32_t(Le32(format + 8) * 8)});
    }
    return true;
}

// The first stream's handler (codec code) from a header list, or empty.
std::string VideoHandler(const std::vector<uint8_t> &headerList) {
    for (size_t i = 0; i + 16 <= headerList.size(); ++i) {
        if (std::memcmp(&headerList[i], "strh", 4) == 0 &&
            std::memcmp(&headerList[i + 8], "vids", 4) == 0)
            return std::string(reinterpret_cast<const char *>(&headerList[i + 12]), 4);
    }
    return {};
}

bool IsVideoChunk(uint32_t id) {
    return (id >> 16) == (CAviChunkReader::Id("00dc") >> 16) ||
           (id >> 16) == (CAviChunkReader::Id("00db") >> 16);
}
bool IsStreamZeroVideo(uint32_t id) {
    return id == CAviChunkReader::Id("00dc") || id == CAviChunkReader::Id("00db");
}

// True when an H.264 access unit in start-code form holds an IDR slice.
bool HasIdrSlice(const std::vector<uint8_t> &data) {
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

}  // namespace

namespace {

// Rewrites original into destination: frames from videoSource (all of original's own when
// null), text chunks only when keepText is set.
bool Rewrite(const std::string &original, const std::string *videoSource, bool keepText,
             const std::string &destination) {
    OriginalHeader header;
    CAviChunkReader ours, theirs;
    if (!ReadOriginalHeader(original, header) || !ours.Open(original)) return false;
    CAviChunkReader &video = videoSource ? theirs : ours;
    if (videoSource && !theirs.Open(*videoSource)) return false;
    std::vector<CAviChunkReader::Chunk> frames;
    // Empty video chunks stand for no picture (an encoder's delay): they are left out.
    for (const auto &chunk : video.Chunks())
        if (IsStreamZeroVideo(chunk.id) && chunk.length > 0) frames.push_back(chunk);
    std::vector<bool> keys;
    for (const auto &entry : video.Index())
        if (IsStreamZeroVideo(entry.id) && entry.length > 0)
            keys.push_back((entry.flags & 0x10) != 0);
    const bool keysFromIndex = keys.size() == frames.size();

    std::unique_ptr<CAviWriter> writer = CAviWriter::Open(destination.c_str());
    if (!writer) return false;
    const std::string handler = videoSource ? VideoHandler(theirs.HeaderList()) : header.handler;
    writer->SetVideo(header.width, header.height, header.frameRate, handler.c_str());
    bool ok = true;
    for (const auto &t : header.tracks)
        ok = ok && trimel::Ok(writer->SetAudio(t.channels, t.samplesPerSec, t.bitsPerSample,
                                               t.formatTag, t.rateValue));
    writer->SetAudioExtra(header.extra);
    writer->SetBeginSecond(header.begin);
    writer->SetEndSecond(header.end);
    // Text chunks keep or lack their index entries as in the original.
    for (const auto &entry : ours.Index())
        if (entry.id == CAviChunkReader::Id("00tx")) writer->SetIndexText(true);

    std::vector<uint8_t> data;
    size_t next = 0;
    auto writeNextFrame = [&]() {
        const CAviChunkReader::Chunk &frame = frames[next];
        ok = ok && video.Read(frame, data);
        const bool key = keysFromIndex ? bool(keys[next]) : HasIdrSlice(data);
        ok = ok && trimel::Ok(writer->WriteVideoFrame(data.data(), int32_t(data.size()), key));
        ++next;
    };
    // Each frame takes the place of the original's frame of the same number, so sound and text
    // stay where they were among the pictures.
    for (const auto &chunk : ours.Chunks()) {
        if (!ok) break;
        if (IsVideoChunk(chunk.id)) {
            if (next < frames.size()) writeNextFrame();
        } else if (chunk.id == CAviChunkReader::Id("00tx")) {
            if (keepText)
                ok = ours.Read(chunk, data) &&
                     trimel::Ok(writer->WriteText(data.data(), int32_t(data.size())));
        } else if ((chunk.id >> 16) == (CAviChunkReader::Id("00wb") >> 16)) {
            ok = ours.Read(chunk, data) &&
                 trimel::Ok(writer->WriteAudio(data.data(), int32_t(data.size())));
        }
    }
    while (ok && next < frames.size()) writeNextFrame();
    return trimel::Ok(writer->Close()) && ok;
}

}  // namespace

bool SwapAviVideo(const std::string &original, const std::string &videoSource,
                  const std::string &destination) {
    return Rewrite(original, &videoSource, true, destination);
}

bool StripAviText(const std::string &original, const std::string &destination) {
    return Rewrite(original, nullptr, false, destination);
}
