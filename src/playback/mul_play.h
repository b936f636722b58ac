// CMulPlay: the object behind a playback handle. Opens one recording per channel (1 to 10),
// each played by a CPlayer, and keeps them in step with one master clock, the media time,
// which its clock thread advances every 10 ms from the elapsed real time scaled by the rate
// code. Detects the end of play, relays info frames to the host once per timestamp and
// forwards the per-channel display requests.
//
// Threads: the host's threads call the public operations; the clock thread runs ClockLoop;
// each channel thread calls the channel queries (MediaTime, RateCode, FrameMode, ...) and
// OnInfoFrame / NotifyVideoSize.
//
// Locks, in this order: runLock_ (serialises starting and stopping threads: Play, Stop,
// Close), then controlLock_ (lock A), then a channel's lock, then callbackLock_ (lock B), then
// the rings' own locks (innermost).
//  - controlLock_ guards opening, pause, rate, seek, single steps and each clock tick (the
//    clock thread holds it per tick, also during the 50 ms paused wait). Each tick wakes the
//    channel threads whose awaited frame fell due; every control call that changes what a
//    channel may do wakes them all (WakeChannels; play mode changes without lock A).
//  - callbackLock_ (a leaf lock) guards the last info-frame time.
//  - deliveryLock_ (a leaf lock) guards the deliveries on their way to the host; the position
//    changes (Play, Stop, SetPlayTime, SetFrameMode) wait on it, after releasing lock A, until
//    the deliveries made under older epochs have reached the host or were dropped.
//  - each callback slot has its own leaf lock (callback_slot.h).
// The values the channel threads read without a lock (media time, rate code, frame mode,
// pause and single-step flags, play mode, notification target, position epoch) are atomic.
//
// Position epoch: advanced under lock A by every call that moves the play position (Play,
// Stop, SetPlayTime, PlayFirstFrame, PlayOneFrame, SetFrameMode) before any channel is
// repositioned; a channel presents nothing while its own epoch is older, and pictures or info
// frames produced under an older epoch are dropped instead of reaching the host.
//
// Host callbacks run with no library lock held: the end callback on the clock thread after
// the tick released lock A; the info-frame and picture callbacks on the thread that met the frame
// (a channel thread, or the host's thread inside PlayOneFrame, PlayFirstFrame and
// ReadInfoFrame) after it released the channel's lock and lock A. A callback may call every
// query; the control calls (Play, Stop, Pause, SetPlayRate, SetPlayTime, SetFrameMode,
// PlayFirstFrame, PlayOneFrame, ReadInfoFrame, Close and the Set...CallBack calls) return 1 at once
// when made from inside one of this handle's callbacks, as they could wait for the thread it runs
// on; made from inside another handle's callback they work unless a thread of this handle is
// (through any chain of handles) waiting for that one: then they return 1 at once too
// (CControlEntry, callback_scope.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mutex_lock.h"
#include "common/status.h"
#include "common/thread_base.h"
#include "common/callback_slot.h"
#include "playback/control_entry.h"
#include "playback/channel_owner.h"
#include "playback/player.h"
#include "playback/tick_source.h"
#include "folix.h"
#include "prismo.h"
#include "trimel.h"

class CMulPlay : public CChannelOwner {
  public:
    static constexpr int kMaxChannels = TRIMEL_MAX_CHANNELS;
    static constexpr uint32_t kTickMs = 10;
    static constexpr uint32_t kPausedWaitMs = 50;
    // The end is looked for only when the media time is this close to the end time.
    static constexpr uint64_t kEndWindowUs = 30000000;

    CMulPlay();
    ~CMulPlay() override;
    CMulPlay(const CMulPlay &) = delete;
    CMulPlay &operator=(const CMulPlay &) = delete;

    int Open(const char *plugin, const char (*fileNames)[TRIMEL_PATH_SIZE], const int32_t *channels,
             const TRIMEL_WINDOW *windows, int32_t count, const FOLIX_OPENPARAM *params,
             int32_t paramCount, int32_t openFlag);
    int Close();
    int GetFileInfo(FOLIX_FILEINFO *info);
    int GetTerminalInfo(FOLIX_TERMINALINFO *info);
    int GetIOName(void *ioNames);
    int GetVideoSize(int32_t channel, int32_t *width, int32_t *height);

