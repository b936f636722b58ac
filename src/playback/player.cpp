#include "playback/player.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "access/recording_file.h"
#include "access/folix_mgr.h"
#include "common/debug_trace.h"
#include "common/platform/tick_count.h"
#include "common/video_param.h"
#include "decode/adec.h"
#include "decode/audio_decoder_factory.h"
#include "decode/vdec.h"
#include "decode/video_decoder_factory.h"
#include "playback/tick_source.h"

namespace {

constexpr int32_t kDefaultWidth = 352;
constexpr int32_t kDefaultHeight = 288;
// An idle channel thread that found nothing to read looks again after this long.
constexpr uint32_t kIdleSleepMs = 10;
constexpr int32_t kFirstFrameReads = 5;
constexpr int32_t kFirstFrameAudio = 25;
constexpr int32_t kFirstFrameShows = 5;
// A forward step gives up when this many frames gave no picture.
constexpr int kMaxStepFrames = 64;
// A step back of one picture decodes at most this many frames from the key frame before it.
constexpr int kMaxBackFrames = 1024;
constexpr int32_t kMaxSplitScreenSound = 4;
constexpr int32_t kAudioNone = -1;
// How far ahead of the media time a frame may be shown, and the late / very late limits.
constexpr uint64_t kEarlyUs = 50000;
constexpr uint64_t kLateUs = 500000;
constexpr uint64_t kVeryLateUs = 2000000;
constexpr uint64_t kBackwardLateUs = 100;

}  // namespace

CPlayer::CPlayer() : reader_(videoRing_, audioRing_) { wave_.SetOwner(this); }

CPlayer::~CPlayer() { Close(); }

void CPlayer::SetOwner(CChannelOwner *owner, int channel) {
    channel_ = channel;
    owner_ = owner;
    // The picture callback runs as one of the handle's.
    pictureSlot_.SetHandle(owner != nullptr ? owner->CallbackHandle() : nullptr);
}

uint32_t CPlayer::Now() const {
    CChannelOwner *owner = owner_;
    return owner != nullptr ? owner->Ticks() : CTickSource::Steady().Now();
}

int CPlayer::Open(const char *plugin, int channel, const char *fileName, int inFileChannel,
                  PRISMO_WINDOW window, const FOLIX_OPENPARAM *params, int paramCount,
                  int openFlag) {
    Close();
    CAutoLock lock(&channelLock_);
    int result = 1;
    recording_ = CFolixMgr::Get()->OpenFile(plugin, fileName, inFileChannel, params, paramCount,
                                            openFlag, &result);
    if (!recording_) return result != 0 ? result : 1;
    std::memset(&fileInfo_, 0, sizeof fileInfo_);
    recording_->GetFileInfo(&fileInfo_);
    fileStart_ = fileInfo_.beginTimestamp;
    hasWatermark_ = recording_->HasWatermark();

    FOLIX_WAVEFORMATEX format{};
    uint32_t extra = 0;
    audioType_ = 0;
    audioParam_ = 0;
    recording_->GetWaveFormat(&format, &extra, &audioType_, &audioParam_);
    wave_.SetWaveFormat(&format, extra);
    mp4_ = CFolix::IsMp4Name(fileName);

    CreateDecoders(window);
    reader_.SetRecording(recording_.get(), fileStart_, noAudioDecoder_ != 0);
    wave_.SetRing(&audioRing_);
    videoRing_.Setup(kVideoRingEntries, kVideoRingBytes);
    audioRing_.Setup(kAudioRingEntries, kAudioRingBytes);
    window_.SetHwnd(window);
    window_.SetIndex(channel);
    channel_ = channel;
    return 0;
}

void CPlayer::CreateDecoders(PRISMO_WINDOW /*window*/) {
    int32_t videoType = fileInfo_.videoCodec;
    if (videoType == FOLIX_VCODEC_ASK) videoType = recording_->GetVideoCodec();
    decoder_ = MakeVideoDecoder(videoType);
    decoder_->SetOwner(this);
    decoder_->SetDraw(&window_);
    ConnectPictureCallback();

    CAutoLock audio(&audioLock_);
    noAudioDecoder_ = audioType_ == kAudioNone ? 1 : 0;
    wave_.SetPassThrough(noAudioDecoder_);
    if (!noAudioDecoder_) audioDecoder_ = MakeAudioDecoder(audioType_, audioParam_, mp4_ != 0);
    wave_.SetDecoder(audioDecoder_.get());
}

int CPlayer::Close() {
    Stop();
    // The sound output's pull must be over before the decoder and ring it uses go away.
    {
        CAutoLock sound(&soundLock_);
        wave_.Stop();
        soundOn_ = 0;
    }
    wave_.SetRing(nullptr);
    wave_.SetDecoder(nullptr);
    CAutoLock lock(&channelLock_);
    DropRunLocked(RunMemory::kFree);
    if (recording_) {
        reader_.SetRecording(nullptr, 0, false);
        recording_->Close();
        recording_.reset();
    }
    if (decoder_) {
        decoder_->Close();
        decoder_.reset();
    }
    ReleaseAudioDecoder();
    return 0;
}

void CPlayer::ReleaseAudioDecoder() {
    CAutoLock audio(&audioLock_);
    audioDecoder_.reset();
}

