#include "grec_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kScanChunk = 64 * 1024;
}

CGrecReader::~CGrecReader() { Close(); }

void CGrecReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    windowLength_ = 0;
}

// Records are read front to back in small pieces (a 24-byte header, then the payload): they
// come out of a window of the file read in one call, which saves most system calls.
bool CGrecReader::ReadAt(uint64_t offset, uint8_t *out, size_t length) const {
    // Nothing to copy (an empty file's header read): the window may not even exist yet.
    if (length == 0) return true;
    if (length < kWindowSize / 2) {
        if (offset < windowAt_ || offset + length > windowAt_ + windowLength_) {
            window_.resize(kWindowSize);
            windowLength_ = 0;
            windowAt_ = offset;
            const ssize_t n = ::pread(fd_, window_.data(), window_.size(), off_t(offset));
            if (n > 0) windowLength_ = size_t(n);
        }
        if (offset >= windowAt_ && offset + length <= windowAt_ + windowLength_) {
            std::memcpy(out, window_.data() + (offset - windowAt_), length);
            return true;
        }
    }
    return ReadDirect(offset, out, length);
}

bool CGrecReader::ReadDirect(uint64_t offset, uint8_t *out, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, off_t(offset + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int CGrecReader::Open(const std::string &path, int channel) {
    Close();
    // Non-blocking, so that a FIFO or device under the name cannot stall the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return kNotGrec;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Close(), kNotGrec;
    const uint64_t size = uint64_t(st.st_size);
    uint8_t raw[grec::kHeaderSize];
    const size_t got = size < sizeof(raw) ? size_t(size) : sizeof(raw);
    if (!ReadAt(0, raw, got) || !grec::HasMagic(raw, got)) return Close(), kNotGrec;
    if (got < sizeof(raw) || !grec::DecodeHeader(raw, header_) || channel < 0 ||
        channel >= header_.channels)
        return Close(), kUnreadable;
    channel_ = channel;
    framesEnd_ = size;
    if (!LoadIndex()) ScanIndex();
    SeekBegin();
    return kOpened;
}

bool CGrecReader::LoadIndex() {
    hadIndex_ = false;
    const uint64_t at = header_.indexOffset;
    if (at < grec::kHeaderSize || at >= framesEnd_) return false;
    const uint64_t size = framesEnd_ - at;
    // An index holds at most one entry per key-frame record before it.
    if (size > 12 + 4 * grec::kMaxChannels + (at / grec::kFrameHeaderSize) * 16) return false;
    std::vector<uint8_t> raw(size);
    if (!ReadAt(at, raw.data(), raw.size())) return false;
    if (!grec::DecodeIndex(raw.data(), raw.size(), header_.channels, at, index_)) return false;
    framesEnd_ = at;
    endUs_ = std::max(header_.endUs, header_.beginUs);
    hadIndex_ = true;
    return true;
}

void CGrecReader::ScanIndex() {
    index_.assign(header_.channels, {});
    endUs_ = header_.beginUs;
    uint64_t at = grec::kHeaderSize;
    grec::FrameHeader fh;
    while (FindRecord(at, at, fh)) {
        if (fh.type == grec::kKey) index_[fh.channel].push_back({fh.timestampUs, at});
        endUs_ = std::max(endUs_, fh.timestampUs);
        at += grec::kFrameHeaderSize + fh.length;
    }
}

uint64_t CGrecReader::FindSync(uint64_t from) const {
    uint8_t chunk[kScanChunk];
    const uint8_t sync[4] = {'G', 'F', 'R', 'M'};
    while (from + 4 <= framesEnd_) {
        const size_t n = size_t(std::min<uint64_t>(sizeof(chunk), framesEnd_ - from));
        if (!ReadAt(from, chunk, n)) break;
        const uint8_t *hit = std::search(chunk, chunk + n, sync, sync + 4);
        if (hit != chunk + n) return from + uint64_t(hit - chunk);
        if (n < sizeof(chunk)) break;
        from += n - 3;
    }
    return framesEnd_;
}

bool CGrecReader::FindRecord(uint64_t from, uint64_t &at, grec::FrameHeader &fh) const {
    for (uint64_t pos = from; pos + grec::kFrameHeaderSize <= framesEnd_; pos = FindSync(pos + 1)) {
        if (RecordAt(pos, fh)) {
            at = pos;
            return true;
        }
    }
    return false;
}

bool CGrecReader::RecordAt(uint64_t pos, grec::FrameHeader &fh) const {
    uint8_t raw[grec::kFrameHeaderSize];
    if (pos < grec::kHeaderSize || pos > framesEnd_ || framesEnd_ - pos < sizeof(raw) ||
        !ReadAt(pos, raw, sizeof(raw)) || !grec::DecodeFrameHeader(raw, header_.channels, fh))
        return false;
    return fh.length <= framesEnd_ - pos - sizeof(raw);  // else cut off or damaged
}

bool CGrecReader::Mine(const grec::FrameHeader &fh) const {
    return fh.channel == channel_ || fh.channel == grec::kAllChannels;
}

bool CGrecReader::NextMine(uint64_t &at, grec::FrameHeader &fh, bool infoOnly) const {
    uint64_t pos = pos_;
    while (FindRecord(pos, at, fh)) {
        const bool wanted = types_ == 0 || (fh.type < 32 && (types_ >> fh.type & 1u));
        if (Mine(fh) && wanted && (!infoOnly || fh.type == grec::kInfo) &&
            !(skipVideoBeforeKey_ && fh.type == grec::kVideo))
            return true;
        pos = at + grec::kFrameHeaderSize + fh.length;
    }
    return false;
}

bool CGrecReader::Load(uint64_t at, const grec::FrameHeader &fh, int slot, Frame &frame) {
    auto &buf = buffers_[slot & 1];
    buf.resize(std::max<size_t>(fh.length, 1));
    if (!ReadAt(at + grec::kFrameHeaderSize, buf.data(), fh.length)) return false;
    frame = {fh.timestampUs, fh.type, buf.data(), fh.length};
    if (fh.type == grec::kKey) skipVideoBeforeKey_ = false;
    pos_ = at + grec::kFrameHeaderSize + fh.length;
    return true;
}

bool CGrecReader::Next(Frame &frame, int slot, bool infoOnly) {
    backKey_ = -1;
    uint64_t at;
    grec::FrameHeader fh;
    if (!NextMine(at, fh, infoOnly)) {
        pos_ = framesEnd_;
        return false;
    }
    return Load(at, fh, slot, frame);
}

bool CGrecReader::NextBeside(uint8_t type, Frame &frame, int slot) {
    uint64_t at;
    grec::FrameHeader fh;
    if (!NextMine(at, fh, false)) return false;
    const bool video = type <= grec::kVideo, nextVideo = fh.type <= grec::kVideo;
    return video != nextVideo && Load(at, fh, slot, frame);
}

void CGrecReader::SeekBegin() {
    pos_ = grec::kHeaderSize;
    backKey_ = -1;
    skipVideoBeforeKey_ = false;
}

bool CGrecReader::SeekKey(uint64_t timestampUs) {
    const auto &keys = Keys();
    backKey_ = -1;
    skipVideoBeforeKey_ = false;
    if (keys.empty()) return false;
    // Linear: a rebuilt index of a damaged file need not be in time order.
    const grec::IndexEntry *best = &keys.front();
    for (const auto &k : keys)
        if (k.timestampUs <= timestampUs &&
            (best->timestampUs > timestampUs || k.timestampUs >= best->timestampUs))
            best = &k;
    bool firstKey = true;
    uint64_t from = grec::kHeaderSize;  // the key frame before this one, to scan from
    for (const auto &k : keys) {
        if (k.offset < best->offset && k.offset >= from) {
            from = k.offset;
            firstKey = false;
        }
    }
    if (firstKey) {
        // The first key frame's moment is the start of the recording: everything of this
        // camera from the first record on, but video frames before that key frame, which
        // cannot be decoded.
        pos_ = grec::kHeaderSize;
        skipVideoBeforeKey_ = true;
    } else {
        pos_ = MomentStart(*best, from);
    }
    return true;
}

// The writer puts the sound and info frames of a moment before that moment's key frame, so a
// seek that started at the key frame itself would pass over them. The seek lands on the first
// of this camera's records before the key frame that share its time.
uint64_t CGrecReader::MomentStart(const grec::IndexEntry &key, uint64_t from) const {
    uint64_t landing = key.offset;
    bool inRun = false;
    grec::FrameHeader fh;
    for (uint64_t at = from; at < key.offset && FindRecord(at, at, fh) && at < key.offset;
         at += grec::kFrameHeaderSize + fh.length) {
        if (!Mine(fh)) continue;
        if (fh.type <= grec::kVideo || fh.timestampUs != key.timestampUs) {
            inRun = false;
        } else if (!inRun) {
            landing = at;
            inRun = true;
        }
    }
    return inRun ? landing : key.offset;
}

bool CGrecReader::PreviousKey(Frame &frame) {
    const auto &keys = Keys();
    long i = backKey_;
    if (i < 0) {
        auto it =
            std::lower_bound(keys.begin(), keys.end(), pos_,
                             [](const grec::IndexEntry &e, uint64_t p) { return e.offset < p; });
        i = long(it - keys.begin());
    }
    for (--i; i >= 0; --i) {
        grec::FrameHeader fh;
        // An index entry must still name a key frame record of this camera.
        const uint64_t at = keys[i].offset;
        if (RecordAt(at, fh) && fh.type == grec::kKey && fh.channel == channel_ &&
            Load(at, fh, 0, frame)) {
            backKey_ = i;
            return true;
        }
    }
    backKey_ = 0;
    return false;
}