    int Play();
    int Stop();
    int Pause(int32_t pause);
    int IsPause() const { return pause_.load(); }
    int SetPlayRate(int32_t rate);
    int SetPlayTime(int32_t ms);
    int GetPlayTime(int32_t *ms) const;
    int PlayFirstFrame();
    int PlayOneFrame(FrameStep step);
    int SetFrameMode(FrameMode mode);
    int SetPlayMode(int32_t channel, PlayMode value);
    int ReadInfoFrame();
    int ReadFirstGPSInfo(int32_t channel, int32_t maxReads, FOLIX_GPSRECORD *record);

    int PlaySound(int32_t channel);
    int StopSound();
    // volume 0 .. 100, passed unchanged to the display library; 1 outside that range.
    int SetVolume(int32_t volume);
    int AdjustedWnd();
    int ShowOSDText(int32_t channel, int32_t line, const char *text, int32_t x, int32_t y,
                    int32_t value, uint32_t colour);
    int SetPlayRect(int32_t channel, PRISMO_VALUE value);
    int SetMirrorMode(int32_t channel, PRISMO_VALUE mode);
    int SetZoom(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c);
    int SetMosaics(int32_t channel, PRISMO_MOSAIC mosaic);
    int UpdateMosaics(int32_t channel, PRISMO_VALUE value);
    int SetRClickPt(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b);
    int SetOffsetStart(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE c);
    int SetOffsetEnd(int32_t channel, PRISMO_VALUE a, PRISMO_VALUE b);
    int SplitScreen(int32_t channel, PRISMO_VALUE value);
    int SetSplitScreenSound(int32_t channel, int32_t value);
    int CaptureBMP(int32_t channel, const char *path);
    int CaptureJPEG(int32_t channel, const char *path);

    int SetEndCallBack(TRIMEL_USER user, TRIMEL_EndCallBack callback);
    // The info-frame callback (exported as TRIMEL_SetBFrameCallBack): the GPS and recorder data
    // that the recordings carry with the video.
    int SetInfoFrameCallBack(TRIMEL_USER user, TRIMEL_BFrameCallBack callback);
    int SetDecCallBack(TRIMEL_USER user, TRIMEL_DecCallBack callback);
    int SetDisplayCallBack(PRISMO_VALUE a, PRISMO_VALUE b);
    int SetMsgInitDraw(TRIMEL_WINDOW window, uint32_t message);

    // CChannelOwner: what the channel players ask of their handle (any thread, no lock).
    ChannelClock Clock(int channel) const override;
    uint32_t Epoch() const override { return epoch_.load(); }
    bool BeginDelivery(uint32_t epoch) override;
    void EndDelivery(uint32_t epoch) override;
    uint32_t Ticks() const override { return ticks_.load()->Now(); }
    const void *CallbackHandle() const override { return this; }
    // The time source of the clock and of the channels' limits (tests: a manual one). Set
    // before Play; the source must outlive the handle.
    void SetTickSource(const CTickSource *source) {
        ticks_ = source != nullptr ? source : &CTickSource::Steady();
    }

    uint64_t MediaTime() const { return mediaTime_.load(); }
    int32_t RateCode() const { return rate_.load(); }
    bool SingleStepping() const { return singleStep_.load() != 0; }
    bool WantsKeyFramesOnly(int channel) const;
    bool IsPlayModeChannel(int channel) const;
    bool FastRateKeyOnly() const;
    // An info frame met by a channel: to the info-frame callback when it is later than the last.
    // No library lock may be held.
    void OnInfoFrame(int channel, const uint8_t *data, uint32_t length,
                     uint64_t timestamp) override;
    // A channel's decoder learnt its picture size: tells the host's window. No control lock
    // (it runs inside decoding, with a channel lock held).
    void NotifyVideoSize(int channel) override;

    // The channel player in slot channel, or null; for tests and captures.
    CPlayer *Channel(int channel) const;
    uint64_t TimeBase() const { return timeBase_; }
    uint64_t EndTime() const { return endTime_; }
    int32_t TotalLength() const { return totalLength_; }

    // Media time advance of one tick: elapsedMs scaled by the rate code, in microseconds
    // (saturating at the largest value).
    static uint64_t ScaledStepUs(uint32_t elapsedMs, int32_t rate);