int CPlayer::Start(bool rewind, uint64_t from) {
    Stop();
    CAutoLock lock(&channelLock_);
    if (!recording_) return 1;
    {
        CAutoLock wake(&wakeLock_);
        stopRequested_ = false;
        wakePending_ = false;
    }
    // Play goes on from the handle's position: a channel rewinds only for the first play.
    if (rewind) {
        recording_->SeekBegin();
        ResetPosition(0);
    } else {
        ResetPosition(from);
        recording_->SeekIFrame(from);
    }
    {
        // The channel whose sound was selected plays it again (at the normal rate only).
        CAutoLock sound(&soundLock_);
        CChannelOwner *owner = owner_;
        if (soundOn_ && owner != nullptr && SoundMayPlay(owner->Clock(channel_))) {
            wave_.Play();
            soundPlaying_ = true;
        }
    }
    return trimel::ToExportCode(thread_.Start(&CPlayer::ThreadProc, this));
}

void CPlayer::ResetPosition(uint64_t catchUpUntil) {
    pictureShown_ = 0;
    ClearRings();
    reader_.Reset(catchUpUntil);
    FlushDecoder();
    drained_ = 0;
    catchUpUntil_ = catchUpUntil;
    epoch_ = OwnerEpoch();
    // No picture of the new position yet: steps and mode changes count from the position.
    shown_ = 0;
    hideUpTo_ = 0;
    position_ = catchUpUntil != 0 ? catchUpUntil : fileStart_;
    // Backward reads start with the key frame at or before the position.
    backBefore_ = catchUpUntil != 0 ? catchUpUntil + 1 : fileStart_;
    continuity_ = Continuity::kPositioned;
    DropRunLocked(RunMemory::kKeep);
}

void CPlayer::RepositionForward(uint64_t at, uint64_t hideUpTo) {
    ClearRings();
    reader_.Reset(at);
    FlushDecoder();
    drained_ = 0;
    if (recording_) recording_->SeekIFrame(at);
    // From the key frame to at the frames are decoded at once; pictures up to hideUpTo were
    // shown already and are decoded again only as references.
    catchUpUntil_ = at;
    hideUpTo_ = hideUpTo;
    position_ = at;
    continuity_ = Continuity::kPositioned;
}

void CPlayer::RepositionBackward(uint64_t before) {
    ClearRings();
    reader_.Reset(0);
    FlushDecoder();
    drained_ = 0;
    catchUpUntil_ = 0;
    hideUpTo_ = 0;
    backBefore_ = before;
    continuity_ = Continuity::kBroken;
}

int CPlayer::Reposition(uint64_t position, FrameMode frameMode, bool keyFramesOnly) {
    {
        CAutoLock lock(&channelLock_);
        if (!recording_) return 1;
        epoch_ = OwnerEpoch();
        DropRunLocked(RunMemory::kKeep);
        // The channel's own last picture when it showed one, else the handle's position.
        const uint64_t here = Here();
        if (frameMode == FrameMode::kBackwardByKeys) {
            RepositionBackward(position != 0 ? position : here);
        } else {
            RepositionForward(position != 0 ? position : here, std::max(position, here));
            // Key frames only: the ones up to the picture shown are dropped unread by the
            // decoder (DropShownKeys).
            if (keyFramesOnly) catchUpUntil_ = 0;
        }
    }
    Wake();
    return 0;
}

bool CPlayer::WantsPicture(uint64_t timestamp) {
    if (backTo_ != 0) {
        // Decoding up to the picture before backTo_: the later ones are not shown, and one at
        // or after it says that every earlier picture came out.
        if (timestamp >= backTo_) {
            backReached_ = true;
            return false;
        }
        shown_ = timestamp;
        ++shownCount_;
        return true;
    }
    if (hideUpTo_ != 0 && timestamp <= hideUpTo_) return false;
    shown_ = timestamp;
    ++shownCount_;
    return true;
}

void CPlayer::ReadBackKey() {
    uint64_t key = 0;
    if (reader_.ReadKeyBefore(backBefore_, &key)) backBefore_ = key;
}

void CPlayer::DropShownKeys() {
    static constexpr int32_t kKey[] = {FOLIX_FRAME_KEY};
    uint64_t ts = 0;
    while (hideUpTo_ != 0 && videoRing_.FindFirstOfTypes(&ts, kKey, 1) && ts <= hideUpTo_) {
        FrameHeader header;
        do {
            if (videoRing_.Pop(&header, nullptr, 0) == CFrameRing::kPopEmpty) return;
        } while (header.type != FOLIX_FRAME_KEY);
    }
}

int CPlayer::ShowKey(ShowChoice choice) {
    // A key frame decoded alone: what the decoder held back from other frames is forgotten
    // first, and a decoder that holds pictures back for reordering (B-frames) hands the key
    // picture out now instead of after the next key frame.
    FlushDecoder();
    const uint32_t before = shownCount_;
    const int result = ShowNext(choice);
    if (shownCount_ == before) DrainDecoder(1);
    continuity_ = Continuity::kBroken;
    return result;
}

uint32_t CPlayer::OwnerEpoch() const {
    CChannelOwner *owner = owner_;
    return owner != nullptr ? owner->Epoch() : 0;
}

void CPlayer::Wake() {
    {
        CAutoLock wake(&wakeLock_);
        wakePending_ = true;
    }
    wakeCv_.notify_all();
}

