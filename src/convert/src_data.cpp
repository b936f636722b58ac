#include "convert/src_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "access/recording_file.h"
#include "convert/avi_writer.h"
#include "decode/vdec.h"

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// Info record of a recording; its start time is the recording's begin time.
uint64_t BeginTimeOf(CSrcFile &reader) {
    FOLIX_FILEINFO info{};
    reader.GetFileInfo(&info);
    return info.beginTimestamp;
}

void AddMarks(CSrcFile::MarkTally &total, const CSrcFile::MarkTally &more) {
    total.marked = total.marked || more.marked;
    total.frames += more.frames;
    total.good += more.good;
    total.missing += more.missing;
    total.bad += more.bad;
    for (uint64_t at : more.badTimes)
        if (total.badTimes.size() < CSrcFile::kMaxBadTimes) total.badTimes.push_back(at);
}

int32_t PictureWidth(const CSrcFile &reader) {
    return reader.Decoder() ? reader.Decoder()->Width() : 0;
}
int32_t PictureHeight(const CSrcFile &reader) {
    return reader.Decoder() ? reader.Decoder()->Height() : 0;
}

}  // namespace

CSrcData::CSrcData() = default;

CSrcData::~CSrcData() { Close(); }

void CSrcData::Close() {
    encodeThread_.Wait();
    postedPictures_ = 0;
    heldCount_ = 0;
    firstDurationMs_ = lastDurationMs_ = 0;
    for (auto &reader : readers_) reader.reset();
    for (auto &picture : pictures_) picture.reset();
    composing_ = 0;
    posted_ = nullptr;
    output_.reset();
    outputSize_ = 0;
    // Closing: there may be no instance, and a failed destroy leaves nothing to undo.
    static_cast<void>(encoder_.DestroyEncoder());
    h264_.Destroy();
    nameQueue_.clear();
    channelQueue_.clear();
    params_.clear();
}

void CSrcData::SetLayout(int32_t count) {
    if (count <= 2) {
        rows_ = 1;
        columns_ = count;
    } else if (count <= 6) {
        rows_ = 2;
        columns_ = (count + 1) / 2;
    } else if (count <= 12) {
        rows_ = 3;
        columns_ = (count + 2) / 3;
    } else {
        rows_ = 4;
        columns_ = 4;
    }
}

bool CSrcData::AllocateBuffers() {
    if (encode_) {
        width_ = tileWidth_ * columns_;
        height_ = tileHeight_ * rows_;
        if (width_ <= 0 || height_ <= 0) return false;
        const size_t bytes = 2 * size_t(width_) * size_t(height_);
        const size_t luma = size_t(width_) * size_t(height_);
        output_.reset(new (std::nothrow) uint8_t[bytes]());
        if (!output_) return false;
        outputSize_ = bytes;
        for (auto &picture : pictures_) {
            picture.reset(new (std::nothrow) uint8_t[bytes]());
            if (!picture) return false;
            // Tiles without a recording show black (studio-range black, neutral chroma)
            // rather than the green that all-zero planes decode to.
            std::memset(picture.get(), kBlackLuma, luma);
            std::memset(picture.get() + luma, kNeutralChroma, luma / 2);
        }
        // An instance kept from before (kBusy) serves as well as a new one.
        const trimel::Status created = encoder_.CreateEncoder(width_, height_, MasterRateNum(),
                                                              MasterRateDen(), KeyInterval());
        if (created != trimel::Status::kOk && created != trimel::Status::kBusy) return false;
        if (!encoder_.HasInstance()) return false;
    } else {
        // A copy writes each frame from the reader's own buffer.
        width_ = tileWidth_;
        height_ = tileHeight_;
        output_.reset();
        outputSize_ = 0;
    }
    return true;
}

