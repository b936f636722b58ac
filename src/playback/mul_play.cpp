#include "playback/mul_play.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "access/recording_chain.h"
#include "common/auto_lock.h"
#include "common/debug_trace.h"
#include "common/logger.h"
#include "common/platform/tick_count.h"
#include "decode/vdec.h"
#include "playback/player.h"
#include "present/display_library.h"

namespace {

constexpr int32_t kMaxVolume = 100;

bool IsChannelIndex(int32_t channel) { return channel >= 0 && channel < CMulPlay::kMaxChannels; }

}  // namespace

CMulPlay::CMulPlay() = default;

CMulPlay::~CMulPlay() { Close(); }

template <typename Fn>
int CMulPlay::OnChannel(int32_t channel, Fn &&fn) {
    if (!IsChannelIndex(channel) || !players_[channel]) return 1;
    return fn(*players_[channel]);
}

CPlayer *CMulPlay::Channel(int channel) const {
    return IsChannelIndex(channel) ? players_[channel].get() : nullptr;
}

// ---- Handle life and file information ------------------------------------------------------

int CMulPlay::Open(const char *plugin, const char (*fileNames)[TRIMEL_PATH_SIZE],
                   const int32_t *channels, const TRIMEL_WINDOW *windows, int32_t count,
                   const FOLIX_OPENPARAM *params, int32_t paramCount, int32_t openFlag) {
    CAutoLock run(&runLock_);
    CAutoLock lock(&controlLock_);
    if (count < 1 || count > kMaxChannels || !fileNames || !channels || !windows) return 1;
    CloseChannels();
    totalLength_ = 0;
    trips_ = false;
    count_ = count;
    for (int32_t i = 0; i < count; ++i) {
        // A name that fills its slot without a terminator is no file name.
        char name[TRIMEL_PATH_SIZE] = {};
        if (strnlen(fileNames[i], TRIMEL_PATH_SIZE) < TRIMEL_PATH_SIZE)
            std::memcpy(name, fileNames[i], TRIMEL_PATH_SIZE);
        players_[i].reset(new (std::nothrow) CPlayer());
        int result = 1;
        if (players_[i]) {
            players_[i]->SetOwner(this, i);
            result = players_[i]->Open(plugin, i, name, channels[i], windows[i], params, paramCount,
                                       openFlag);
        }
        if (result != 0) {
            CloseChannels();
            return result;
        }
        std::vector<std::string> parts;
        if (CFolixChain::ReadList(name, parts)) trips_ = true;
        const uint64_t start = players_[i]->FileInfo().beginTimestamp;
        if (i == 0 || start < timeBase_) timeBase_ = start;
    }
    // The channels share the memory of the pictures kept for steps back.
    for (int32_t i = 0; i < count; ++i)
        players_[i]->SetRunLimit(CPlayer::kRunBytes / size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const FOLIX_FILEINFO &info = players_[i]->FileInfo();
        const int64_t extent =
            static_cast<int64_t>((info.beginTimestamp - timeBase_) / 1000) + info.durationMs;
        if (extent > totalLength_) totalLength_ = static_cast<int32_t>(extent);
    }
    endTime_ = timeBase_ + static_cast<uint64_t>(static_cast<int64_t>(totalLength_) * 1000);
    return 0;
}

void CMulPlay::CloseChannels() {
    for (auto &player : players_) {
        if (!player) continue;
        player->SetOwner(nullptr, 0);
        player->Close();
        player.reset();
    }
    count_ = 0;
}

int CMulPlay::Close() {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    StopThreads();
    CAutoLock run(&runLock_);
    CAutoLock lock(&controlLock_);
    CloseChannels();
    return 0;
}

int CMulPlay::GetFileInfo(FOLIX_FILEINFO *info) {
    if (info == nullptr || !players_[0]) return 1;
    *info = players_[0]->FileInfo();
    info->beginTimestamp = timeBase_;
    info->endTimestamp = endTime_;
    info->durationMs = totalLength_;
    return 0;
}

int CMulPlay::GetTerminalInfo(FOLIX_TERMINALINFO *info) {
    return OnChannel(0, [&](CPlayer &p) { return p.GetTerminalInfo(info); });
}

int CMulPlay::GetIOName(void *ioNames) {
    return OnChannel(0, [&](CPlayer &p) { return p.GetIOName(ioNames); });
}

