/*
 * Puts a recording on disk as a provisional header, then frame records, then an index, keeping in
 * memory what the final header needs. Open must succeed first; WriteFrame then appends and notes
 * where key frames start, and Finish adds the index and returns to offset 0 to rewrite the header.
 * A failure closes the file, so later writes are refused until Open succeeds again.
 */
#include "grec_writer.h"

#include <cerrno>
#include <cstring>

CGrecWriter::~CGrecWriter() { Abandon(); }

bool CGrecWriter::Fail(const std::string &what) {
    // The text is built before Abandon(), whose fclose may change errno. Open, WriteFrame and
    // Finish zero errno on entry, so a refused argument does not pick up the message of an older
    // system error.
    error_ = what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    Abandon();
    return false;
}

bool CGrecWriter::WriteAt(uint64_t offset, const uint8_t *data, size_t length) {
    return std::fseek(file_, long(offset), SEEK_SET) == 0 &&
           std::fwrite(data, 1, length, file_) == length;
}

bool CGrecWriter::Open(const std::string &path, const grec::Header &header) {
    Abandon();
    errno = 0;
    if (header.channels < 1 || header.channels > grec::kMaxChannels)
        return Fail("channel count must be 1 to 10");
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return Fail("cannot create " + path);
    header_ = header;
    header_.indexOffset = 0;
    header_.endUs = header.beginUs;
    index_.assign(header.channels, {});
    uint8_t raw[grec::kHeaderSize];
    grec::EncodeHeader(header_, raw);
    if (!WriteAt(0, raw, sizeof(raw))) return Fail("cannot write " + path);
    offset_ = grec::kHeaderSize;
    frames_ = 0;
    lastUs_ = header.beginUs;
    return true;
}

bool CGrecWriter::WriteFrame(uint8_t channel, uint8_t type, uint64_t timestampUs,
                             const uint8_t *data, size_t length) {
    errno = 0;
    if (!file_) return Fail("file not open");
    const bool shared = channel == grec::kAllChannels && type == grec::kInfo;
    if ((!shared && channel >= header_.channels) || type > grec::kInfo ||
        length > grec::kMaxFrameLength)
        return Fail("bad frame record");
    uint8_t raw[grec::kFrameHeaderSize];
    grec::EncodeFrameHeader({channel, type, timestampUs, uint32_t(length)}, raw);
    if (std::fwrite(raw, 1, sizeof(raw), file_) != sizeof(raw) ||
        std::fwrite(data, 1, length, file_) != length)
        return Fail("cannot write frame");
    // Indexing by channel stays in range: kAllChannels passes the check above only with kInfo, so
    // a key frame has a channel below header_.channels, the size Open gave index_.
    if (type == grec::kKey) index_[channel].push_back({timestampUs, offset_});
    offset_ += sizeof(raw) + length;
    ++frames_;
    // Keeps the greatest time, not the latest written, as cameras may interleave.
    if (timestampUs > lastUs_) lastUs_ = timestampUs;
    return true;
}

bool CGrecWriter::Finish() {
    errno = 0;
    if (!file_) return Fail("file not open");
    const auto index = grec::EncodeIndex(index_);
    if (std::fwrite(index.data(), 1, index.size(), file_) != index.size())
        return Fail("cannot write index");
    header_.indexOffset = offset_;
    header_.endUs = lastUs_;
    uint8_t raw[grec::kHeaderSize];
    grec::EncodeHeader(header_, raw);
    if (!WriteAt(0, raw, sizeof(raw))) return Fail("cannot write header");
    const bool ok = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when fclose fails, since the stream is gone by then and Fail() would close it a
    // second time.
    file_ = nullptr;
    if (!ok || !closed) return Fail("cannot close file");
    return true;
}

void CGrecWriter::Abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}