int CSrcData::Open(const char *selector, Names names, const int32_t *channels, int32_t count,
                   int32_t encode, int32_t soundIndex, FrameCallback callback,
                   const FOLIX_OPENPARAM *params, int32_t paramCount, uintptr_t user,
                   int32_t *widths, int32_t *heights, bool fitTiles) {
    Close();
    encode_ = encode;
    merge_ = 0;
    readerCount_ = count;
    master_ = -1;
    highestFrameRate_ = 0;
    beginTime_ = 0;
    lastMaster_ = firstWritten_ = 0;
    hasOrigin_ = false;
    soundIndex_ = 0;
    if (count < 1 || count > kMaxReaders || soundIndex < 0 || soundIndex >= count || !names ||
        !channels)
        return 1;
    if (!encode && count > 1) return kCopySeveral;
    soundIndex_ = soundIndex;
    int32_t fastest = 0;
    for (int32_t i = 0; i < count; ++i) {
        readers_[i] = std::make_unique<CSrcFile>();
        CSrcFile &reader = *readers_[i];
        if (stop_) reader.SetStopEvent(stop_);
        channels_[i] = channels[i];
        const int result = reader.Open(selector, names[i], channels[i], CSrcFile::ModeOf(encode),
                                       params, paramCount);
        if (result != 0) return result;
        if (reader.FrameRate() > highestFrameRate_) {
            highestFrameRate_ = reader.FrameRate();
            fastest = i;
        }
        if (widths) widths[i] = PictureWidth(reader);
        if (heights) heights[i] = PictureHeight(reader);
        const uint64_t begin = BeginTimeOf(reader);
        if (i == 0 || begin < beginTime_) {
            master_ = i;
            beginTime_ = begin;
        }
    }
    tileWidth_ = PictureWidth(*readers_[0]);
    tileHeight_ = PictureHeight(*readers_[0]);
    firstDurationMs_ = lastDurationMs_ = readers_[0]->GetDuration();
    bool mixed = false;
    for (int32_t i = 1; i < count; ++i) {
        const int32_t width = PictureWidth(*readers_[i]), height = PictureHeight(*readers_[i]);
        if (width == PictureWidth(*readers_[0]) && height == PictureHeight(*readers_[0])) continue;
        if (!fitTiles) return 1;
        // Each tile holds the largest picture whole; smaller or other-shaped pictures are
        // scaled into it with their aspect kept (ComposePicture).
        mixed = true;
        tileWidth_ = std::max(tileWidth_, width);
        tileHeight_ = std::max(tileHeight_, height);
    }
    if (mixed) {
        // The scaler places pictures on even rows and columns of the tile.
        tileWidth_ &= ~1;
        tileHeight_ &= ~1;
    }
    if (readers_[master_]->FrameRate() < highestFrameRate_) {
        master_ = fastest;
        beginTime_ = BeginTimeOf(*readers_[master_]);
    }
    callback_ = callback;
    user_ = user;
    readers_[soundIndex]->SetFrameCallback(&OnReaderFrame, uintptr_t(this));
    SetLayout(count);
    return AllocateBuffers() ? 0 : 1;
}

int CSrcData::OpenMerge(const char *selector, Names names, int32_t channel, int32_t count,
                        int32_t encode, FrameCallback callback, uintptr_t user,
                        const FOLIX_OPENPARAM *params, int32_t paramCount, int32_t *width,
                        int32_t *height) {
    Close();
    pluginName_.clear();
    if (selector) pluginName_.assign(selector, strnlen(selector, 31));
    encode_ = encode;
    merge_ = 1;
    readerCount_ = 1;
    master_ = 0;
    rows_ = columns_ = 1;
    recordingNumber_ = 0;
    recordingCount_ = count;
    highestFrameRate_ = 0;
    beginTime_ = 0;
    convertedTotal_ = 0;
    lastMaster_ = firstWritten_ = 0;
    hasOrigin_ = false;
    callback_ = callback;
    user_ = user;
    soundIndex_ = 0;
    if (count < 1 || !names) return 1;
    int failure = 0;
    int32_t firstCodec = 0, firstWidth = 0, firstHeight = 0;
    for (int32_t i = 0; i < count; ++i) {
        CSrcFile check;
        const int result =
            check.Open(selector, names[i], channel, CSrcFile::ModeOf(encode), params, paramCount);
        if (result != 0) {
            failure = result;
            break;
        }
        // A copy joins the compressed frames into one stream: they must be of one codec and
        // one picture size (an encode decodes each and scales it to the first one's size).
        if (i == 0) {
            firstCodec = check.VideoCodec();
            firstWidth = PictureWidth(check);
            firstHeight = PictureHeight(check);
        } else if (!encode && check.VideoCodec() != firstCodec) {
            failure = kMergeCodecs;
            break;
        } else if (!encode &&
                   (PictureWidth(check) != firstWidth || PictureHeight(check) != firstHeight)) {
            failure = kMergeSizes;
            break;
        }
        if (check.FrameRate() > highestFrameRate_) highestFrameRate_ = check.FrameRate();
        if (i == 0) beginTime_ = BeginTimeOf(check);
        if (i == 0) firstDurationMs_ = check.GetDuration();
        lastDurationMs_ = check.GetDuration();
        nameQueue_.emplace_back(names[i], strnlen(names[i], TRIMEL_PATH_SIZE));
        channelQueue_.push_back(channel);
    }
    if (params && paramCount > 0) params_.assign(params, params + paramCount);
    if (!NextRecording()) return 1;
    if (failure != 0) return failure;
    tileWidth_ = PictureWidth(*readers_[0]);
    tileHeight_ = PictureHeight(*readers_[0]);
    if (width) *width = tileWidth_;
    if (height) *height = tileHeight_;
    return AllocateBuffers() ? 0 : 1;
}