void CPlayer::OnClockTick(uint64_t mediaTime, uint32_t now) {
    bool due = false;
    switch (awaitMode_.load()) {
        case Await::kForward:
            due = mediaTime + kEarlyUs >= awaitTime_.load();
            break;
        case Await::kBackward:
            due = mediaTime < awaitTime_.load();
            break;
        default:
            break;
    }
    if (!due && awaitRepaint_.load()) due = trimel::TicksSince(lastActivity_, now) >= kRepaintMs;
    if (!due) return;
    // Cleared first: once the woken thread has stepped it publishes what it awaits next.
    awaitMode_ = Await::kNone;
    awaitRepaint_ = false;
    Wake();
}

bool CPlayer::AwaitsFrameAhead(uint64_t *frameTime) const {
    if (awaitMode_.load() != Await::kForward) return false;
    *frameTime = awaitTime_.load();
    return true;
}

int CPlayer::Stop() {
    {
        // The idle channel thread sleeps on the wake lock, not on the stop event.
        CAutoLock wake(&wakeLock_);
        stopRequested_ = true;
    }
    wakeCv_.notify_all();
    if (!thread_.Stop()) return 1;
    {
        CAutoLock lock(&channelLock_);
        // Through the decoder, so that it sets the drawing up again at its next picture.
        if (decoder_) decoder_->ReleaseDrawing();
        DropRunLocked(RunMemory::kFree);
    }
    // The sound stops; the channel stays the one whose sound is selected.
    CAutoLock sound(&soundLock_);
    if (soundOn_) wave_.Stop();
    soundPlaying_ = false;
    return 0;
}

uint32_t CPlayer::ThreadProc(void *self) {
    static_cast<CPlayer *>(self)->RunThread();
    return 0;
}

void CPlayer::RunThread() {
    lastActivity_ = Now();
    trimel::ManualResetEvent &stop = thread_.StopEvent();
    Outbox out;
    for (;;) {
        {
            CAutoLock wake(&wakeLock_);
            if (stopRequested_) break;
            wakePending_ = false;  // a wake from here on ends the wait below
        }
        if (stop.IsSet()) break;
        Idle idle = Idle::kBusy;
        {
            CAutoLock lock(&channelLock_);
            OutboxScope scope(*this, out);
            idle = Step();
            const uint32_t now = Now();
            const bool drawing = decoder_ && decoder_->DrawingReady();
            if (drawing && trimel::TicksSince(lastActivity_, now) >= kRepaintMs) {
                decoder_->Repaint();
                lastActivity_ = now;
            }
            // An idle thread is woken for the next repaint by the clock's tick.
            awaitRepaint_ = idle != Idle::kBusy && drawing;
        }
        Deliver(out);
        showing_ = 0;  // what the step took (if anything) has reached the host
        if (idle != Idle::kBusy) WaitForWork(idle);
    }
    awaitMode_ = Await::kNone;
    awaitRepaint_ = false;
}

void CPlayer::WaitForWork(Idle idle) {
    CAutoLock wake(&wakeLock_);
    if (idle == Idle::kPoll) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleSleepMs);
        while (!wakePending_ && !stopRequested_)
            if (wakeCv_.wait_until(wakeLock_, until) == std::cv_status::timeout) break;
    } else {
        while (!wakePending_ && !stopRequested_) wakeCv_.wait(wakeLock_);
    }
    awaitMode_ = Await::kNone;
}

void CPlayer::AwaitFrame(const ChannelClock &clock, uint64_t frameTime) {
    awaitTime_ = frameTime;
    awaitMode_ = clock.frameMode == FrameMode::kBackwardByKeys ? Await::kBackward : Await::kForward;
}

CPlayer::Idle CPlayer::Step() {
    CChannelOwner *owner = owner_;
    if (owner == nullptr) return Idle::kControl;
    // One reading of the handle's clock and settings serves the whole step.
    const ChannelClock clock = owner->Clock(channel_);
    if (clock.singleStep) return Idle::kControl;
    // A control call has moved the handle's position and not reached this channel yet: its
    // frames belong to the old position and are neither shown nor judged by the new time.
    if (epoch_ != clock.epoch) return Idle::kControl;
    const bool backward = clock.keyFramesOnly && clock.frameMode == FrameMode::kBackwardByKeys;
    if (reader_.QueueHeldFrames()) {
        if (clock.keyFramesOnly) {
            if (videoRing_.Count() == 0) {
                if (backward)
                    ReadBackKey();
                else
                    reader_.ReadFrames(1, ReadFilter::kKeysAndInfo, ReadRequest(clock));
            }
        } else {
            reader_.ReadAhead(ReadRequest(clock));
        }
    }
    if (clock.keyFramesOnly && !backward) DropShownKeys();
    if (videoRing_.Count() == 0) {
        // Nothing queued: at the end of the recording the decoder gives up what it holds.
        if (!reader_.EndOfFile()) return Idle::kPoll;
        if (reader_.HeldFrames() == 0 && !drained_) {
            showing_ = 1;  // see ShowNext below
            DrainDecoder(INT32_MAX);
        }
        return Idle::kControl;
    }
    const bool keysAlone = clock.keyFramesOnly || clock.fastRateKeyOnly;
    if (!keysAlone && continuity_ == Continuity::kBroken && shown_ != 0) {
        // Back to every frame after key frames decoded alone: the decoder lost the frames
        // between them, so the channel goes on from its picture, decoding the key frame
        // before it again (its pictures up to the one shown are not shown twice).
        const uint64_t here = shown_;
        RepositionForward(here, here);
        return Idle::kBusy;
    }

    ShowChoice choice;
    uint64_t head = 0;
    static constexpr int32_t kVideo[] = {FOLIX_FRAME_KEY, FOLIX_FRAME_VIDEO};
    if (catchUpUntil_ != 0 &&
        (backward || (videoRing_.FindFirstOfTypes(&head, kVideo, 2) && head >= catchUpUntil_)))
        catchUpUntil_ = 0;  // caught up with the position: the clock decides again
    if (catchUpUntil_ != 0) {
        // From the landing key frame to the position: decoded at once, none skipped.
        choice.draw = !pictureShown_;
    } else if (pictureShown_ && !CheckTiming(clock, &choice, &head)) {
        if (videoRing_.Count() == 0) return Idle::kBusy;  // nothing timed was queued: read on
        AwaitFrame(clock, head);
        return Idle::kClock;
    }
    if (clock.fastRateKeyOnly) choice = {.skipToKey = true, .draw = true};
    // Raised before the ring is popped and lowered once the step's pictures reached the host
    // (RunThread): the end check must not see the channel done while a picture taken from the
    // ring is still on its way. Idle steps leave it down, so the end check is not disturbed.
    showing_ = 1;
    if (keysAlone) {
        ShowKey(choice);
    } else {
        ShowNext(choice);
        continuity_ = Continuity::kRunning;
    }
    return Idle::kBusy;
}

