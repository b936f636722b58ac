// Reads one camera of a .grec file: header, key-frame index (from the file, or rebuilt by
// scanning when the writer never finished), frame records in file order, key-frame seeks and
// backward key-frame steps. Never trusts a length read from the file. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grec_format.h"

class CGrecReader {
  public:
    enum { kOpened = 0, kNotGrec = 1, kUnreadable = 2 };

    struct Frame {
        uint64_t timestampUs = 0;
        uint8_t type = 0;
        const uint8_t *data = nullptr;
        uint32_t length = 0;
    };

    CGrecReader() = default;
    ~CGrecReader();
    CGrecReader(const CGrecReader &) = delete;
    CGrecReader &operator=(const CGrecReader &) = delete;

    // kOpened, kNotGrec (no such file or not a .grec file) or kUnreadable (a .grec file with a
    // damaged header, or without that camera).
    int Open(const std::string &path, int channel);

    const grec::Header &Header() const { return header_; }
    uint64_t BeginUs() const { return header_.beginUs; }
    uint64_t EndUs() const { return endUs_; }
    bool HadIndex() const { return hadIndex_; }
    const std::vector<grec::IndexEntry> &Keys() const { return index_[channel_]; }

    // The next record of this camera (its own and the shared info frames) in `slot` (0 or 1;
    // the data stays valid until that slot is loaded again). With infoOnly, other records are
    // skipped without reading their data. False at the end of the readable records.
    bool Next(Frame &frame, int slot, bool infoOnly);
    // Next and NextBeside pass over records of other types by their headers alone (bit
    // 1 << type set for each type wanted; 0: every type).
    void SetFrameTypes(uint32_t types) { types_ = types; }
    // Like Next, but only when the next record is of the other kind than `type` (video against
    // audio/info); otherwise nothing is read and the position stays.
    bool NextBeside(uint8_t type, Frame &frame, int slot);
    void SeekBegin();
    // Positions at the last key frame at or before the time (the first one when earlier),
    // on the first record of that moment: the sound and info frames stamped with the key
    // frame's time that precede it. The first key frame's moment is the start of the file,
    // without the video frames before that key frame.
    bool SeekKey(uint64_t timestampUs);
    // The key frame before the one given last (at first: before the read position).
    bool PreviousKey(Frame &frame);

  private:
    bool ReadAt(uint64_t offset, uint8_t *out, size_t length) const;
    bool ReadDirect(uint64_t offset, uint8_t *out, size_t length) const;
    // Finds the first valid record at or after `from` (skipping damage), without reading data.
    bool FindRecord(uint64_t from, uint64_t &at, grec::FrameHeader &fh) const;
    uint64_t FindSync(uint64_t from) const;
    // Decodes the record header exactly at pos; false when it is not a whole valid record.
    bool RecordAt(uint64_t pos, grec::FrameHeader &fh) const;
    bool Mine(const grec::FrameHeader &fh) const;
    bool NextMine(uint64_t &at, grec::FrameHeader &fh, bool infoOnly) const;
    bool Load(uint64_t at, const grec::FrameHeader &fh, int slot, Frame &frame);
    uint64_t MomentStart(const grec::IndexEntry &key, uint64_t from) const;
    bool LoadIndex();
    void ScanIndex();
    void Close();

    int fd_ = -1;
    int channel_ = 0;
    grec::Header header_;
    grec::Index index_;
    uint64_t framesEnd_ = 0;
    uint64_t endUs_ = 0;
    uint64_t pos_ = 0;
    long backKey_ = -1;                // index of the key frame PreviousKey gave last, -1: none
    bool skipVideoBeforeKey_ = false;  // after a seek to the first key frame
    uint32_t types_ = 0;               // frame types wanted; 0: all
    bool hadIndex_ = false;
    std::vector<uint8_t> buffers_[2];
    static constexpr size_t kWindowSize = 256 * 1024;
    mutable std::vector<uint8_t> window_;  // the file from windowAt_, windowLength_ bytes
    mutable uint64_t windowAt_ = 0;
    mutable size_t windowLength_ = 0;
};