bool CSrcData::NextRecording() {
    while (!nameQueue_.empty()) {
        ++recordingNumber_;
        const std::string name = nameQueue_.front();
        const int32_t channel = channelQueue_.front();
        nameQueue_.pop_front();
        channelQueue_.pop_front();
        if (readers_[0]) AddMarks(finishedMarks_, readers_[0]->Marks());
        readers_[0] = std::make_unique<CSrcFile>();
        CSrcFile &reader = *readers_[0];
        if (stop_) reader.SetStopEvent(stop_);
        // Without a stored plugin name every plugin is tried, as the check at open did.
        const int result =
            reader.Open(pluginName_.empty() ? nullptr : pluginName_.c_str(), name.c_str(), channel,
                        CSrcFile::ModeOf(encode_), params_.empty() ? nullptr : params_.data(),
                        int32_t(params_.size()));
        if (result == 0) {
            // Every recording of a merge delivers its sound and info frames.
            reader.SetFrameCallback(&OnReaderFrame, uintptr_t(this));
            if (nameQueue_.empty()) reader.SetEnd(endMs_);
            return true;
        }
        readers_[0].reset();
    }
    return false;
}

void CSrcData::AttachWriter(CMediaWriter *writer) { writer_ = writer; }

CSrcFile::MarkTally CSrcData::Marks() const {
    CSrcFile::MarkTally total = finishedMarks_;
    for (int32_t i = 0; i < readerCount_; ++i)
        if (readers_[i]) AddMarks(total, readers_[i]->Marks());
    return total;
}

int32_t CSrcData::MasterFrameRate() const {
    const CSrcFile *master = Master();
    return master && master->FrameRate() > 0 ? master->FrameRate() : 25;
}

uint32_t CSrcData::MasterRateNum() const {
    const CSrcFile *master = Master();
    return master && master->FrameRate() > 0 ? master->FrameRateNum() : 25;
}

uint32_t CSrcData::MasterRateDen() const {
    const CSrcFile *master = Master();
    return master && master->FrameRate() > 0 ? master->FrameRateDen() : 1;
}

int32_t CSrcData::KeyInterval() const {
    // Whole pictures of the key spacing, never more than it: at 29.97 fps 2 s are 59 pictures.
    const uint64_t pictures =
        uint64_t(keySeconds_) * MasterRateNum() / std::max<uint32_t>(1, MasterRateDen());
    return int32_t(std::clamp<uint64_t>(pictures, 1, 100000));
}

uint64_t CSrcData::PicturesUs(int64_t pictures) const {
    return uint64_t(pictures) * 1000000u * MasterRateDen() / MasterRateNum();
}