int CMulPlay::GetVideoSize(int32_t channel, int32_t *width, int32_t *height) {
    if (!IsChannelIndex(channel)) return 1;
    if (!players_[channel]) return 0;  // an empty slot leaves the outputs as they were
    return players_[channel]->GetVideoSize(width, height);
}

// ---- Playback control ------------------------------------------------------------------------

int CMulPlay::Play() {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    uint32_t epoch = 0;
    const trimel::Status started = PlayLocked(&epoch);
    SettleDeliveries(epoch);
    return trimel::ToExportCode(started);
}

trimel::Status CMulPlay::PlayLocked(uint32_t *epochOut) {
    CAutoLock run(&runLock_);
    CAutoLock lock(&controlLock_);
    pause_ = 0;
    endReported_ = 0;
    rate_ = 0;
    *epochOut = AdvanceEpoch();
    // The first play starts every channel at its beginning; later ones go on from the media
    // time (after SetPlayTime or Stop), each channel from the key frame at or before it.
    const bool first = !positioned_.exchange(true);
    if (first) {
        mediaTime_ = timeBase_;
        CAutoLock callbacks(&callbackLock_);
        // Just before the time base, so that an info frame stamped at the time base itself
        // (most recordings' first GPS fix) reaches the host; but not again when
        // PlayFirstFrame has delivered it already.
        lastInfoTime_ = std::max(lastInfoTime_, timeBase_ > 0 ? timeBase_ - 1 : 0);
    }
    const uint64_t from = mediaTime_;
    for (auto &player : players_)
        if (player) player->Start(first, from);
    // The clock counts from now, not from whenever its thread gets going.
    clockStart_ = Ticks();
    const trimel::Status clock = clockThread_.Start(&CMulPlay::ClockProc, this);
    // kBusy: the clock runs on from an earlier Play.
    return clock == trimel::Status::kBusy ? trimel::Status::kOk : clock;
}

uint32_t CMulPlay::AdvanceEpoch() {
    CAutoLock delivery(&deliveryLock_);
    return epoch_.fetch_add(1) + 1;
}

bool CMulPlay::BeginDelivery(uint32_t epoch) {
    CAutoLock delivery(&deliveryLock_);
    if (epoch != epoch_) return false;
    delivering_.push_back(epoch);
    return true;
}

void CMulPlay::EndDelivery(uint32_t epoch) {
    {
        CAutoLock delivery(&deliveryLock_);
        const auto it = std::find(delivering_.begin(), delivering_.end(), epoch);
        if (it != delivering_.end()) delivering_.erase(it);
    }
    deliveryIdle_.notify_all();
}

bool CMulPlay::DeliveringBefore(uint32_t epoch) const {
    return std::any_of(delivering_.begin(), delivering_.end(), [&](uint32_t e) {
        return static_cast<int32_t>(e - epoch) < 0;  // epochs wrap around
    });
}

void CMulPlay::SettleDeliveries(uint32_t epoch) {
    CAutoLock delivery(&deliveryLock_);
    while (DeliveringBefore(epoch)) deliveryIdle_.wait(deliveryLock_);
}

void CMulPlay::StopThreads() {
    CAutoLock run(&runLock_);
    for (auto &player : players_)
        if (player) player->Stop();
    // Without lock A: the clock thread takes it for every tick.
    clockThread_.Stop();
}

int CMulPlay::Stop() {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    uint32_t epoch = 0;
    {
        CAutoLock lock(&controlLock_);
        epoch = AdvanceEpoch();
    }
    StopThreads();
    SettleDeliveries(epoch);  // a step's pictures on another host thread, too
    return 0;
}

int CMulPlay::Pause(int32_t pause) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    CAutoLock lock(&controlLock_);
    pause_ = pause;
    singleStep_ = 0;
    for (auto &player : players_) {
        if (!player) continue;
        player->PauseSound(pause);
        // Playing on: the pictures kept for steps back and their memory are not needed.
        if (!pause) player->DropRun(CPlayer::RunMemory::kFree);
    }
    WakeChannels();
    return 0;
}