void CPlayer::DrainDecoder(int maxPictures) {
    drained_ = 1;
    if (!decoder_) return;
    if (decoder_->Drain(1, maxPictures) > 0) {
        pictureShown_ = 1;
        lastActivity_ = Now();
    }
}

int CPlayer::CheckTiming(const ChannelClock &clock, ShowChoice *choice, uint64_t *head) {
    static constexpr int32_t kTimed[] = {FOLIX_FRAME_KEY, FOLIX_FRAME_VIDEO, FOLIX_FRAME_INFO};
    uint64_t ts = 0;
    if (!videoRing_.FindFirstOfTypes(&ts, kTimed, 3)) {
        if (videoRing_.Count() > 0) videoRing_.Clear();
        return 0;
    }
    *head = ts;
    const uint64_t t = clock.mediaTime;
    if (clock.frameMode == FrameMode::kBackwardByKeys) {
        // The clock stops at the time base: a frame there (the first key frame) is due once
        // the clock reached it, or reverse play would never show the first picture.
        if (ts < t || (ts == t && t > fileStart_)) return 0;
        if (ts > t + kBackwardLateUs) choice->draw = false;
        return 1;
    }
    if (ts >= t) return (ts - t) / 1000 <= kEarlyUs / 1000 ? 1 : 0;
    const uint64_t behind = t - ts;
    if (behind > kVeryLateUs)
        choice->skipToKey = true;
    else if (behind > kLateUs)
        choice->draw = false;
    return 1;
}

int CPlayer::ShowNext(ShowChoice choice) {
    FrameHeader header;
    uint8_t *const work = reader_.Work();
    const int32_t capacity = reader_.WorkCapacity();
    auto take = [&]() {
        // A frame longer than the work buffer cannot come from the intake, which grows the
        // buffer first; should one appear it is dropped like a skipped frame.
        for (;;) {
            const int popped = videoRing_.Pop(&header, work, capacity);
            if (popped == CFrameRing::kPopped) return true;
            if (popped == CFrameRing::kPopEmpty) return false;
        }
    };
    if (!take()) return 0;
    while (header.type == FOLIX_FRAME_INFO ||
           (choice.skipToKey && header.type != FOLIX_FRAME_KEY)) {
        if (header.type == FOLIX_FRAME_INFO && outbox_ != nullptr) {
            Delivery info;
            info.kind = Delivery::kInfo;
            info.epoch = epoch_;
            info.timestamp = header.timestamp;
            info.data.assign(work, work + header.length);
            outbox_->push_back(std::move(info));
        }
        if (!take()) return 0;
    }
    ApplyWatermarkVerdict(work, header.length);
    int result = 0;
    if (decoder_) ++framesDecoded_;
    if (decoder_)
        result = decoder_->Decode(
            header.type, work, header.length, static_cast<uint32_t>(header.timestamp),
            static_cast<uint32_t>(header.timestamp >> 32), choice.draw ? 1 : 0);
    if (result != 0) pictureShown_ = 1;
    drained_ = 0;  // the decoder may hold this frame's picture back
    lastActivity_ = Now();
    lastShown_ = header.timestamp;
    return result;
}

void CPlayer::ApplyWatermarkVerdict(const uint8_t *data, int32_t length) {
    if (trimel::GetVideoParam() == 0) {
        window_.SetWatermarkText("", 0);
        return;
    }
    if (!hasWatermark_ || !recording_) return;
    const int valid = recording_->CheckWaterMark(data, static_cast<uint32_t>(length));
    window_.SetWatermarkText(valid ? "WaterMark: Valid" : "WaterMark: UnValid", valid);
}

int CPlayer::IsFinished() {
    // Frames still queued or held, taken and still being decoded, or pictures the decoder
    // still holds are yet to be shown: the channel is not done with them. showing_ is read
    // last: the channel thread raises it before a step pops the ring and lowers it after the
    // step's pictures reached the host.
    const bool presented =
        videoRing_.Count() == 0 && reader_.HeldFrames() == 0 && drained_ != 0 && showing_ == 0;
    if (lastShown_ != 0) return reader_.EndOfFile() && presented ? 1 : 0;
    if (trimel::TicksSince(lastActivity_, Now()) < kIdleFinishMs) return 0;
    return reader_.EndOfFile() && presented ? 1 : 0;
}