void CSrcData::SetRange(int32_t startMs, int32_t endMs) {
    startMs_ = startMs;
    endMs_ = endMs;
    // Every output file starts afresh: a new encoder instance (so its first picture is a key
    // frame) and no timestamps carried over from an earlier file.
    lastMaster_ = firstWritten_ = lastWritten_ = 0;
    hasWritten_ = false;
    hasOrigin_ = false;
    failure_.clear();
    failedAtMs_ = 0;
    sizeLimit_ = false;
    hasPartStart_ = false;
    finishedMarks_ = CSrcFile::MarkTally();
    for (auto &reader : readers_)
        if (reader) reader->ResetMarks();
    if (encode_ && encoder_.HasInstance()) {
        // A fresh instance, so that the new part starts with a key frame; without one (Xvid
        // refused) the pictures' encoding reports the failure.
        static_cast<void>(encoder_.DestroyEncoder());
        static_cast<void>(encoder_.CreateEncoder(width_, height_, MasterRateNum(), MasterRateDen(),
                                                 KeyInterval()));
    }
    overlay_.Close();
    if (encode_ && overlayItems_ != 0 && overlay_.Open(overlayItems_, tileHeight_) != 0)
        Fail(overlay_.Failure());
    h264_.Destroy();
    if (encode_ && useH264_ &&
        h264_.Create(width_, height_, MasterRateNum(), MasterRateDen(), KeyInterval(),
                     h264Settings_) != 0)
        Fail(h264_.Failure());
    CSrcFile *master = Master();
    if (!master) return;
    // A merge started again from a position it already reached (the rest of a conversion
    // cut at its size limit) goes on in the recording it reads now.
    const int64_t finishedMs = int64_t(convertedTotal_ / 1000);
    const int32_t offsetMs =
        merge_ && startMs >= finishedMs ? int32_t(startMs - finishedMs) : startMs;
    master->SeekRelative(offsetMs);
    // A key frame seek lands at or before the start; an encode goes on to the picture at it
    // (the rest of a part cut at its size limit starts with the picture the part left out).
    if (encode_ && offsetMs > 0) SkipTo(master->FileStart() + uint64_t(offsetMs) * 1000);
    // A merge limits only its last recording; that may be the one open now.
    if (!merge_ || nameQueue_.empty()) master->SetEnd(endMs);
    for (int32_t i = 0; i < readerCount_; ++i)
        if (i != master_ && readers_[i]) readers_[i]->SeekAbsolute(master->LastTimestamp());
    onSeekedFrame_ = true;
}

int CSrcData::SetH264(bool on, const CH264Encode::Settings &settings) {
    useH264_ = on;
    h264Settings_ = settings;
    h264_.Destroy();
    if (!encode_ || !on) return 0;
    if (h264_.Create(width_, height_, MasterRateNum(), MasterRateDen(), KeyInterval(), settings) ==
        0)
        return 0;
    failure_ = h264_.Failure();
    return 1;
}

void CSrcData::SkipTo(uint64_t timestamp) {
    CSrcFile *master = Master();
    skipping_ = true;
    while (!master->EndOfFile() && master->LastTimestamp() < timestamp && !StopRequested())
        master->ReadNext(CSrcFile::Mode::kDecode);
    skipping_ = false;
}

void CSrcData::SetStopEvent(const trimel::ManualResetEvent *stop) {
    stop_ = stop;
    for (auto &reader : readers_)
        if (reader) reader->SetStopEvent(stop);
}

void CSrcData::AdvanceReaders() {
    CSrcFile *master = Master();
    master->ReadUntil(0);
    for (int32_t i = 0; i < readerCount_; ++i)
        if (i != master_ && readers_[i]) readers_[i]->ReadUntil(master->LastTimestamp());
}

void CSrcData::ComposePicture() {
    uint8_t *planeY = pictures_[composing_].get();
    uint8_t *planeU = planeY + size_t(width_) * size_t(height_);
    uint8_t *planeV = planeU + size_t(width_) * size_t(height_) / 4;
    for (int32_t r = 0; r < rows_; ++r) {
        for (int32_t c = 0; c < columns_; ++c) {
            const int32_t i = r * columns_ + c;
            if (i >= readerCount_ || !readers_[i]) continue;
            const size_t x = size_t(c) * size_t(tileWidth_);
            const size_t y = size_t(r) * size_t(tileHeight_);
            const size_t chroma = (y / 2) * size_t(width_ / 2) + x / 2;
            CSrcFile &reader = *readers_[i];
            uint8_t *tileY = planeY + y * size_t(width_) + x;
            // A merge may go on with a recording of another size: scaled into the tile.
            const bool scaled =
                PictureWidth(reader) != tileWidth_ || PictureHeight(reader) != tileHeight_;
            const trimel::Status shown =
                scaled ? scaler_.Compose(reader, tileY, planeU + chroma, planeV + chroma, width_,
                                         tileWidth_, tileHeight_)
                       : reader.CopyPicture(tileY, width_, planeU + chroma, planeV + chroma,
                                            width_ / 2);
            // A recording without a picture yet leaves its tile as it was (black at first).
            static_cast<void>(shown);
            if (overlay_.Active())
                overlay_.Draw(planeY, planeU, planeV, width_, int32_t(x), int32_t(y), tileWidth_,
                              tileHeight_, "camera " + std::to_string(channels_[i]));
        }
    }
}