int CMulPlay::SetPlayRate(int32_t rate) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    CAutoLock lock(&controlLock_);
    const int32_t old = rate_;
    if (rate == old) return 0;
    // Sound plays at the normal rate only: queued sound is stale once the rate crosses zero.
    // Queued pictures stay: the reader has moved past them, so dropping them would lose
    // them and leave the decoder without the references of the frames that follow.
    if ((old < 0) != (rate < 0))
        for (auto &player : players_)
            if (player) player->ClearSoundRing();
    rate_ = rate;
    for (auto &player : players_) {
        if (!player) continue;
        player->FollowRate();
        player->DropRun(CPlayer::RunMemory::kKeep);
    }
    WakeChannels();
    return 0;
}

int CMulPlay::SetPlayTime(int32_t ms) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    SettleDeliveries(SetPlayTimeLocked(ms));
    return 0;
}

uint32_t CMulPlay::SetPlayTimeLocked(int32_t ms) {
    CAutoLock lock(&controlLock_);
    const uint64_t t = timeBase_ + static_cast<uint64_t>(static_cast<int64_t>(ms) * 1000);
    // The position moves first: no channel reads at the target while the media time still
    // stands at the old place, and what the old position produced is dropped.
    const uint32_t epoch = AdvanceEpoch();
    mediaTime_ = t;
    positioned_ = true;
    {
        CAutoLock callbacks(&callbackLock_);
        lastInfoTime_ = t;
    }
    for (auto &player : players_)
        if (player) player->Seek(t);
    return epoch;
}

int CMulPlay::GetPlayTime(int32_t *ms) const {
    if (ms == nullptr) return 1;
    const uint64_t t = mediaTime_;
    const uint64_t since = t >= timeBase_ ? (t - timeBase_) / 1000 : 0;
    *ms = static_cast<int32_t>(std::min<uint64_t>(since, INT32_MAX));
    return 0;
}

int CMulPlay::PlayFirstFrame() {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    CPlayer::Outbox outboxes[kMaxChannels];
    uint32_t epoch = 0;
    {
        CAutoLock lock(&controlLock_);
        epoch = AdvanceEpoch();
        const uint32_t begin = Ticks();
        for (int i = 0; i < kMaxChannels; ++i)
            if (players_[i]) players_[i]->PlayFirstFrame(outboxes[i]);
        WakeChannels();
        DebugTrace("CMulPlay::PlayFirstFrame time[%d] filenum[%d]",
                   static_cast<int>(trimel::TicksSince(begin, Ticks())), static_cast<int>(count_));
    }
    SettleDeliveries(epoch);  // nothing older follows the first picture
    DeliverAll(outboxes);
    return 0;
}

int CMulPlay::PlayOneFrame(FrameStep step) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    CPlayer::Outbox outboxes[kMaxChannels];
    uint32_t epoch = 0;
    {
        CAutoLock lock(&controlLock_);
        pause_ = 1;
        singleStep_ = 1;
        epoch = AdvanceEpoch();
        // The pictures stand still: so does the sound, as when paused.
        for (auto &player : players_)
            if (player) player->PauseSound(1);
        for (int i = 0; i < kMaxChannels; ++i)
            if (players_[i]) players_[i]->StepFrame(step, outboxes[i]);
        // The position is the earliest picture the channels show (channels without one do
        // not count), not the frames they read.
        const uint64_t earliest = ShownPosition();
        if (earliest != 0) {
            mediaTime_ = earliest;
            positioned_ = true;  // a later Play goes on from the step's picture
        }
    }
    SettleDeliveries(epoch);  // nothing older follows the step's picture
    DeliverAll(outboxes);
    return 1;
}

void CMulPlay::DeliverAll(CPlayer::Outbox (&outboxes)[kMaxChannels]) {
    for (int i = 0; i < kMaxChannels; ++i)
        if (players_[i]) players_[i]->Deliver(outboxes[i]);
}

int CMulPlay::SetFrameMode(FrameMode mode) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    uint32_t epoch = 0;
    if (SetFrameModeLocked(mode, &epoch)) SettleDeliveries(epoch);
    return 0;
}

bool CMulPlay::SetFrameModeLocked(FrameMode mode, uint32_t *epoch) {
    CAutoLock lock(&controlLock_);
    if (mode == frameMode_) return false;
    frameMode_ = mode;
    const bool moved = positioned_;
    if (moved) {
        // What the channels read ahead belongs to the old direction: every channel goes on
        // from the picture shown, and so does the clock.
        *epoch = AdvanceEpoch();
        const uint64_t from = ShownPosition();
        if (from != 0) mediaTime_ = from;
        for (int i = 0; i < kMaxChannels; ++i)
            if (players_[i]) players_[i]->Reposition(from, mode, WantsKeyFramesOnly(i));
    }
    WakeChannels();
    return moved;
}