int CPlayer::Seek(uint64_t time) {
    {
        CAutoLock lock(&channelLock_);
        ClearRings();
        if (recording_) recording_->SeekIFrame(time);
        ResetPosition(time);
    }
    Wake();
    return 0;
}

int CPlayer::PlayFirstFrame(Outbox &out) {
    CAutoLock lock(&channelLock_);
    OutboxScope scope(*this, out);
    if (!recording_) return 0;
    recording_->SeekBegin();
    ResetPosition(0);
    ReadFrames(kFirstFrameReads, ReadFilter::kFromKey);
    if (videoRing_.Count() < kFirstFrameReads && audioRing_.Count() < kFirstFrameAudio)
        ReadFrames(kFirstFrameReads, ReadFilter::kFromKey);
    for (int i = 0; i < kFirstFrameShows; ++i)
        if (ShowNext({.draw = true}) != 0) break;
    return 0;
}

int CPlayer::StepFrame(FrameStep step, Outbox &out) {
    CAutoLock lock(&channelLock_);
    OutboxScope scope(*this, out);
    if (!recording_) return 1;
    epoch_ = OwnerEpoch();
    reader_.QueueHeldFrames();
    switch (step) {
        case FrameStep::kBackOnePicture:
            return StepBackPicture();
        case FrameStep::kBackToKey:
            return StepBackward();
        case FrameStep::kForwardToKey:
            return StepKeyForward();
        case FrameStep::kForward:
            break;
    }
    return StepForward();
}

int CPlayer::StepBackward() {
    // The latest key frame before the picture shown (not before the read-ahead).
    RepositionBackward(Here());
    uint64_t key = 0;
    if (!reader_.ReadKeyBefore(backBefore_, &key)) return 1;  // the beginning: nothing before
    backBefore_ = key;
    position_ = key;
    ShowKey({.draw = true});
    return 0;
}

int CPlayer::StepBackPicture() {
    // The picture before the one shown, in display order. Kept from the step before when the
    // decoded run reaches the picture shown; else decoded from the latest key frame before it,
    // the pictures on the way drawn nowhere, kept in a new run and handed to the host only as
    // the last one (each replaces the one before in the outbox).
    const uint64_t here = Here();
    if (here == 0) return 1;
    // The decoder goes on from elsewhere than the picture now shown: a forward step decodes it
    // again from the key frame (continuity broken), a further step back starts from the
    // picture shown.
    if (ShowFromRun(here)) {
        position_ = shown_;
        continuity_ = Continuity::kBroken;
        return 0;
    }
    DropRunLocked(RunMemory::kKeep);  // its memory serves the new run
    RepositionBackward(here);
    uint64_t key = 0;
    if (!reader_.ReadKeyBefore(here, &key)) return 1;  // the first picture: nothing before
    backTo_ = here;
    backReached_ = false;
    runFrom_ = std::max<uint64_t>(key, 1);
    latestBefore_ = 0;
    bool complete = false;
    const uint32_t before = shownCount_;
    // The whole group is decoded at once and only its last picture is wanted now: the decoder
    // may spread it over threads (its pictures then come out a few frames later, so a few more
    // frames are read). Forward steps decode again from the key frame (continuity broken), so
    // the decoder may be left flushed.
    if (decoder_) decoder_->BeginRun();
    for (int i = 0; i < kMaxBackFrames && !backReached_; ++i) {
        if (videoRing_.Count() == 0 && !reader_.ReadKeyFrame(ReadUpTo::kVideo)) {
            DrainDecoder(INT32_MAX);  // the end of the recording: what the decoder holds
            complete = true;
            break;
        }
        ShowNext({.draw = false});  // decoded up to the picture before backTo_, none drawn
    }
    if (decoder_) decoder_->EndRun();
    // The run holds every picture from its first up to the one stepped back from only when
    // all of them came out (and each could be kept).
    complete = (complete || backReached_) && runFrom_ != 0;
    runFrom_ = 0;
    // The pictures kept were not shown on the way: the latest of them is the one reached when
    // no later one came out (one the run could not keep was shown as it came).
    const bool kept = !run_.empty() && run_.back().timestamp == latestBefore_;
    if (kept && decoder_) {
        const RunPicture &last = run_.back();
        decoder_->ShowKeptPicture(last.planes.get(), last.width, last.height, last.timestamp);
    }
    if (complete)
        runEnd_ = here;
    else
        DropRunLocked(RunMemory::kKeep);
    backTo_ = 0;
    backReached_ = false;
    position_ = shown_;
    continuity_ = Continuity::kBroken;
    if (shownCount_ == before) return 1;
    // The picture reached, where the key frame was drawn (a key picture shown on the way).
    if (!kept && decoder_) decoder_->Repaint();
    return 0;
}

bool CPlayer::ShowFromRun(uint64_t here) {
    if (!decoder_ || run_.empty() || here <= run_.front().timestamp || here > runEnd_) return false;
    // The latest picture before here; the first one is before it, so there is one.
    auto it = std::lower_bound(run_.begin(), run_.end(), here,
                               [](const RunPicture &p, uint64_t t) { return p.timestamp < t; });
    --it;
    const uint32_t before = shownCount_;
    backTo_ = here;
    backReached_ = false;
    decoder_->ShowKeptPicture(it->planes.get(), it->width, it->height, it->timestamp);
    backTo_ = 0;
    backReached_ = false;
    return shownCount_ != before;
}