int64_t CSrcData::PicturesFor(uint64_t current) {
    // A master picture lasts until the next one: the time between them in exact microseconds,
    // in frame periods of the master's exact rate, rounded to the nearest whole picture (at
    // least one). No remainder is carried from step to step, so millisecond stamps (33, 34,
    // 33 ms at 30 fps) and a rate a little off the declared one (29.97 against 30) give one
    // picture each, and only a real gap is filled with repeats.
    if (merge_) return 1;
    const uint64_t previous = originUs_;
    const bool first = !hasOrigin_;
    hasOrigin_ = true;
    originUs_ = current;
    if (first || current <= previous) return 1;
    const uint64_t num = MasterRateNum(), den = MasterRateDen();
    const uint64_t periods = ((current - previous) * num + 500000 * den) / (1000000 * den);
    // A long gap (a recorder switched off for an hour) is not filled: after two seconds of
    // repeats the time line jumps to the next picture.
    const int64_t most = std::max<int64_t>(1, int64_t(uint64_t(kMaxFillMs) * num / (1000 * den)));
    return std::clamp<int64_t>(int64_t(periods), 1, most);
}

void CSrcData::EncodePicture() {
    const uint64_t current = Master()->LastTimestamp();
    const int64_t pictures = PicturesFor(current);
    lastMaster_ = current;
    postedMaster_ = current;
    // The first encoding runs on the encode thread while the worker reads and composes on;
    // Flush, in the next step or at the end, writes it.
    postedPictures_ = pictures;
    postedKey_ = postedLength_ = 0;
    posted_ = pictures_[composing_].get();
    composing_ ^= 1;
    encodeThread_.Post([this] { EncodePosted(&postedKey_, &postedLength_); });
}

void CSrcData::EncodePosted(int32_t *key, int32_t *length) {
    if (useH264_) {
        if (h264_.Encode(posted_, width_, output_.get(), outputSize_, key, length) != 0)
            *length = -1;
        return;
    }
    // The outcome is the length: WriteEncodedPicture refuses Xvid's error codes.
    static_cast<void>(encoder_.EncodeFrame(posted_, width_, output_.get(), key, length));
}

void CSrcData::Flush() {
    if (postedPictures_ == 0) return;
    encodeThread_.Wait();
    const int64_t pictures = postedPictures_;
    postedPictures_ = 0;
    stepMaster_ = postedMaster_;
    WriteEncodedPicture(postedKey_, postedLength_);
    // Repeats fill a gap in the master; they are rare, so they are encoded in line.
    for (int64_t n = 1; n < pictures && failure_.empty() && !StopRequested(); ++n) {
        int32_t key = 0, length = 0;
        EncodePosted(&key, &length);
        WriteEncodedPicture(key, length);
    }
}

void CSrcData::WriteEncodedPicture(int32_t key, int32_t length) {
    if (length < 0) {
        Fail(useH264_ ? h264_.Failure()
                      : "the Xvid encoder failed (" + std::to_string(length) + ")");
        return;
    }
    WriteVideo(output_.get(), length, key != 0);
}

bool CSrcData::WriteVideo(const uint8_t *data, int32_t length, bool key) {
    if (!writer_ || !failure_.empty()) return false;
    // A later part may start here: a key frame of a copy, any new picture of an encode (the
    // repeats of a gap belong to their picture).
    if ((encode_ ? !hasPartStart_ || stepMaster_ != partStartMaster_ : key)) {
        partStart_ = writer_->GetMark();
        partStartMaster_ = stepMaster_;
        hasPartStart_ = true;
    }
    if (writer_->WriteVideoFrame(data, length, key, TimeLineUs(stepMaster_)) != 0) {
        sizeLimit_ = writer_->AtSizeLimit();
        Fail(writer_->FailureText());
        return false;
    }
    // Written pictures on the output's time line (a merge's recordings one after another).
    const uint64_t at = TimeLineUs(stepMaster_);
    if (!hasWritten_) firstWritten_ = at;
    hasWritten_ = true;
    lastWritten_ = at;
    return true;
}

