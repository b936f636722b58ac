#include "convert/avi_chunk_reader.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Nesting deeper than this is not a file any writer makes; it stops a hostile file from
// recursing without end.
constexpr int kMaxDepth = 8;
// A header list larger than this is not read.
constexpr uint32_t kMaxHeaderList = 1u << 20;

}  // namespace

CAviChunkReader::~CAviChunkReader() {
    if (file_) fclose(file_);
}

bool CAviChunkReader::ReadAt(uint64_t offset, void *data, size_t length) {
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return fread(data, 1, length, file_) == length;
}

bool CAviChunkReader::Read(const Chunk &chunk, std::vector<uint8_t> &data) {
    data.resize(chunk.length);
    return chunk.length == 0 || ReadAt(chunk.dataOffset, data.data(), chunk.length);
}

bool CAviChunkReader::Open(const std::string &path) {
    if (file_) fclose(file_);
    chunks_.clear();
    index_.clear();
    header_.clear();
    file_ = fopen(path.c_str(), "rbe");
    if (!file_) return false;
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0) return false;
    fileSize_ = uint64_t(info.st_size);
    // The file is a row of RIFF parts: "RIFF" size "AVI " (first) or "AVIX" (later ones).
    uint64_t at = 0;
    bool first = true;
    while (at + 12 <= fileSize_) {
        uint8_t head[12];
        if (!ReadAt(at, head, sizeof head) || Le32(head) != Id("RIFF")) break;
        const uint32_t type = Le32(head + 8);
        if (first && type != Id("AVI ")) return false;
        if (!first && type != Id("AVIX")) break;
        // A part whose size is still the provisional one (file never closed) runs to the end.
        const uint64_t end = std::min<uint64_t>(at + 8 + Le32(head + 4), fileSize_);
        WalkList(at + 12, end, false);
        at = end + (end & 1);
        first = false;
    }
    return !first;
}

void CAviChunkReader::WalkList(uint64_t at, uint64_t end, bool inMovie) {
    static thread_local int depth = 0;
    if (depth >= kMaxDepth) return;
    ++depth;
    while (at + 8 <= end) {
        uint8_t head[12];
        if (!ReadAt(at, head, 8)) break;
        const uint32_t id = Le32(head);
        const uint32_t length = Le32(head + 4);
        const uint64_t data = at + 8;
        const uint64_t next = data + length + (length & 1);
        if (id == Id("LIST") && length >= 4 && ReadAt(data, head + 8, 4)) {
            const uint32_t type = Le32(head + 8);
            const uint64_t listEnd = std::min<uint64_t>(data + length, end);
            if (type == Id("movi") || type == Id("rec ")) {
                WalkList(data + 4, listEnd, true);
            } else if (type == Id("hdrl") && header_.empty() && length <= kMaxHeaderList &&
                       data + length <= end) {
                header_.resize(length);
                if (!ReadAt(data, header_.data(), length)) header_.clear();
            }
        } else if (id == Id("idx1") && !inMovie && index_.empty() && data + length <= end) {
            std::vector<uint8_t> bytes(length);
            if (ReadAt(data, bytes.data(), length)) {
                for (size_t i = 0; i + 16 <= bytes.size(); i += 16)
                    index_.push_back({Le32(&bytes[i]), Le32(&bytes[i + 4]), Le32(&bytes[i + 8]),
                                      Le32(&bytes[i + 12])});
            }
        } else if (inMovie && data + length <= end) {
            chunks_.push_back({id, data, length});
        }
        if (data + length > end) break;  // cut short: nothing after it can be trusted
        at = next;
    }
    --depth;
}
