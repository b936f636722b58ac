#include "playback/src_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "access/folix_mgr.h"
#include "common/auto_lock.h"
#include "common/debug_trace.h"
#include "decode/vdec.h"
#include "decode/video_decoder_factory.h"

namespace {

// ReadUntil reads on while the reader is at most this far ahead of the time asked for;
// SeekAbsolute reads on while it is at least this far behind.
constexpr uint64_t kNearUs = 200000;
constexpr uint64_t kEndMarginUs = 500000;
// A plugin that keeps answering reads with success but without any frame is at its end.
constexpr int kMaxEmptyReads = 64;

bool IsVideo(uint32_t type) { return type == FOLIX_FRAME_KEY || type == FOLIX_FRAME_VIDEO; }

uint64_t AddMs(uint64_t start, int32_t ms, uint64_t extraUs) {
    const int64_t offset = static_cast<int64_t>(ms) * 1000 + static_cast<int64_t>(extraUs);
    if (offset < 0 && static_cast<uint64_t>(-offset) > start) return 0;
    return start + static_cast<uint64_t>(offset);
}

}  // namespace

CSrcFile::CSrcFile() = default;

CSrcFile::~CSrcFile() { Close(); }

int CSrcFile::Open(const char *pluginName, const char *fileName, int32_t channel, Mode mode,
                   const FOLIX_OPENPARAM *params, int32_t paramCount) {
    return OpenReader(pluginName, fileName, channel, mode, params, paramCount, true);
}

int CSrcFile::OpenWithoutVideo(const char *pluginName, const char *fileName, int32_t channel,
                               const FOLIX_OPENPARAM *params, int32_t paramCount) {
    return OpenReader(pluginName, fileName, channel, Mode::kRaw, params, paramCount, false);
}

int CSrcFile::OpenReader(const char *pluginName, const char *fileName, int32_t channel, Mode mode,
                         const FOLIX_OPENPARAM *params, int32_t paramCount, bool video) {
    Close();
    skipVideo_ = !video;
    endOfFile_ = 0;
    drainingDecoder_ = false;
    lastTimestamp_ = 0;
    endLimit_ = 0;
    mode_ = mode;
    droppedLength_ = 0;
    droppedTime_ = 0;

    int result = 1;
    recording_ =
        CFolixMgr::Get()->OpenFile(pluginName, fileName, channel, params, paramCount, 1, &result);
    if (!recording_) return result != 0 ? result : 1;

    marks_ = MarkTally();
    marks_.marked = recording_->HasWatermark() != 0;
    FOLIX_FILEINFO info{};
    recording_->GetFileInfo(&info);
    fileStart_ = info.beginTimestamp;
    frameRate_ = info.frameRate != 0 ? info.frameRate : 25;
    frameRateNtsc_ = info.frameRate != 0 && info.frameRateNtsc == 1;
    videoCodec_ = info.videoCodec != 0 ? info.videoCodec : recording_->GetVideoCodec();
    if (video) MakeDecoder(videoCodec_);

    if (mode_ == Mode::kRaw && video) {
        output_ = std::make_unique<uint8_t[]>(kOutputSize);
        outputCapacity_ = kOutputSize;
    } else {
        output_.reset();
        outputCapacity_ = 0;
    }
    outputLength_ = 0;
    keyFlag_ = 0;

    if (!video) {
        recording_->SetFrameTypes(1u << FOLIX_FRAME_AUDIO | 1u << FOLIX_FRAME_INFO);
        Reposition(fileStart_);
        return 0;
    }
    // Decoding up to the first picture tells the decoder (and the users) the picture size.
    // A read that also builds an info text record does not end this early: the decoder may
    // hold its first pictures back. Nothing read here reaches the callback: reading starts
    // again at the file start.
    recording_->SeekBegin();
    priming_ = true;
    const trimel::ManualResetEvent *stop = std::exchange(stopEvent_, nullptr);
    while (!endOfFile_ && !decoder_->HasPicture()) ReadNext(Mode::kDecode);
    stopEvent_ = stop;
    priming_ = false;
    Reposition(fileStart_);
    // A recording without a decodable picture is still read from the start (its sound and
    // GPS data are wanted even so).
    endOfFile_ = 0;
    drainingDecoder_ = false;
    lastTimestamp_ = 0;
    outputLength_ = 0;
    keyFlag_ = 0;
    return 0;
}

void CSrcFile::MakeDecoder(int videoCodec) {
    videoCodec_ = videoCodec;
    decoder_ = MakeVideoDecoder(videoCodec);
}

void CSrcFile::NoteDropped(const FOLIX_FRAME &frame) {
    if (priming_ || droppedLength_ != 0) return;
    droppedLength_ = frame.length;
    droppedTime_ = frame.timestamp;
}

void CSrcFile::Close() {
    if (recording_) {
        recording_->Close();
        recording_.reset();
    }
    if (decoder_) {
        decoder_->Close();
        decoder_.reset();
    }
}

int CSrcFile::GetFileInfo(FOLIX_FILEINFO *info) {
    return recording_ ? recording_->GetFileInfo(info) : 1;
}

