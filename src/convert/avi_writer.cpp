#include "convert/avi_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

using trimel::Status;

namespace {

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kVideoChunk = FourCc("00dc");
constexpr uint32_t kTextChunk = FourCc("00tx");
constexpr uint32_t kIndexChunk = FourCc("idx1");
constexpr size_t kIndexEntrySize = 16;
// The index grows by this many entries at a time.
constexpr size_t kIndexGrowth = 4096;
// Where the movie list starts: "LIST" at 2036, its length at 2040, "movi" at 2044.
constexpr uint32_t kMovieListOffset = 2036;
constexpr uint32_t kMovieTypeOffset = 2044;
// Main-header flags: has an index, interleaved.
constexpr uint32_t kFlagsHasIndex = 0x10;
constexpr uint32_t kFlagsInterleaved = 0x100;
// Readers must go by the index: set when chunks were left out of it, which a reader walking
// the movie list would still take for packets of stream 0 ("00tx").
constexpr uint32_t kFlagsMustUseIndex = 0x20;
// Provisional lengths of a file still being written.
constexpr uint32_t kOpenLength = 0xFEFFF003u;
constexpr uint32_t kAudioStreamFlags = 0x15679832u;
constexpr size_t kAudioListSize = 100;

// Little-endian stores into the header buffer; each returns the offset after the value.
size_t Put32(uint8_t *buffer, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) buffer[at + i] = uint8_t(value >> (8 * i));
    return at + 4;
}
size_t Put16(uint8_t *buffer, size_t at, uint32_t value) {
    buffer[at] = uint8_t(value);
    buffer[at + 1] = uint8_t(value >> 8);
    return at + 2;
}
size_t PutId(uint8_t *buffer, size_t at, const char (&id)[5]) {
    return Put32(buffer, at, FourCc(id));
}

// frames per second -> microseconds per frame, and the stream rate over a scale of 1 000 000.
uint32_t MicrosecondsPerFrame(double rate) {
    return rate < 0.001 ? 0 : uint32_t(1000000.0 / rate + 0.5);
}
uint32_t RateOverMillion(double rate) {
    return rate < 0.001 ? 0 : uint32_t(rate * 1000000.0 + 0.5);
}