  private:
    static uint32_t ClockProc(void *self);
    // The locked parts of the position changes; each gives the epoch it moved to.
    // Play also tells whether the clock thread could be started.
    trimel::Status PlayLocked(uint32_t *epoch);
    uint32_t SetPlayTimeLocked(int32_t ms);
    // False when the mode stayed or the channels were not repositioned (no new epoch).
    bool SetFrameModeLocked(FrameMode mode, uint32_t *epoch);
    void ClockLoop();
    // The end test of one tick (lock A held); *fire: the end callback is due now.
    bool CheckEnd(bool *fire) TRIMEL_REQUIRES(controlLock_);
    // Moves the position epoch on (lock A held); the new epoch.
    uint32_t AdvanceEpoch() TRIMEL_REQUIRES(controlLock_);
    // Waits until no delivery of an epoch older than epoch is still on its way to the host.
    // No library lock held; never from a thread delivering for this handle.
    void SettleDeliveries(uint32_t epoch);
    // A delivery of an epoch older than epoch is still open.
    bool DeliveringBefore(uint32_t epoch) const TRIMEL_REQUIRES(deliveryLock_);
    void AdvanceClock(uint32_t lastTick, uint32_t now) TRIMEL_REQUIRES(controlLock_);
    // Forward play of trips: when every channel still playing waits for a frame more than
    // kTripGapUs ahead (a recording of the trip could not be read), the clock goes on at the
    // earliest of those frames instead of standing through the gap; the jump is logged.
    void JumpTripGap() TRIMEL_REQUIRES(controlLock_);
    static constexpr uint64_t kTripGapUs = 2000000;
    // A control setting changed: every idle channel thread looks again. Takes no lock (the
    // channel slots change only in Open and Close, like for the other lock-free calls).
    void WakeChannels();
    void CloseChannels();
    // The earliest of the channels' last pictures (µs), 0 when none showed one.
    uint64_t ShownPosition() const;
    // Hands each channel's outbox to the host (no lock held).
    void DeliverAll(CPlayer::Outbox (&outboxes)[kMaxChannels]);
    void StopThreads();
    // fn(player) on an opened channel; 1 for a channel outside 0-9 or an empty slot.
    template <typename Fn>
    int OnChannel(int32_t channel, Fn &&fn);

    std::unique_ptr<CPlayer> players_[kMaxChannels];
    std::atomic<int32_t> count_{0};
    uint64_t timeBase_ = 0;
    uint64_t endTime_ = 0;
    CMutexLock runLock_;
    CMutexLock controlLock_;
    std::atomic<int32_t> pause_{0};
    std::atomic<int32_t> singleStep_{0};
    std::atomic<uint64_t> mediaTime_{0};
    // Set by Play and SetPlayTime: play has been positioned on the time line.
    std::atomic<bool> positioned_{false};
    std::atomic<int32_t> rate_{0};
    int32_t totalLength_ = 0;
    std::atomic<TRIMEL_WINDOW> notifyWindow_{0};
    std::atomic<uint32_t> notifyMessage_{0};
    int32_t endReported_ TRIMEL_GUARDED_BY(controlLock_) = 0;
    // Some channel reads a trip list file (set by Open).
    bool trips_ TRIMEL_GUARDED_BY(controlLock_) = false;
    CCallbackSlot<TRIMEL_EndCallBack> endSlot_{this};
    CMutexLock callbackLock_;
    uint64_t lastInfoTime_ TRIMEL_GUARDED_BY(callbackLock_) = 0;
    CCallbackSlot<TRIMEL_BFrameCallBack> infoSlot_{this};
    std::atomic<uint32_t> epoch_{0};
    // A leaf lock: guards the deliveries on their way to the host (their epochs) and orders
    // them with the epoch's advance.
    CMutexLock deliveryLock_;
    std::condition_variable_any deliveryIdle_;
    std::vector<uint32_t> delivering_ TRIMEL_GUARDED_BY(deliveryLock_);
    std::atomic<const CTickSource *> ticks_{&CTickSource::Steady()};
    std::atomic<uint32_t> clockStart_{0};  // the tick count at the last Play
    CThreadBase clockThread_;
    std::atomic<PlayMode> playMode_{PlayMode::kEveryChannel};
    std::atomic<int32_t> playModeChannel_{0};
    std::atomic<FrameMode> frameMode_{FrameMode::kForward};
};