void CSrcFile::SetFrameCallback(FrameCallback callback, uintptr_t user) {
    callback_ = callback;
    callbackUser_ = user;
}

void CSrcFile::SetEnd(int32_t ms) {
    if (ms == GetDuration()) {
        endLimit_ = 0;
        return;
    }
    endLimit_ = AddMs(fileStart_, ms, kEndMarginUs);
    if (endLimit_ == 0) endLimit_ = 1;  // 0 would mean no limit at all
}

int CSrcFile::ReadUntil(uint64_t t) {
    // Whole milliseconds ahead count, as the converter's pacing expects.
    if (t == 0 || lastTimestamp_ <= t || (lastTimestamp_ - t) / 1000 <= kNearUs / 1000)
        ReadNext(mode_);
    return endOfFile_;
}

bool CSrcFile::DrainPicture() {
    // With B-frames the decoder still holds the last pictures when the recording ends: each
    // read hands out one of them, one frame period after the picture before.
    drainingDecoder_ = true;
    if (!decoder_ || decoder_->Drain(1, 1) <= 0) return false;
    lastTimestamp_ += uint64_t(1000000) * FrameRateDen() / FrameRateNum();
    return true;
}

int CSrcFile::ReadNext(Mode mode) {
    int result = 0;
    if (!recording_) {
        endOfFile_ = 1;
        return result;
    }
    int emptyReads = 0;
    for (;;) {
        if (stopEvent_ != nullptr && stopEvent_->IsSet()) return result;
        FOLIX_FRAME frames[2] = {};
        if (drainingDecoder_ || recording_->ReadFrame(&frames[0], &frames[1]) != 0) {
            if (mode == Mode::kDecode && DrainPicture()) return 1;
            endOfFile_ = 1;
            return result;
        }
        if (frames[0].length == 0 && frames[1].length == 0 && ++emptyReads >= kMaxEmptyReads) {
            DebugTrace("CSrcFile::ReadNext: %d reads without a frame, taken as the end",
                       emptyReads);
            if (mode == Mode::kDecode && DrainPicture()) return 1;
            endOfFile_ = 1;
            return result;
        }
        bool taken = false;
        // The second record comes first, so that a video frame in the first is the one left
        // in the output buffer or decoded last.
        if (Deliver(frames[1], mode, taken) != 0) result = 1;
        if (Deliver(frames[0], mode, taken) != 0) result = 1;
        if (endLimit_ != 0 && lastTimestamp_ >= endLimit_) {
            endOfFile_ = 1;
            return result;
        }
        if (taken) return result;
    }
}

int CSrcFile::Deliver(const FOLIX_FRAME &frame, Mode mode, bool &taken) {
    if (frame.length == 0 || frame.data == nullptr) return 0;
    if (IsVideo(frame.type)) return Take(frame, mode, taken);
    if (frame.type == FOLIX_FRAME_INFO && mode_ == Mode::kRaw) {
        BuildInfoTextRecord(frame.data, frame.length, frame.timestamp, infoText_);
        Notify(FOLIX_FRAME_INFO, infoText_, kInfoTextRecordSize, frame.timestamp);
        return 1;
    }
    // Sound, and info frames in decode mode, go to the callback as they are. They never take
    // the place of a video frame taken in the same read.
    if (frame.type == FOLIX_FRAME_AUDIO || frame.type == FOLIX_FRAME_INFO)
        Notify(frame.type, frame.data, frame.length, frame.timestamp);
    return 0;
}

int CSrcFile::Take(const FOLIX_FRAME &frame, Mode mode, bool &taken) {
    if (skipVideo_) {
        taken = true;
        lastTimestamp_ = frame.timestamp;
        return 1;
    }
    if (frame.length > kMaxRawFrame) {
        DebugTrace("CSrcFile: video frame of %u bytes at %llu dropped (larger than %zu)",
                   frame.length, static_cast<unsigned long long>(frame.timestamp), kMaxRawFrame);
        NoteDropped(frame);
        return 0;
    }
    taken = true;
    lastTimestamp_ = frame.timestamp;
    keyFlag_ = frame.type == FOLIX_FRAME_KEY ? 1 : 0;
    if (marks_.marked) TallyMark(frame);
    if (mode == Mode::kDecode) {
        if (!decoder_ || frame.length > static_cast<uint32_t>(INT_MAX)) return 0;
        return decoder_->Decode(static_cast<int>(frame.type), frame.data,
                                static_cast<int>(frame.length),
                                static_cast<uint32_t>(frame.timestamp),
                                static_cast<uint32_t>(frame.timestamp >> 32), 1) != 0
                   ? 1
                   : 0;
    }
    return CopyFrame(frame);
}

// The identifier of the user-data message that carries a frame mark (docs/grec-format.md):
// a frame holding it but failing the check has a mark that does not match.
static constexpr uint8_t kMarkUuid[16] = {0x0c, 0xec, 0x60, 0xa1, 0x2c, 0x44, 0x4e, 0x5c,
                                          0x94, 0x30, 0x7d, 0x78, 0xac, 0xed, 0xde, 0x9c};

