// CAviWriter: writes one AVI 1.0 file (RIFF AVI with an idx1 index): one video stream, up to
// eight audio streams and "00tx" text chunks. A fixed 2048-byte header is reserved at the start
// and rewritten provisionally whenever a stream is declared, so a file that is never closed
// still opens; Close appends the index and writes the final header. Every chunk that was
// accepted stays readable: a refused or failed chunk leaves the file and index as they were.
// Chunks are gathered in a batch buffer and written with one system call per batch of at least
// kBatchSize bytes (and before the index, by Close and by the destructor); the bytes of the file
// are those of one write per chunk. The room of each batch is reserved on the disk before a
// chunk goes into it, so a full disk or the process's file size limit refuses the chunk itself.
// A writer is used by one thread at a time (the converter's worker, or the host's thread in
// Start and Stop, which never overlap with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

class CAviWriter {
  public:
    // Size of the reserved header; the first chunk starts here.
    static constexpr uint32_t kHeaderSize = 2048;
    // Largest file, index included (keeps every offset well inside 32 bits).
    static constexpr uint32_t kSizeLimit = 0xFEFFF7FFu;
    static constexpr int32_t kMaxAudioTracks = 8;
    // Chunks are written once this many bytes are gathered.
    static constexpr size_t kBatchSize = 256 * 1024;
    // Index flag of a key frame (AVIIF_KEYFRAME).
    static constexpr uint32_t kIndexKeyFrame = 0x10;

    // Why a chunk, the index or Close failed (the results below and LastFailure):
    //   kSizeLimit   refused: the file would pass its size limit (AVI or the process's)
    //   kRefused     refused: negative length, no data, no audio track declared, 8 tracks
    //   kNoMemory    the index could not grow
    //   kWriteError  the system refused a write, truncate or close (see Errno)

    // Opens or creates path for reading and writing without truncating it (an older, longer
    // file is cut at Close) and reserves the header. sizeLimit caps the file size (index
    // included); lower values serve tests. The process's file size limit (ulimit -f) lowers it
    // further, so that the file can still be completed when the limit is reached. Null when
    // the file cannot be opened or the header room cannot be written.
    static std::unique_ptr<CAviWriter> Open(const char *path, uint32_t sizeLimit = kSizeLimit);
    // Closes the file without finishing it (its provisional header stays).
    virtual ~CAviWriter();
    CAviWriter(const CAviWriter &) = delete;
    CAviWriter &operator=(const CAviWriter &) = delete;

    // Declares the video stream. The compressor keeps its first 4 characters; one beginning
    // with "RGB" becomes 4 zero bytes. Rewrites the provisional header.
    void SetVideo(int32_t width, int32_t height, double frameRate, const char *compressor);
    // Declares a new audio track, which becomes the current one; rewrites the provisional
    // header. kRefused when 8 tracks are declared already (the header has room for no more).
    trimel::Status SetAudio(int32_t channels, int32_t samplesPerSec, int32_t bitsPerSample,
                            int32_t formatTag, int32_t rateValue);

    // Append one chunk each; kOk, or why the chunk was refused or could not be written.
    trimel::Status WriteVideoFrame(const void *data, int32_t length, bool keyFrame);
    trimel::Status WriteAudio(const void *data, int32_t length);
    trimel::Status WriteText(const void *data, int32_t length);

    // Writes the index and the final header and cuts the file after the index, then closes
    // it. kOk, or the reason of the step that failed (the file is closed whatever the result).
    trimel::Status Close();

    // "00tx" chunks get index entries only when set. Off by default: ffmpeg-based readers take
    // text chunks for pictures of stream 0, so the final header then tells readers to go by
    // the index (main-header flags 0x130), which leaves the text chunks out.
    void SetIndexText(bool index) { indexText_ = index; }

    // The reason of the last failure (kOk before any), with the system's error number for
    // kWriteError; and that reason as a short text ("disk full", "file size limit reached", ...).
    trimel::Status LastFailure() const { return failure_; }
    int Errno() const { return errno_; }
    std::string FailureText() const;
    uint32_t SizeLimit() const { return sizeLimit_; }