bool CPlayer::KeepsPicture(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                           int uvStride, int width, int height, uint64_t timestamp) {
    // Only while a step back decodes, and only pictures before the one stepped back from
    // (WantsPicture sees the others).
    if (runFrom_ == 0 || backTo_ == 0 || timestamp >= backTo_) return false;
    latestBefore_ = timestamp;
    if (timestamp < runFrom_) return false;
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = size_t(width / 2) * size_t(height / 2);
    const size_t bytes = luma + 2 * chroma;
    // Pictures come out in display order; one that does not starts the run again, so that the
    // run always holds every picture between its first and its last.
    if (!run_.empty() && timestamp <= run_.back().timestamp) DropRunLocked(RunMemory::kKeep);
    RunPicture picture;
    picture.timestamp = timestamp;
    picture.width = width;
    picture.height = height;
    // Full: the earliest pictures go (their memory is used again for this one).
    while (!run_.empty() && (run_.size() >= kRunPictures || runBytes_ + bytes > runLimit_)) {
        RunPicture &first = run_.front();
        runBytes_ -= first.capacity;
        if (picture.capacity < bytes) {
            picture.planes = std::move(first.planes);
            picture.capacity = first.capacity;
        }
        run_.pop_front();
    }
    if (bytes > runLimit_ || !TakeMemory(picture, bytes)) {
        // Not even one picture fits, or no memory: none is kept from this decoding, and the
        // decoder shows the pictures as they come.
        DropRunLocked(bytes > runLimit_ ? RunMemory::kKeep : RunMemory::kFree);
        runFrom_ = 0;
        return false;
    }
    uint8_t *out = picture.planes.get();
    for (int row = 0; row < height; ++row, out += width)
        std::memcpy(out, y + ptrdiff_t(row) * yStride, size_t(width));
    for (const uint8_t *plane : {u, v})
        for (int row = 0; row < height / 2; ++row, out += width / 2)
            std::memcpy(out, plane + ptrdiff_t(row) * uvStride, size_t(width / 2));
    runBytes_ += picture.capacity;
    run_.push_back(std::move(picture));
    return true;
}

bool CPlayer::TakeMemory(RunPicture &picture, size_t bytes) {
    if (picture.capacity >= bytes) return true;
    // Fresh memory costs more than the copy (the system clears each page first): a run
    // dropped at a standstill leaves its memory to the next one. Memory that does not fit
    // this size is freed, so that the run and what is kept stay within the limit together.
    while (!runSpare_.empty()) {
        RunPicture spare = std::move(runSpare_.back());
        runSpare_.pop_back();
        if (spare.capacity >= bytes) {
            picture.planes = std::move(spare.planes);
            picture.capacity = spare.capacity;
            return true;
        }
        std::vector<RunPicture>().swap(runSpare_);
    }
    picture.planes.reset(new (std::nothrow) uint8_t[bytes]);
    picture.capacity = picture.planes ? bytes : 0;
    return picture.planes != nullptr;
}

void CPlayer::DropRunLocked(RunMemory memory) {
    if (memory == RunMemory::kKeep) {
        for (RunPicture &picture : run_) runSpare_.push_back(std::move(picture));
    } else {
        std::vector<RunPicture>().swap(runSpare_);
    }
    std::deque<RunPicture>().swap(run_);
    runBytes_ = 0;
    runEnd_ = 0;
}

void CPlayer::DropRun(RunMemory memory) {
    CAutoLock lock(&channelLock_);
    DropRunLocked(memory);
}

void CPlayer::SetRunLimit(size_t bytes) {
    CAutoLock lock(&channelLock_);
    runLimit_ = std::min(bytes, kRunBytes);
    DropRunLocked(RunMemory::kFree);
}

size_t CPlayer::RunPictures() {
    CAutoLock lock(&channelLock_);
    return run_.size();
}

int CPlayer::StepKeyForward() {
    int32_t type = 0;
    while (videoRing_.PeekType(&type) && type != FOLIX_FRAME_KEY)
        videoRing_.Pop(nullptr, nullptr, 0);
    if (videoRing_.Count() == 0 && !reader_.ReadKeyFrame(ReadUpTo::kKey)) return 1;
    ShowKey({.draw = true});
    return 0;
}

int CPlayer::StepForward() {
    // After key frames decoded alone the decoder lost what lies between them: the step goes
    // on from the picture shown, decoding from the key frame before it again.
    if (continuity_ == Continuity::kBroken && shown_ != 0) {
        const uint64_t here = shown_;
        RepositionForward(here, here);
    }
    catchUpUntil_ = 0;  // steps present one picture each, from wherever the reads are
    const uint32_t before = shownCount_;
    // Frames go in until a picture comes out (with B-frames the first ones hold theirs back);
    // at the end of the recording the decoder hands out the next one it holds.
    for (int i = 0; i < kMaxStepFrames && shownCount_ == before; ++i) {
        if (videoRing_.Count() == 0 && !reader_.ReadKeyFrame(ReadUpTo::kVideo)) {
            DrainDecoder(1);
            break;
        }
        ShowNext({.draw = true});
        continuity_ = Continuity::kRunning;
    }
    return shownCount_ != before ? 0 : 1;
}