void CSrcFile::TallyMark(const FOLIX_FRAME &frame) {
    ++marks_.frames;
    if (frame.data && recording_->CheckWaterMark(frame.data, frame.length) == 1) {
        ++marks_.good;
        return;
    }
    const uint8_t *end = frame.data ? frame.data + frame.length : nullptr;
    if (frame.data &&
        std::search(frame.data, end, kMarkUuid, kMarkUuid + sizeof kMarkUuid) != end) {
        ++marks_.bad;
        // By value: plugins may hand the record at an address not aligned for its fields.
        const uint64_t at = frame.timestamp;
        if (marks_.badTimes.size() < kMaxBadTimes) marks_.badTimes.push_back(at);
    } else {
        ++marks_.missing;
    }
}

int CSrcFile::CopyFrame(const FOLIX_FRAME &frame) {
    if (!output_) return 0;  // a decode-mode reader has no output buffer
    if (frame.length > outputCapacity_) {
        std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[kMaxRawFrame]);
        if (!larger) {
            outputLength_ = 0;
            NoteDropped(frame);
            return 0;
        }
        output_ = std::move(larger);
        outputCapacity_ = kMaxRawFrame;
    }
    std::memcpy(output_.get(), frame.data, frame.length);
    outputLength_ = static_cast<int32_t>(frame.length);
    return 1;
}

void CSrcFile::Notify(uint32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp) {
    if (callback_ != nullptr && !priming_)
        callback_(static_cast<int32_t>(type), data, length, timestamp, callbackUser_);
}

void CSrcFile::SkipToFirst(Mode mode) {
    while (!endOfFile_ && ReadNext(mode) == 0) {
        if (stopEvent_ != nullptr && stopEvent_->IsSet()) return;
    }
}

// A key-frame seek; the decoder forgets what it holds back, so no picture from before the
// new position comes out after it. A reader that had reached the end reads again from there.
void CSrcFile::Reposition(uint64_t t) {
    recording_->SeekIFrame(t);
    if (decoder_) decoder_->Flush();
    endOfFile_ = 0;
    drainingDecoder_ = false;
}

void CSrcFile::SeekRelative(int32_t ms) {
    if (!recording_) return;
    Reposition(AddMs(fileStart_, ms, 0));
    SkipToFirst(mode_);
}

void CSrcFile::SeekAbsolute(uint64_t t) {
    if (!recording_) return;
    Reposition(t);
    SkipToFirst(mode_);
    while (!endOfFile_ && lastTimestamp_ < t && t - lastTimestamp_ >= kNearUs) {
        if (stopEvent_ != nullptr && stopEvent_->IsSet()) return;
        ReadNext(mode_);
    }
}

int32_t CSrcFile::GetDuration() { return recording_ ? recording_->GetDuration() : 0; }

const uint8_t *CSrcFile::Output(int32_t *length, int32_t *keyFrame) const {
    const bool has = output_ && outputLength_ > 0;
    if (length) *length = has ? outputLength_ : 0;
    if (keyFrame) *keyFrame = keyFlag_;
    return has ? output_.get() : nullptr;
}

int CSrcFile::GetOutput(uint8_t *destination, size_t capacity, int32_t *length, int32_t *keyFrame) {
    const size_t bytes = output_ ? static_cast<size_t>(outputLength_) : 0;
    if (length) *length = static_cast<int32_t>(bytes);
    if (keyFrame) *keyFrame = keyFlag_;
    if (bytes > capacity || (bytes > 0 && destination == nullptr)) return 1;
    if (bytes > 0) std::memcpy(destination, output_.get(), bytes);
    return 0;
}

trimel::Status CSrcFile::CopyPicture(uint8_t *y, int yStride, uint8_t *u, uint8_t *v,
                                     int uvStride) {
    using trimel::Status;
    if (!decoder_) return Status::kNoPicture;
    if (!y || !u || !v) return Status::kRefused;
    CAutoLock lock(&decoder_->PictureLock());
    const int width = decoder_->Width(), height = decoder_->Height();
    const uint8_t *srcY = decoder_->PlaneY();
    const uint8_t *srcU = decoder_->PlaneU();
    const uint8_t *srcV = decoder_->PlaneV();
    if (!decoder_->HasPicture() || width <= 0 || height <= 0 || !srcY || !srcU || !srcV)
        return Status::kNoPicture;
    if (yStride < width || uvStride < width / 2) return Status::kRefused;
    const size_t lumaRow = static_cast<size_t>(width), chromaRow = lumaRow / 2;
    for (int row = 0; row < height; ++row)
        std::memcpy(y + static_cast<size_t>(row) * static_cast<size_t>(yStride),
                    srcY + static_cast<size_t>(row) * lumaRow, lumaRow);
    for (int row = 0; row < height / 2; ++row) {
        const size_t to = static_cast<size_t>(row) * static_cast<size_t>(uvStride);
        std::memcpy(u + to, srcU + static_cast<size_t>(row) * chromaRow, chromaRow);
        std::memcpy(v + to, srcV + static_cast<size_t>(row) * chromaRow, chromaRow);
    }
    return Status::kOk;
}