uint64_t CMulPlay::ShownPosition() const {
    uint64_t earliest = 0;
    for (const auto &player : players_) {
        if (!player) continue;
        const uint64_t shown = player->GetLastShownTime();
        if (shown != 0 && (earliest == 0 || shown < earliest)) earliest = shown;
    }
    return earliest;
}

int CMulPlay::SetPlayMode(int32_t channel, PlayMode value) {
    playModeChannel_ = channel;
    playMode_ = value;
    WakeChannels();
    return 0;
}

void CMulPlay::WakeChannels() {
    for (auto &player : players_)
        if (player) player->Wake();
}

int CMulPlay::ReadInfoFrame() {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    for (auto &player : players_)
        if (player) player->ReadInfoFrames();
    return 0;
}

int CMulPlay::ReadFirstGPSInfo(int32_t channel, int32_t maxReads, FOLIX_GPSRECORD *record) {
    return OnChannel(channel, [&](CPlayer &p) { return p.ReadFirstGPSInfo(maxReads, record); });
}

// ---- Clock -----------------------------------------------------------------------------------

uint32_t CMulPlay::ClockProc(void *self) {
    static_cast<CMulPlay *>(self)->ClockLoop();
    return 0;
}

void CMulPlay::ClockLoop() {
    trimel::ManualResetEvent &stop = clockThread_.StopEvent();
    uint32_t lastTick = clockStart_;
    int32_t previouslyPaused = pause_;
    for (;;) {
        if (stop.Wait(kTickMs)) return;
        bool fire = false;
        {
            CAutoLock lock(&controlLock_);
            int32_t paused = pause_;
            if (paused) {
                if (stop.Wait(kPausedWaitMs)) return;
            } else {
                const uint32_t now = Ticks();
                if (previouslyPaused) lastTick = now;  // a pause never counts as elapsed time
                paused = pause_;
                if (!CheckEnd(&fire)) {
                    AdvanceClock(lastTick, now);
                    if (trips_) JumpTripGap();
                }
                lastTick = now;
            }
            previouslyPaused = paused;
            // Channel threads sleep until the media time reaches their next frame (or a
            // repaint falls due): the tick wakes those whose wait is over.
            const uint64_t t = mediaTime_;
            const uint32_t now = Ticks();
            for (auto &player : players_)
                if (player) player->OnClockTick(t, now);
        }
        // Outside lock A, so that the callback may query the handle freely.
        if (fire) endSlot_.Invoke(int32_t{0});
    }
}

uint64_t CMulPlay::ScaledStepUs(uint32_t elapsedMs, int32_t rate) {
    // In 64 bits: at 2^31 x a 10 ms tick is 2.1e13 µs, far beyond 32 bits.
    const uint64_t us = uint64_t{elapsedMs} * 1000u;
    if (rate == 0) return us;
    if (rate >= 11 && rate <= 19) return us * static_cast<uint64_t>(rate) / 10u;
    if (rate > 0) {
        const uint32_t shift = static_cast<uint32_t>(rate) % 32u;
        return us > (UINT64_MAX >> shift) ? UINT64_MAX : us << shift;
    }
    // Slow rates divide the microseconds rather than the milliseconds, so no fraction of a
    // millisecond is lost at each 10 ms tick.
    const uint64_t divisor = 1u + static_cast<uint64_t>(-static_cast<int64_t>(rate));
    return us / divisor;
}

void CMulPlay::AdvanceClock(uint32_t lastTick, uint32_t now) {
    const uint64_t step = ScaledStepUs(now - lastTick, rate_);
    const FrameMode mode = frameMode_;
    const uint64_t t = mediaTime_;
    if (mode == FrameMode::kForward || mode == FrameMode::kForwardByKeys) {
        uint64_t next = t > UINT64_MAX - step ? UINT64_MAX : t + step;
        // With an end callback the clock stops at the end time: at high rates one tick
        // would carry it far past the recording while the channels still finish.
        if (endSlot_.IsSet() && next > endTime_) next = std::max(t, endTime_);
        mediaTime_ = next;
    } else if (mode == FrameMode::kBackwardByKeys) {
        mediaTime_ = step >= t || t - step <= timeBase_ ? timeBase_ : t - step;
    }
}