void CPlayer::Deliver(Outbox &out) {
    CChannelOwner *owner = owner_;
    const int32_t channel = channel_;
    for (Delivery &d : out) {
        // Checked and held open for each delivery, so that a position change that returned
        // is never followed by something of the old position.
        const bool open = owner != nullptr ? owner->BeginDelivery(d.epoch) : d.epoch == 0;
        if (open) {
            switch (d.kind) {
                case Delivery::kPicture: {
                    const uint8_t *y = d.picture.Data();
                    const size_t luma = size_t(d.width) * size_t(d.height);
                    const uint8_t *u = y + luma;
                    const uint8_t *v = u + size_t(d.width / 2) * size_t(d.height / 2);
                    pictureSlot_.Invoke(channel, y, d.width, u, v, d.width / 2, d.width, d.height,
                                        static_cast<uint32_t>(d.timestamp),
                                        static_cast<uint32_t>(d.timestamp >> 32), 0);
                    break;
                }
                case Delivery::kInfo:
                    if (owner != nullptr)
                        owner->OnInfoFrame(channel, d.data.data(),
                                           static_cast<uint32_t>(d.data.size()), d.timestamp);
                    break;
                case Delivery::kSize:
                    if (owner != nullptr) owner->NotifyVideoSize(channel);
                    break;
            }
            if (owner != nullptr) owner->EndDelivery(d.epoch);
        }
    }
    out.clear();  // ends the holds on the decoder's pictures
}

bool CPlayer::SoundMayPlay(const ChannelClock &clock) {
    // Sound plays at the normal rate only, and never under a still picture.
    return clock.rate == 0 && !clock.paused;
}

void CPlayer::StartSound(const ChannelClock &clock) {
    audioRing_.DropUntil(clock.mediaTime);
    wave_.Play();
    soundPlaying_ = true;
}

int CPlayer::SoundOn() {
    CAutoLock sound(&soundLock_);
    if (soundOn_) return 1;
    CChannelOwner *owner = owner_;
    // While paused or at another rate the sound starts when play resumes at the normal rate.
    if (owner != nullptr && SoundMayPlay(owner->Clock(channel_)))
        StartSound(owner->Clock(channel_));
    soundOn_ = 1;
    return 0;
}

int CPlayer::SoundOff() {
    CAutoLock sound(&soundLock_);
    if (!soundOn_) return 1;
    wave_.Stop();
    soundPlaying_ = false;
    soundOn_ = 0;
    return 0;
}

int CPlayer::FollowRate() {
    CAutoLock sound(&soundLock_);
    CChannelOwner *owner = owner_;
    if (!soundOn_ || owner == nullptr) return 0;
    const ChannelClock clock = owner->Clock(channel_);
    if (clock.rate != 0) {
        wave_.Stop();
        soundPlaying_ = false;
    } else if (!soundPlaying_ && !clock.paused) {
        StartSound(clock);
    }
    return 0;
}

int CPlayer::PauseSound(int pause) {
    CAutoLock lock(&channelLock_);
    CAutoLock sound(&soundLock_);
    if (!soundOn_) return 0;
    CChannelOwner *owner = owner_;
    if (soundPlaying_) {
        wave_.Pause(pause);
    } else if (!pause && owner != nullptr && SoundMayPlay(owner->Clock(channel_))) {
        // Selected while paused: it starts now, from the position.
        StartSound(owner->Clock(channel_));
    }
    return 0;
}

int CPlayer::SetVolume(int volume) { return wave_.SetVolume(volume); }

void CPlayer::FlushDecoder() {
    if (decoder_) decoder_->Flush();
}

void CPlayer::ClearRings() {
    videoRing_.Clear();
    audioRing_.Clear();
}

void CPlayer::ClearSoundRing() { audioRing_.Clear(); }

int CPlayer::SetDecCallBack(TRIMEL_USER user, TRIMEL_DecCallBack callback) {
    pictureSlot_.Set(user, callback);
    CAutoLock lock(&channelLock_);
    ConnectPictureCallback();
    return 0;
}

void CPlayer::ConnectPictureCallback() {
    if (!decoder_) return;
    // Without a host callback the pictures are not copied for it at all.
    decoder_->SetPictureCallback(reinterpret_cast<uintptr_t>(this),
                                 pictureSlot_.IsSet() ? &CPlayer::PictureTrampoline : nullptr);
}

void CPlayer::PictureTrampoline(const uint8_t *y, int yPitch, const uint8_t *u, const uint8_t *v,
                                int uvPitch, int width, int height, uint32_t timeLow,
                                uint32_t timeHigh, int /*reserved*/,
                                uintptr_t user) TRIMEL_NO_THREAD_SAFETY_ANALYSIS {
    // Runs inside Decode with channelLock_ held: the decoder's copy of the picture is held in
    // the outbox (not copied again) and reaches the host once the lock is released.
    auto *self = reinterpret_cast<CPlayer *>(user);
    if (self->outbox_ == nullptr || width <= 0 || height <= 0 || !self->decoder_) return;
    CVDEC::PictureHold hold = self->decoder_->HoldPicture();
    // The hold's planes are the ones handed here: compact, Y then U then V (Deliver relies on
    // that layout).
    const size_t luma = size_t(width) * size_t(height);
    if (hold.Data() != y || yPitch != width || uvPitch != width / 2 || u != y + luma ||
        v != u + size_t(width / 2) * size_t(height / 2))
        return;
    Delivery picture;
    picture.kind = Delivery::kPicture;
    picture.epoch = self->epoch_;
    picture.timestamp = uint64_t{timeHigh} << 32 | timeLow;
    picture.width = width;
    picture.height = height;
    picture.picture = std::move(hold);
    // Stepping back one picture: only the last picture decoded reaches the host.
    if (self->backTo_ != 0 && !self->outbox_->empty() &&
        self->outbox_->back().kind == Delivery::kPicture)
        self->outbox_->back() = std::move(picture);
    else
        self->outbox_->push_back(std::move(picture));
}