int32_t CSrcData::EndPartAtLastStart(int32_t fallbackMs) {
    if (failure_.empty()) {
        failure_ = "file size limit reached";
        sizeLimit_ = true;
    }
    if (!writer_ || !hasPartStart_ || partStart_.videoFrames == 0) return fallbackMs;
    writer_->RollBack(partStart_);
    hasPartStart_ = false;
    // The pictures written now end one period before the part's new end.
    const uint64_t end = TimeLineUs(partStartMaster_);
    lastWritten_ = end > firstWritten_ + PicturesUs(1) ? end - PicturesUs(1) : firstWritten_;
    return PositionAt(partStartMaster_);
}

void CSrcData::Fail(const std::string &reason) {
    if (!failure_.empty()) return;
    failure_ = reason.empty() ? "failure" : reason;
    const CSrcFile *master = Master();
    const uint64_t at = stepMaster_ != 0 ? stepMaster_ : (master ? master->LastTimestamp() : 0);
    failedAtMs_ = PositionAt(at);
}

// A video frame a reader had to drop would leave a hole (copy) or a stale picture (encode).
bool CSrcData::CheckReaders() {
    for (int32_t i = 0; i < readerCount_; ++i) {
        const CSrcFile *reader = readers_[i].get();
        if (!reader || reader->DroppedFrameLength() == 0) continue;
        stepMaster_ = reader->DroppedFrameTime();
        Fail("a video frame of " + std::to_string(reader->DroppedFrameLength()) +
             " bytes is larger than the " + std::to_string(CSrcFile::kMaxRawFrame >> 20) +
             " MiB frame limit");
        return false;
    }
    return true;
}

void CSrcData::OnReaderFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                             uintptr_t self) {
    auto *source = reinterpret_cast<CSrcData *>(self);
    if (type == 3 && source->overlay_.Active() && data) {
        // The fix shown from the pictures read with this frame on (the frames held back for
        // the converter go on later).
        uint8_t record[kInfoTextRecordSize] = {};
        BuildInfoTextRecord(data, length, timestamp, record);
        source->overlay_.TakeInfoRecord(record, sizeof record);
    }
    if (source->skipping_) return;
    if (!source->holdFrames_) {
        if (source->callback_) source->callback_(type, data, length, timestamp, source->user_);
        return;
    }
    if (source->heldCount_ == source->held_.size()) source->held_.emplace_back();
    HeldFrame &frame = source->held_[source->heldCount_++];
    frame.type = type;
    frame.hasData = data != nullptr;
    frame.data.assign(data, data ? data + length : data);
    frame.timestamp = timestamp;
}

void CSrcData::HandOnHeldFrames() {
    const size_t count = heldCount_;
    heldCount_ = 0;
    for (size_t n = 0; n < count; ++n) {
        const HeldFrame &frame = held_[n];
        if (callback_)
            callback_(frame.type, frame.hasData ? frame.data.data() : nullptr,
                      uint32_t(frame.data.size()), frame.timestamp, user_);
    }
}

void CSrcData::WriteCopied() {
    // A copy has one reader (several are refused at open), so a chunk is one frame, written
    // from where the reader holds it.
    CSrcFile *reader = Master();
    int32_t length = 0, key = 0;
    const uint8_t *frame = reader->Output(&length, &key);
    lastMaster_ = reader->LastTimestamp();
    stepMaster_ = lastMaster_;
    WriteVideo(frame, length, key != 0);
}

uint64_t CSrcData::TimeLineUs(uint64_t timestamp) const {
    // A merge counts from the first recording: the recordings finished before, then how far
    // the current one got.
    if (merge_) {
        const CSrcFile *first = readers_[0].get();
        const uint64_t current =
            first && timestamp > first->FileStart() ? timestamp - first->FileStart() : 0;
        return convertedTotal_ + current;
    }
    return timestamp > beginTime_ ? timestamp - beginTime_ : 0;
}

int32_t CSrcData::PositionAt(uint64_t timestamp) const {
    return int32_t(TimeLineUs(timestamp) / 1000);
}

int32_t CSrcData::PositionMs() const { return PositionAt(Master()->LastTimestamp()); }