    int32_t FrameCount() const { return videoFrames_; }
    void SetFrameCount(int32_t frames) { videoFrames_ = frames; }
    double FrameRate() const { return frameRate_; }
    void SetFrameRate(double rate) {
        frameRate_ = rate;
        rateDen_ = 0;
    }
    // An exact rate num / den (30000 / 1001): the video stream declares it as rate over
    // scale, so players keep a long file in step; den 1 is declared over 1 000 000 as any rate.
    void SetFrameRate(uint32_t num, uint32_t den) {
        frameRate_ = den ? double(num) / den : 0;
        rateNum_ = num;
        rateDen_ = num ? den : 0;
    }
    int32_t BeginSecond() const { return beginSecond_; }
    void SetBeginSecond(int32_t second) { beginSecond_ = second; }
    int32_t EndSecond() const { return endSecond_; }
    void SetEndSecond(int32_t second) { endSecond_ = second; }
    int32_t AudioExtra() const { return audioExtra_; }
    void SetAudioExtra(int32_t extra) { audioExtra_ = extra; }
    // File offset where the next chunk goes.
    uint32_t Position() const { return position_; }

    // A place between two chunks to come back to: the file as it was there.
    struct Mark {
        uint32_t position = kHeaderSize;
        size_t entries = 0;
        int32_t videoFrames = 0;
        uint32_t audioBytes[kMaxAudioTracks] = {};
    };
    Mark GetMark() const;
    // Takes back every chunk written since mark: the next chunk goes where mark stood, and
    // Close cuts the file there (after the index).
    void RollBack(const Mark &mark);

  private:
    struct AudioTrack {
        int32_t formatTag = 0, channels = 0, samplesPerSec = 0, bitsPerSample = 0, rateValue = 0;
        uint32_t bytes = 0;
    };
    struct IndexEntry {
        uint32_t id, flags, offset, length;
    };

    CAviWriter(int fd, uint32_t sizeLimit);
    trimel::Status AppendChunk(uint32_t id, uint32_t flags, const void *data, int32_t length);
    // Builds the 2048 header bytes; provisional ones describe a file still being written.
    void BuildHeader(uint8_t *header, bool final, bool indexWritten) const;
    size_t PutAudioList(uint8_t *at, const AudioTrack &track, bool final) const;
    void WriteProvisionalHeader();
    bool WriteIndex();
    bool WriteAt(const void *data, size_t length, uint32_t offset);
    // Keeps failure as the last failure; Fail also returns it.
    void Record(trimel::Status failure, int error);
    trimel::Status Fail(trimel::Status failure, int error = 0);
    // Makes sure the disk holds room up to end (the file's size unchanged); false with errno
    // when the disk or the process's file size limit has none.
    bool ReserveUpTo(uint64_t end);
    // Writes the gathered chunks; on failure takes back those that did not reach the file.
    bool FlushBatch();
    // The size limit lowered to the process's file size limit of now.
    uint32_t CurrentSizeLimit() const;

    int fd_ = -1;
    uint32_t sizeLimit_;
    // Chunks gathered since the last write: their bytes, the file offset of the first, and the
    // file as it was before them (what a failed batch write goes back to).
    std::vector<uint8_t> batch_;
    uint32_t batchStart_ = kHeaderSize;
    Mark batchMark_;
    uint64_t reservedEnd_ = 0;  // the disk holds room up to here
    bool canReserve_ = true;    // the file system takes reservations
    int32_t width_ = 0, height_ = 0;
    double frameRate_ = 0;
    uint32_t rateNum_ = 0, rateDen_ = 0;  // the exact rate, when given as a fraction (den > 1)
    char compressor_[5] = {};
    int32_t videoFrames_ = 0;
    AudioTrack tracks_[kMaxAudioTracks];
    int32_t trackCount_ = 0;
    int32_t currentTrack_ = -1;
    uint32_t position_ = kHeaderSize;
    std::vector<IndexEntry> index_;
    int32_t beginSecond_ = 0, endSecond_ = 0;
    int32_t audioExtra_ = 0;
    bool indexText_ = false;
    uint32_t unindexed_ = 0;  // chunks written without an index entry
    trimel::Status failure_ = trimel::Status::kOk;
    int errno_ = 0;
};
