// CAviChunkReader: walks the chunks of an AVI file's movie lists (every RIFF part, so large
// files written in several parts are read whole) and its idx1 index, without decoding
// anything. Used to carry chunks from one AVI file into another. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CAviChunkReader {
  public:
    struct Chunk {
        uint32_t id = 0;
        uint64_t dataOffset = 0;  // file offset of the data, after the 8-byte chunk header
        uint32_t length = 0;
    };
    struct IndexEntry {
        uint32_t id = 0, flags = 0, offset = 0, length = 0;
    };

    CAviChunkReader() = default;
    virtual ~CAviChunkReader();
    CAviChunkReader(const CAviChunkReader &) = delete;
    CAviChunkReader &operator=(const CAviChunkReader &) = delete;

    // Opens path and lists its movie chunks, header bytes and index. False when the file does
    // not open or is not a RIFF AVI file; chunks cut short at the end of the file are left out.
    bool Open(const std::string &path);
    const std::vector<Chunk> &Chunks() const { return chunks_; }
    const std::vector<IndexEntry> &Index() const { return index_; }
    // The header list ("hdrl") of the first part, from its list type on.
    const std::vector<uint8_t> &HeaderList() const { return header_; }
    // Reads a chunk's data; false on a read error.
    bool Read(const Chunk &chunk, std::vector<uint8_t> &data);

    static uint32_t Id(const char (&text)[5]) {
        return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
               uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
    }

  private:
    void WalkList(uint64_t begin, uint64_t end, bool inMovie);
    bool ReadAt(uint64_t offset, void *data, size_t length);

    FILE *file_ = nullptr;
    uint64_t fileSize_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<IndexEntry> index_;
    std::vector<uint8_t> header_;
};