void CMulPlay::JumpTripGap() {
    if (frameMode_ != FrameMode::kForward || singleStep_) return;
    const uint64_t t = mediaTime_;
    uint64_t earliest = UINT64_MAX;
    for (int32_t i = 0; i < count_; ++i) {
        if (!players_[i] || players_[i]->IsFinished()) continue;
        uint64_t frameTime = 0;
        // A channel busy (or waiting for anything but a frame far ahead) holds the clock.
        if (!players_[i]->AwaitsFrameAhead(&frameTime) || frameTime <= t + kTripGapUs) return;
        earliest = std::min(earliest, frameTime);
    }
    if (earliest == UINT64_MAX) return;
    CLogger::Instance().Write(2,
                              "CMulPlay: the trip has no pictures from %llu to %llu ms; "
                              "the clock goes on there",
                              static_cast<unsigned long long>((t - timeBase_) / 1000),
                              static_cast<unsigned long long>((earliest - timeBase_) / 1000));
    mediaTime_ = earliest;
}

bool CMulPlay::CheckEnd(bool *fire) {
    // Written without the sum, which a clock run far past the end would overflow.
    if (endTime_ >= kEndWindowUs && mediaTime_ <= endTime_ - kEndWindowUs) {
        endReported_ = 0;
        return false;
    }
    for (int32_t i = 0; i < count_; ++i) {
        if (players_[i] && !players_[i]->IsFinished()) {
            endReported_ = 0;
            return false;
        }
    }
    if (!endReported_ && endSlot_.IsSet()) {
        endReported_ = 1;
        *fire = true;
    }
    return endReported_ != 0;
}

// ---- Key-frame presentation and info frames -------------------------------------------------

bool CMulPlay::WantsKeyFramesOnly(int channel) const {
    if (frameMode_ != FrameMode::kForward) return true;
    return playMode_ == PlayMode::kOnlyPlayChannel && channel != playModeChannel_;
}

bool CMulPlay::IsPlayModeChannel(int channel) const { return channel == playModeChannel_; }

ChannelClock CMulPlay::Clock(int channel) const {
    ChannelClock clock;
    clock.mediaTime = mediaTime_;
    clock.rate = rate_;
    clock.frameMode = frameMode_;
    clock.singleStep = singleStep_ != 0;
    clock.paused = pause_ != 0;
    clock.keyFramesOnly = WantsKeyFramesOnly(channel);
    clock.fastRateKeyOnly = FastRateKeyOnly();
    clock.playModeChannel = IsPlayModeChannel(channel);
    clock.epoch = epoch_;
    return clock;
}

bool CMulPlay::FastRateKeyOnly() const {
    const int32_t rate = rate_;
    switch (count_.load()) {
        case 2:
            return rate == 6;
        case 3:
        case 4:
            return rate >= 5;
        case 5:
        case 6:
            return rate >= 4;
        case 7:
        case 8:
            return rate >= 2;
        default:
            return false;
    }
}

void CMulPlay::OnInfoFrame(int channel, const uint8_t *data, uint32_t length, uint64_t timestamp) {
    {
        CAutoLock lock(&callbackLock_);
        if (timestamp <= lastInfoTime_) return;
        lastInfoTime_ = timestamp;
    }
    infoSlot_.Invoke(int32_t{channel}, data, length, timestamp);
}

void CMulPlay::NotifyVideoSize(int channel) {
    const TRIMEL_WINDOW window = notifyWindow_;
    if (window == 0) return;
    CDisplayLibrary::Instance().Calls().PostMessage(window, notifyMessage_,
                                                    static_cast<uintptr_t>(channel), 0);
}

// ---- Sound -----------------------------------------------------------------------------------

int CMulPlay::PlaySound(int32_t channel) {
    for (int32_t i = 0; i < kMaxChannels; ++i) {
        if (!players_[i]) continue;
        if (i == channel)
            players_[i]->SoundOn();
        else
            players_[i]->SoundOff();
    }
    return 0;
}

int CMulPlay::StopSound() {
    for (auto &player : players_)
        if (player) player->SoundOff();
    return 0;
}