// Writes every byte of the vectors at offset, going on after partial writes.
bool WriteVectorsAt(int fd, iovec *vectors, int count, off_t offset) {
    while (count > 0) {
        const ssize_t written = pwritev(fd, vectors, count, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;  // no progress: the device takes no more
        if (written <= 0) return false;
        offset += written;
        size_t left = size_t(written);
        while (count > 0 && left >= vectors->iov_len) {
            left -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<uint8_t *>(vectors->iov_base) + left;
            vectors->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<CAviWriter> CAviWriter::Open(const char *path, uint32_t sizeLimit) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // A write past the process's file size limit would fail half-way (or end the process), and
    // the index could no longer be written: the writer keeps below that limit instead.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < sizeLimit)
        sizeLimit = uint32_t(limit.rlim_cur);
    std::unique_ptr<CAviWriter> writer(new (std::nothrow) CAviWriter(fd, sizeLimit));
    if (!writer) {
        ::close(fd);
        return nullptr;
    }
    try {
        // A batch never grows past this: a chunk that fills it is written with it at once.
        writer->batch_.reserve(kBatchSize);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    const uint8_t zeros[kHeaderSize] = {};
    if (!writer->WriteAt(zeros, sizeof zeros, 0)) return nullptr;  // the destructor closes fd
    return writer;
}

CAviWriter::CAviWriter(int fd, uint32_t sizeLimit) : fd_(fd), sizeLimit_(sizeLimit) {}

CAviWriter::~CAviWriter() {
    if (fd_ < 0) return;
    FlushBatch();  // an unfinished file keeps every chunk it took
    ::close(fd_);
}

void CAviWriter::SetVideo(int32_t width, int32_t height, double frameRate, const char *compressor) {
    width_ = width;
    height_ = height;
    frameRate_ = frameRate;
    rateDen_ = 0;
    std::memset(compressor_, 0, sizeof compressor_);
    if (compressor && std::strncmp(compressor, "RGB", 3) != 0)
        std::strncpy(compressor_, compressor, 4);
    WriteProvisionalHeader();
}

Status CAviWriter::SetAudio(int32_t channels, int32_t samplesPerSec, int32_t bitsPerSample,
                            int32_t formatTag, int32_t rateValue) {
    if (trackCount_ >= kMaxAudioTracks) return Status::kRefused;
    AudioTrack &track = tracks_[trackCount_];
    track = AudioTrack{formatTag, channels, samplesPerSec, bitsPerSample, rateValue, 0};
    currentTrack_ = trackCount_++;
    WriteProvisionalHeader();
    return Status::kOk;
}

Status CAviWriter::WriteVideoFrame(const void *data, int32_t length, bool keyFrame) {
    const Status appended = AppendChunk(kVideoChunk, keyFrame ? kIndexKeyFrame : 0, data, length);
    if (!trimel::Ok(appended)) return appended;
    ++videoFrames_;
    return Status::kOk;
}

Status CAviWriter::WriteAudio(const void *data, int32_t length) {
    if (currentTrack_ < 0) return Fail(Status::kRefused);
    // "01wb" for the first track, "02wb" for the second, ...
    const uint32_t id =
        uint32_t('0') | uint32_t('0' + (currentTrack_ + 1) % 10) << 8 | FourCc("\0\0wb");
    const Status appended = AppendChunk(id, 0, data, length);
    if (!trimel::Ok(appended)) return appended;
    tracks_[currentTrack_].bytes += uint32_t(length);
    return Status::kOk;
}

Status CAviWriter::WriteText(const void *data, int32_t length) {
    // Index flags stay 0; the readers of the text chunks go by their id. Whether the chunk is
    // indexed at all is the owner's choice (docs/avi-output.md).
    return AppendChunk(kTextChunk, 0, data, length);
}

void CAviWriter::Record(Status failure, int error) {
    failure_ = failure;
    errno_ = error;
}

Status CAviWriter::Fail(Status failure, int error) {
    Record(failure, error);
    return failure;
}

std::string CAviWriter::FailureText() const {
    switch (failure_) {
        case Status::kSizeLimit:
            return "file size limit reached";
        case Status::kRefused:
            return "chunk refused by the AVI writer";
        case Status::kNoMemory:
            return "out of memory for the index";
        case Status::kWriteError:
            break;
        default:  // kOk; the writer records no other reason
            return "";
    }
    if (errno_ == ENOSPC) return "disk full";
    if (errno_ == EDQUOT) return "disk quota exceeded";
    if (errno_ == EFBIG) return "file size limit reached";
    return std::string("write error: ") + std::strerror(errno_);
}

Status CAviWriter::AppendChunk(uint32_t id, uint32_t flags, const void *data, int32_t length) {
    if (fd_ < 0 || length < 0 || (length > 0 && !data)) return Fail(Status::kRefused);
    // RIFF chunks are padded to an even length; the index grows by one entry per chunk and the
    // file must keep room for it.
    const uint64_t padded = (uint64_t(length) + 1) & ~uint64_t(1);
    const uint64_t needed =
        uint64_t(position_) + 8 + padded + kIndexEntrySize * (index_.size() + 1) + 8;
    if (needed > CurrentSizeLimit()) return Fail(Status::kSizeLimit);
    const bool indexed = id != kTextChunk || indexText_;
    if (indexed && index_.size() == index_.capacity()) {
        try {
            index_.reserve(index_.size() + kIndexGrowth);
        } catch (const std::bad_alloc &) {
            return Fail(Status::kNoMemory);
        }
    }
    if (batch_.empty()) {
        batchStart_ = position_;
        batchMark_ = GetMark();
    }
    const uint64_t chunkEnd = uint64_t(position_) + 8 + padded;
    if (!ReserveUpTo(chunkEnd)) return Fail(Status::kWriteError, errno);
    uint8_t header[8];
    Put32(header, 0, id);
    Put32(header, 4, uint32_t(length));
    uint8_t pad = 0;
    const size_t padLength = size_t(padded - uint64_t(length));
    const bool fills = batch_.size() + size_t(chunkEnd - position_) >= kBatchSize;
    if (fills) {
        // The batch and this chunk in one write, without copying the chunk.
        iovec vectors[4] = {{batch_.data(), batch_.size()},
                            {header, sizeof header},
                            {const_cast<void *>(data), size_t(length)},
                            {&pad, padLength}};
        if (!WriteVectorsAt(fd_, vectors, 4, off_t(batchStart_))) {
            const int error = errno;
            RollBack(batchMark_);
            batch_.clear();
            return Fail(Status::kWriteError, error);
        }
        batch_.clear();
    } else {
        const auto *bytes = static_cast<const uint8_t *>(data);
        batch_.insert(batch_.end(), header, header + sizeof header);
        if (length > 0) batch_.insert(batch_.end(), bytes, bytes + length);
        if (padLength) batch_.push_back(0);
    }
    if (indexed)
        index_.push_back({id, flags, position_, uint32_t(length)});
    else
        ++unindexed_;
    position_ = uint32_t(chunkEnd);
    return Status::kOk;
}

uint32_t CAviWriter::CurrentSizeLimit() const {
    // The process's limit may have been lowered since the file was opened; a write past it
    // would fail half done, so the chunk is refused as at the writer's own limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < sizeLimit_)
        return uint32_t(limit.rlim_cur);
    return sizeLimit_;
}

bool CAviWriter::ReserveUpTo(uint64_t end) {
    if (!canReserve_ || end <= reservedEnd_) return true;
    // Room for a few batches at a time: one call per megabyte or so.
    const uint64_t from = std::max<uint64_t>(reservedEnd_, position_);
    const uint64_t to = end + 4 * kBatchSize;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from)) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return false;
        canReserve_ = false;  // the chunks are written unreserved, as a plain write would be
        return true;
    }
    reservedEnd_ = to;
    return true;
}

bool CAviWriter::FlushBatch() {
    if (batch_.empty()) return true;
    iovec vector{batch_.data(), batch_.size()};
    const bool written = WriteVectorsAt(fd_, &vector, 1, off_t(batchStart_));
    const int error = errno;
    if (!written) RollBack(batchMark_);
    batch_.clear();
    errno = error;
    return written;
}

bool CAviWriter::WriteAt(const void *data, size_t length, uint32_t offset) {
    iovec vector{const_cast<void *>(data), length};
    return WriteVectorsAt(fd_, &vector, 1, off_t(offset));
}

void CAviWriter::WriteProvisionalHeader() {
    uint8_t header[kHeaderSize];
    BuildHeader(header, false, false);
    WriteAt(header, sizeof header, 0);
}

bool CAviWriter::WriteIndex() {
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(8 + kIndexEntrySize * index_.size());
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
    size_t at = Put32(bytes.data(), 0, kIndexChunk);
    at = Put32(bytes.data(), at, uint32_t(kIndexEntrySize * index_.size()));
    for (const IndexEntry &entry : index_) {
        at = Put32(bytes.data(), at, entry.id);
        at = Put32(bytes.data(), at, entry.flags);
        at = Put32(bytes.data(), at, entry.offset);
        at = Put32(bytes.data(), at, entry.length);
    }
    return WriteAt(bytes.data(), bytes.size(), position_);
}

CAviWriter::Mark CAviWriter::GetMark() const {
    Mark mark;
    mark.position = position_;
    mark.entries = index_.size();
    mark.videoFrames = videoFrames_;
    for (int32_t t = 0; t < kMaxAudioTracks; ++t) mark.audioBytes[t] = tracks_[t].bytes;
    return mark;
}

void CAviWriter::RollBack(const Mark &mark) {
    if (mark.position > position_ || mark.entries > index_.size()) return;
    if (mark.position >= batchStart_ && !batch_.empty())
        batch_.resize(mark.position - batchStart_);
    else
        batch_.clear();
    position_ = mark.position;
    index_.resize(mark.entries);
    videoFrames_ = mark.videoFrames;
    for (int32_t t = 0; t < kMaxAudioTracks; ++t) tracks_[t].bytes = mark.audioBytes[t];
}

Status CAviWriter::Close() {
    if (fd_ < 0) return Fail(Status::kRefused);
    const bool flushed = FlushBatch();
    if (!flushed) Record(Status::kWriteError, errno);
    const bool indexWritten = WriteIndex();
    if (!indexWritten) Record(errno == ENOMEM ? Status::kNoMemory : Status::kWriteError, errno);
    // Without its index the file ends after the last chunk and says it has none, so readers
    // scan the chunks instead of looking for an index that is not there.
    const uint32_t end =
        indexWritten ? uint32_t(position_ + 8 + kIndexEntrySize * index_.size()) : position_;
    uint8_t header[kHeaderSize];
    BuildHeader(header, true, indexWritten);
    Put32(header, 4, end - 8);
    const bool finished = WriteAt(header, sizeof header, 0) && ::ftruncate(fd_, off_t(end)) == 0;
    if (!finished) Record(Status::kWriteError, errno);
    // Room reserved past the end is given back (nothing fails when it cannot be).
    if (reservedEnd_ > end)
        (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(end),
                          off_t(reservedEnd_ - end));
    const bool closed = ::close(fd_) == 0;
    if (!closed && finished && indexWritten) Record(Status::kWriteError, errno);
    fd_ = -1;
    index_.clear();
    index_.shrink_to_fit();
    return flushed && finished && closed && indexWritten ? Status::kOk : failure_;
}

size_t CAviWriter::PutAudioList(uint8_t *h, const AudioTrack &track, bool final) const {
    const uint32_t sampleSize =
        std::max<uint32_t>(uint32_t((track.bitsPerSample + 7) / 8) * uint32_t(track.channels), 4);
    size_t at = 0;
    at = PutId(h, at, "LIST");
    at = Put32(h, at, kAudioListSize - 8);
    at = PutId(h, at, "strl");
    at = PutId(h, at, "strh");
    at = Put32(h, at, 56);
    at = PutId(h, at, "auds");
    at = Put32(h, at, 0);                                         // handler
    at = Put32(h, at, final ? kAudioStreamFlags : 0);             // flags
    at = Put32(h, at, final ? uint32_t(audioExtra_) : 0);         // extra value
    at = Put32(h, at, 0);                                         // initial frames
    at = Put32(h, at, sampleSize / 4);                            // scale
    at = Put32(h, at, uint32_t(track.rateValue) / 8);             // rate
    at = Put32(h, at, 0);                                         // start
    at = Put32(h, at, final ? 4 * track.bytes / sampleSize : 0);  // length
    at = Put32(h, at, 0);                                         // suggested buffer size
    at = Put32(h, at, 0xFFFFFFFFu);                               // quality
    at = Put32(h, at, sampleSize / 4);                            // sample size
    at = Put32(h, at, 0);                                         // frame rectangle
    at = Put32(h, at, 0);
    at = PutId(h, at, "strf");
    at = Put32(h, at, 16);
    at = Put16(h, at, uint32_t(track.formatTag));
    at = Put16(h, at, uint32_t(track.channels));
    at = Put32(h, at, uint32_t(track.samplesPerSec));
    at = Put32(h, at, uint32_t(track.rateValue) / 8);  // average bytes per second
    at = Put16(h, at, sampleSize / 4);                 // block align
    at = Put16(h, at, uint32_t(track.bitsPerSample));
    return at;
}

void CAviWriter::BuildHeader(uint8_t *h, bool final, bool indexWritten) const {
    std::memset(h, 0, kHeaderSize);
    const uint32_t tracks = uint32_t(trackCount_);
    const uint32_t frames = final ? uint32_t(videoFrames_) : 0;
    size_t at = 0;
    at = PutId(h, at, "RIFF");
    at = Put32(h, at,
               final ? position_ + 8 + uint32_t(kIndexEntrySize * index_.size()) - 8 : kOpenLength);
    at = PutId(h, at, "AVI ");
    at = PutId(h, at, "LIST");
    at = Put32(h, at, 192 + kAudioListSize * tracks);
    at = PutId(h, at, "hdrl");
    // Main header.
    at = PutId(h, at, "avih");
    at = Put32(h, at, 56);
    at = Put32(h, at, MicrosecondsPerFrame(frameRate_));
    at = Put32(h, at, 0);  // maximum bytes per second
    at = Put32(h, at, 0);  // padding granularity
    uint32_t flags = kFlagsHasIndex | kFlagsInterleaved;
    if (final && !indexWritten) flags = kFlagsInterleaved;
    if (final && indexWritten && unindexed_ > 0) flags |= kFlagsMustUseIndex;
    at = Put32(h, at, flags);
    at = Put32(h, at, frames);
    at = Put32(h, at, 0);  // initial frames
    at = Put32(h, at, tracks + 1);
    at = Put32(h, at, 0);  // suggested buffer size
    at = Put32(h, at, uint32_t(width_));
    at = Put32(h, at, uint32_t(height_));
    at = Put32(h, at, 0);
    at = Put32(h, at, final ? uint32_t(int32_t(frameRate_)) : 0);
    at = Put32(h, at, final ? uint32_t(beginSecond_) : 0);
    at = Put32(h, at, final ? uint32_t(endSecond_) : 0);
    // Video stream list.
    at = PutId(h, at, "LIST");
    at = Put32(h, at, 116);
    at = PutId(h, at, "strl");
    at = PutId(h, at, "strh");
    at = Put32(h, at, 56);
    at = PutId(h, at, "vids");
    std::memcpy(h + at, compressor_, 4);
    at += 4;
    at = Put32(h, at, 0);  // flags
    at = Put32(h, at, 0);  // priority and language
    at = Put32(h, at, 0);  // initial frames
    if (rateDen_ > 1) {
        at = Put32(h, at, rateDen_);
        at = Put32(h, at, rateNum_);
    } else {
        at = Put32(h, at, 1000000);
        at = Put32(h, at, RateOverMillion(frameRate_));
    }
    at = Put32(h, at, 0);  // start
    at = Put32(h, at, frames);
    at = Put32(h, at, 0);  // suggested buffer size
    at = Put32(h, at, 0xFFFFFFFFu);
    at = Put32(h, at, 0);  // sample size
    at += 8;               // frame rectangle
    at = PutId(h, at, "strf");
    at = Put32(h, at, 40);
    at = Put32(h, at, 40);
    at = Put32(h, at, uint32_t(width_));
    at = Put32(h, at, uint32_t(height_));
    at = Put16(h, at, 1);
    at = Put16(h, at, 24);
    std::memcpy(h + at, compressor_, 4);
    at += 4;
    at = Put32(h, at, uint32_t(width_) * uint32_t(height_) * 3);
    at += 16;
    for (int32_t t = 0; t < trackCount_; ++t) at += PutAudioList(h + at, tracks_[t], final);
    if (final) {
        at = PutId(h, at, "LIST");
        at = Put32(h, at, 76);
        at = PutId(h, at, "INFO");
        at = PutId(h, at, "ISFT");
        at = Put32(h, at, 64);
        at += 64;
    }
    // Filler up to the movie list, which always starts at the same offset.
    at = PutId(h, at, "JUNK");
    Put32(h, at, uint32_t(kMovieListOffset - 4 - at));
    const uint32_t movieLength = position_ - kMovieTypeOffset;
    Put32(h, kMovieListOffset, FourCc("LIST"));
    Put32(h, kMovieListOffset + 4, final ? movieLength : kOpenLength);
    Put32(h, kMovieTypeOffset, FourCc("movi"));
}