void CPlayer::OnVideoSize(int /*width*/, int /*height*/) {
    if (outbox_ == nullptr) return;
    Delivery size;
    size.kind = Delivery::kSize;
    size.epoch = epoch_;
    outbox_->push_back(std::move(size));
}

void CPlayer::CreateAudioDecoder(const uint8_t *frame, int length) {
    // Runs on the audio thread with the sound device locked: only the leaf audio lock here.
    CAutoLock audio(&audioLock_);
    if (audioDecoder_) {
        wave_.SetDecoder(audioDecoder_.get());
        return;
    }
    audioDecoder_ = MakeAudioDecoderForFrame(audioType_, frame, length, mp4_ != 0);
    if (audioDecoder_) wave_.SetDecoder(audioDecoder_.get());
}

int CPlayer::ReadFirstGPSInfo(int32_t maxReads, FOLIX_GPSRECORD *record) {
    CAutoLock lock(&channelLock_);
    if (!recording_ || record == nullptr) return 1;
    for (int32_t i = 0; i < maxReads; ++i) {
        FOLIX_FRAME first{}, second{};
        if (recording_->ReadFrame(&first, &second) != 0) return 1;
        const FOLIX_FRAME *info = nullptr;
        if (first.type == FOLIX_FRAME_INFO && first.length > 0 && first.data)
            info = &first;
        else if (second.type == FOLIX_FRAME_INFO && second.length > 0 && second.data)
            info = &second;
        if (info == nullptr) continue;
        // flags word, then the GPS record; it must lie wholly inside the frame.
        constexpr uint32_t kGpsOffset = 4;
        if (info->length < kGpsOffset + sizeof(FOLIX_GPSRECORD)) continue;
        uint32_t firstValue = 0;
        std::memcpy(&firstValue, info->data + kGpsOffset, sizeof firstValue);
        if ((info->data[0] & FOLIX_INFO_HAS_GPS) && firstValue != 0) {
            std::memcpy(record, info->data + kGpsOffset, sizeof(FOLIX_GPSRECORD));
            return 0;
        }
    }
    return 1;
}

int CPlayer::ReadInfoFrames() {
    // One frame at a time under the lock; each reaches the host after the lock is released.
    for (;;) {
        Delivery info;
        {
            CAutoLock lock(&channelLock_);
            if (!recording_) return 0;
            FOLIX_FRAME first{}, second{};
            second.type = FOLIX_REQUEST_INFO_ONLY;
            if (recording_->ReadFrame(&first, &second) != 0) return 0;
            if (first.type != FOLIX_FRAME_INFO || first.data == nullptr) continue;
            info.kind = Delivery::kInfo;
            info.epoch = OwnerEpoch();
            info.timestamp = first.timestamp;
            info.data.assign(first.data, first.data + first.length);
        }
        Outbox out;
        out.push_back(std::move(info));
        Deliver(out);
    }
}

int CPlayer::GetVideoSize(int32_t *width, int32_t *height) {
    return WithDecoder([&](CVDEC *decoder) {
        if (decoder == nullptr) {
            *width = kDefaultWidth;
            *height = kDefaultHeight;
            return 0;
        }
        const CVDEC::PictureSnapshot picture = decoder->Snapshot();
        *width = picture.width;
        *height = picture.height;
        return 0;
    });
}

int CPlayer::GetTerminalInfo(void *info) {
    CAutoLock lock(&channelLock_);
    return recording_ ? recording_->GetTerminalInfo(info) : 1;
}

int CPlayer::GetIOName(void *ioNames) {
    CAutoLock lock(&channelLock_);
    return recording_ ? recording_->GetIOName(ioNames) : 1;
}

int CPlayer::SetSplitScreenSound(int32_t value) {
    if (value >= 0 && value <= kMaxSplitScreenSound) splitScreenSound_ = value;
    return 0;
}

// ---- Frame intake (the reader's, with the channel lock held) ---------------------------------

uint32_t CPlayer::ReadRequest(const ChannelClock &clock) {
    return clock.playModeChannel ? FOLIX_REQUEST_PLAY_MODE : FOLIX_REQUEST_PLAIN;
}

void CPlayer::ReadFrames(int32_t n, ReadFilter filter) {
    CChannelOwner *owner = owner_;
    const uint32_t request =
        owner != nullptr ? ReadRequest(owner->Clock(channel_)) : FOLIX_REQUEST_PLAIN;
    reader_.ReadFrames(n, filter, request);
}

int CPlayer::ReadKeyFrame(ReadUpTo upTo) { return reader_.ReadKeyFrame(upTo); }

int CPlayer::ReadPrevKeyFrame() { return reader_.ReadPrevKeyFrame(); }

void CPlayer::InputFrame(const FOLIX_FRAME &frame) { reader_.InputFrame(frame); }

int CPlayer::GrowFrameBuffer(int32_t needed) { return reader_.GrowFrameBuffer(needed); }