// The range's end (side by side, or the last recording of a merge) is reached: the frames at
// or after it are not written. A range that ends at the recording's end (its duration, or
// later) cuts nothing: its last picture stands exactly at that time.
bool CSrcData::PastEnd() const {
    if (endMs_ <= startMs_) return false;
    CSrcFile *master = Master();
    const int32_t durationMs = master->GetDuration();
    if (durationMs > 0 && endMs_ >= durationMs) return false;
    if (merge_) {
        if (!nameQueue_.empty()) return false;
        return (master->LastTimestamp() - std::min(master->LastTimestamp(), master->FileStart())) /
                   1000 >=
               uint64_t(endMs_);
    }
    return PositionMs() >= endMs_;
}

int32_t CSrcData::MasterVideoCodec() const {
    const CSrcFile *master = Master();
    return master ? master->VideoCodec() : 0;
}

bool CSrcData::Step(int32_t *position, int32_t *progress) {
    CSrcFile *master = Master();
    if (!master || (encode_ && !output_) || !failure_.empty()) return false;
    // The first step writes the frame the range seek left each reader on (a key frame);
    // later steps read on first.
    if (!onSeekedFrame_) {
        // While a picture is being encoded, what the sound recording delivers waits for it.
        holdFrames_ = postedPictures_ != 0;
        AdvanceReaders();
        holdFrames_ = false;
    }
    onSeekedFrame_ = false;
    // A stop request can leave a reader on its previous frame: nothing more is written.
    if (StopRequested()) {
        HandOnHeldFrames();
        return false;
    }
    const bool more = CheckReaders() && !master->EndOfFile() && !PastEnd();
    if (more && encode_) ComposePicture();
    Flush();
    HandOnHeldFrames();
    if (!failure_.empty()) return false;
    if (!more) return EndOfReader(position, progress);
    if (encode_)
        EncodePicture();
    else
        WriteCopied();
    if (!failure_.empty()) return false;
    const int32_t at = PositionMs();
    if (position) *position = at;
    int64_t computed = -1;
    CSrcFile *first = readers_[0].get();
    if (merge_) {
        const int64_t durationMs = first ? first->GetDuration() : 0;
        if (recordingCount_ > 0 && durationMs != 0)
            computed = int64_t(first->LastTimestamp() - first->FileStart()) * 100 /
                           (int64_t(recordingCount_) * durationMs * 1000) +
                       (int64_t(recordingNumber_) * 100 - 100) / recordingCount_;
    } else if (endMs_ > startMs_) {
        computed = at < startMs_ ? 0 : int64_t(at - startMs_) * 100 / (int64_t(endMs_) - startMs_);
    }
    if (computed >= 0 && progress) *progress = int32_t(computed > 99 ? 99 : computed);
    return true;
}

bool CSrcData::EndOfReader(int32_t *position, int32_t *progress) {
    CSrcFile *master = Master();
    if (!failure_.empty()) return false;
    if (position) *position = PositionMs();
    if (merge_ && !PastEnd()) {
        // The next recording's first picture follows this one's last one by a frame period.
        convertedTotal_ += master->LastTimestamp() -
                           std::min(master->LastTimestamp(), master->FileStart()) + PicturesUs(1);
        if (NextRecording()) {
            // The new reader stands before its first frame: the next step reads it.
            if (progress) *progress = (recordingNumber_ - 1) * 100 / recordingCount_;
            return true;
        }
    }
    if (progress) *progress = 100;
    return false;
}

uint64_t CSrcData::ConvertedDuration() const {
    if (merge_) return convertedTotal_ - uint64_t(int64_t(startMs_) * 1000);
    const CSrcFile *first = readers_[0].get();
    return first ? first->LastTimestamp() - first->FileStart() : 0;
}

uint64_t CSrcData::WrittenSpan() const {
    return hasWritten_ && lastWritten_ > firstWritten_ ? lastWritten_ - firstWritten_ : 0;
}

const char *CSrcData::FirstPluginName() const {
    const CSrcFile *first = readers_[0].get();
    return first && first->Recording() ? first->Recording()->GetPluginFileName() : nullptr;
}

int CSrcData::GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                            int32_t *audioParam) {
    // The sound comes from the sound recording, so its format does too.
    CSrcFile *sound = soundIndex_ < readerCount_ ? readers_[soundIndex_].get() : nullptr;
    if (!sound || !sound->Recording()) return 1;
    return sound->Recording()->GetWaveFormat(format, extra, audioCodec, audioParam);
}