int CMulPlay::SetVolume(int32_t volume) {
    if (volume < 0 || volume > kMaxVolume) return 1;
    for (auto &player : players_)
        if (player) player->SetVolume(volume);
    return 0;
}

// ---- Display forwarding ----------------------------------------------------------------------

int CMulPlay::AdjustedWnd() {
    for (auto &player : players_)
        if (player) player->Window().AdjustedWnd();
    return 0;
}

int CMulPlay::ShowOSDText(int32_t channel, int32_t line, const char *text, int32_t x, int32_t y,
                          int32_t value, uint32_t colour) {
    if (channel == TRIMEL_ALL_CHANNELS) {
        for (auto &player : players_)
            if (player) player->Window().SetOSDText(line, text, x, y, value, colour);
        return 0;
    }
    return OnChannel(channel, [&](CPlayer &p) {
        return p.Window().SetOSDText(line, text, x, y, value, colour);
    });
}

int CMulPlay::SetPlayRect(int32_t channel, PRISMO_VALUE value) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetPlayRect(value); });
}

int CMulPlay::SetMirrorMode(int32_t channel, PRISMO_VALUE mode) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetMirrorMode(mode); });
}

int CMulPlay::SetZoom(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetZoom(a, b, c); });
}

int CMulPlay::SetMosaics(int32_t channel, PRISMO_MOSAIC m) {
    return OnChannel(channel,
                     [&](CPlayer &p) { return p.Window().SetMosaics(m.v0, m.v1, m.v2, m.v3); });
}

int CMulPlay::UpdateMosaics(int32_t channel, PRISMO_VALUE value) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().UpdateMosaics(value); });
}

int CMulPlay::SetRClickPt(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetRClickPt(a, b); });
}

int CMulPlay::SetOffsetStart(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetOffsetStart(a, b, c); });
}

int CMulPlay::SetOffsetEnd(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SetOffsetEnd(a, b); });
}

int CMulPlay::SplitScreen(int32_t channel, PRISMO_VALUE value) {
    return OnChannel(channel, [&](CPlayer &p) { return p.Window().SplitScreen(value); });
}

int CMulPlay::SetSplitScreenSound(int32_t channel, int32_t value) {
    return OnChannel(channel, [&](CPlayer &p) { return p.SetSplitScreenSound(value); });
}

// The channel's decoder writes its current picture. Unlike a bare "opened channel" answer,
// the host learns whether a file was written: 1 when the channel has no decoder, no picture
// yet, or the file cannot be written (nothing is then left at path).
int CMulPlay::CaptureBMP(int32_t channel, const char *path) {
    return OnChannel(channel, [&](CPlayer &p) {
        return p.WithDecoder([&](CVDEC *decoder) {
            return decoder != nullptr ? trimel::ToExportCode(decoder->CaptureBMP(path)) : 1;
        });
    });
}

int CMulPlay::CaptureJPEG(int32_t channel, const char *path) {
    return OnChannel(channel, [&](CPlayer &p) {
        return p.WithDecoder([&](CVDEC *decoder) {
            return decoder != nullptr ? trimel::ToExportCode(decoder->CaptureJPEG(path)) : 1;
        });
    });
}

// ---- Callbacks -------------------------------------------------------------------------------

int CMulPlay::SetEndCallBack(TRIMEL_USER user, TRIMEL_EndCallBack callback) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    endSlot_.Set(user, callback);
    return 0;
}

int CMulPlay::SetInfoFrameCallBack(TRIMEL_USER user, TRIMEL_BFrameCallBack callback) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    infoSlot_.Set(user, callback);
    return 0;
}

int CMulPlay::SetDecCallBack(TRIMEL_USER user, TRIMEL_DecCallBack callback) {
    CControlEntry entry(this);
    if (entry.Refused()) return 1;
    for (auto &player : players_)
        if (player) player->SetDecCallBack(user, callback);
    return 0;
}

int CMulPlay::SetDisplayCallBack(PRISMO_VALUE a, PRISMO_VALUE b) {
    for (auto &player : players_)
        if (player) player->Window().SetDisplayCB(a, b);
    return 0;
}

int CMulPlay::SetMsgInitDraw(TRIMEL_WINDOW window, uint32_t message) {
    notifyMessage_ = message;
    notifyWindow_ = window;
    return 0;
}
