// CPlayer: plays one channel of a playback handle. Owns the channel's recording, its video and
// audio frame rings, its reader (CChannelReader: the recording's frames into the rings), its
// decoders, its video window and its sound output. It is the presenting half: its thread has
// the reader fill the rings, presents each video frame when it falls due against the handle's
// media time and relays info frames to the handle.
//
// Threads: the handle (CMulPlay) calls every operation from the host's threads; the channel
// thread runs Step; the display library's audio thread pulls sound through the sound output
// and may call CreateAudioDecoder; the decoding thread (channel thread, or the host's thread
// in PlayFirstFrame / StepFrame) produces the picture, info and size notices.
//
// Locks, in this order: the handle's control lock (taken by CMulPlay), then channelLock_,
// then the rings' own locks.
//  - channelLock_ guards the recording's read position, the work buffer, the decoder's state,
//    the end-of-file flag, the held frames, the position epoch and everything a step touches;
//    it is held for each step of the channel thread and by the host-side operations that read
//    or decode.
//  - audioLock_ (a leaf lock) guards the audio decoder: the audio thread makes it on demand
//    while holding the sound device's lock, so it must never wait for channelLock_.
//  - soundLock_ serialises the sound output's controls (play, stop, pause) and the sound-on
//    flag; taken after channelLock_ where both are held, never by the audio thread.
//  - wakeLock_ (a leaf lock) guards the channel thread's wake-up flags. An idle channel thread
//    sleeps on it until something may have work for it: a control call (Wake), the handle's
//    clock thread finding the media time at what the thread awaits (OnClockTick), or Stop.
// Host callbacks never run under these locks: what a locked step produces for the host
// (pictures, info frames, size notices) is collected in an outbox and delivered after the
// lock is released, on the same thread (Deliver); a delivery made under an older position
// epoch of the handle is dropped. The picture callback's slot has its own rules
// (callback_slot.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/auto_lock.h"
#include "common/mutex_lock.h"
#include "common/thread_base.h"
#include "decode/vdec.h"
#include "decode/video_owner.h"
#include "common/callback_slot.h"
#include "playback/channel_owner.h"
#include "playback/channel_reader.h"
#include "folix.h"
#include "playback/frame_ring.h"
#include "present/audio_decoder_source.h"
#include "present/draw.h"
#include "present/wave.h"
#include "trimel.h"

class CADEC;
class CFolix;

class CPlayer : public CVideoOwner, public CAudioDecoderSource {
  public:
    static constexpr int32_t kVideoRingEntries = CChannelReader::kVideoRingEntries;
    static constexpr int32_t kVideoRingBytes = CChannelReader::kVideoRingBytes;
    static constexpr int32_t kAudioRingEntries = 1000;
    static constexpr int32_t kAudioRingBytes = 512000;
    static constexpr int32_t kInitialWorkBuffer = CChannelReader::kInitialWorkBuffer;
    static constexpr int32_t kMaxFrameBytes = CChannelReader::kMaxFrameBytes;
    static constexpr int32_t kAudioKeepOnOverflow = CChannelReader::kAudioKeepOnOverflow;
    // Without a picture, a channel counts as finished this long after its last activity.
    static constexpr uint32_t kIdleFinishMs = 3000;
    static constexpr uint32_t kRepaintMs = 500;

    CPlayer();
    ~CPlayer() override;
    CPlayer(const CPlayer &) = delete;
    CPlayer &operator=(const CPlayer &) = delete;

    // The handle this channel belongs to (null: none, as while closing) and its index.
    void SetOwner(CChannelOwner *owner, int channel);

    // Opens the recording and prepares decoders, rings and window; 0, or the open failure.
    int Open(const char *plugin, int channel, const char *fileName, int inFileChannel,
             PRISMO_WINDOW window, const FOLIX_OPENPARAM *params, int paramCount, int openFlag);
    // Stops and releases the recording and both decoders; 0.
    int Close();
    // What a locked operation produced for the host, delivered once the lock is released.
    struct Delivery {
        enum Kind { kPicture, kInfo, kSize } kind = kPicture;
        uint32_t epoch = 0;
        uint64_t timestamp = 0;
        int32_t width = 0, height = 0;  // a picture: Y, then U and V of (width / 2) columns
        CVDEC::PictureHold picture;     // the decoder's copy of the picture, held (not copied)
        std::vector<uint8_t> data;      // the info frame
    };
    using Outbox = std::vector<Delivery>;

    // Positions the recording and starts the thread; 1 when no recording is open. rewind:
    // from the recording's beginning (the first play); else at the key frame at or before
    // from (µs), the frames before from decoded without waiting for the clock.
    int Start(bool rewind, uint64_t from);
    // Stops the thread and frees the drawing; 1 when it was not running.
    int Stop();
    // Wakes the channel thread: a control call changed what it may do. Any thread.
    void Wake();
    // The handle's clock thread, every tick: wakes the channel thread when the media time has
    // reached the frame it waits for, or when its picture is due for a repaint (now: the tick
    // count). Any thread; takes no lock unless it wakes.
    void OnClockTick(uint64_t mediaTime, uint32_t now);
    // True with the frame time when the idle channel thread waits for the clock to reach a
    // frame ahead (forward play). Any thread; takes no lock.
    bool AwaitsFrameAhead(uint64_t *frameTime) const;
    bool IsOpen() const { return recording_ != nullptr; }

    // Repositions the recording at the key frame for time (µs); the frames from there to
    // time are then presented without waiting for the clock. 0.
    int Seek(uint64_t time);
    // Rewinds and shows the recording's first picture into out; 0.
    int PlayFirstFrame(Outbox &out);
    // Presents frames on the caller's thread until the step's picture came out (into out); 0,
    // 1 when no frame could be read.
    int StepFrame(FrameStep step, Outbox &out);
    // Hands what out holds to the host (no lock may be held), dropping what an older position
    // epoch produced; out is emptied.
    void Deliver(Outbox &out);
    // The recording is exhausted and every queued video frame was presented (or, before any
    // picture, the channel has been idle for kIdleFinishMs).
    int IsFinished();
    // The time of the last picture shown (0 when none since the channel was positioned):
    // where steps and mode changes count from.
    uint64_t GetLastShownTime() const { return shown_.load(); }
    // The handle's frame mode changed (or a trick mode began): the channel drops what it read
    // ahead and goes on from position (µs; 0: from its own last picture) in the new mode:
    // backward from the latest key frame before it, forward with the pictures after the one
    // it showed (key frames only: the key frames after it). 1 when no recording is open.
    int Reposition(uint64_t position, FrameMode frameMode, bool keyFramesOnly);

    int SoundOn();
    // The sound output plays (selected, started, not stopped); for tests.
    bool SoundPlaying() const { return soundPlaying_.load(); }
    int SoundOff();
    int FollowRate();
    int PauseSound(int pause);
    int SetVolume(int volume);
    void ClearRings();
    void ClearSoundRing();

    int SetDecCallBack(TRIMEL_USER user, TRIMEL_DecCallBack callback);
    int ReadInfoFrames();
    int ReadFirstGPSInfo(int32_t maxReads, FOLIX_GPSRECORD *record);
    // The decoder's picture size (0 x 0 before the first picture), 352 x 288 without one.
    int GetVideoSize(int32_t *width, int32_t *height);
    int GetTerminalInfo(void *info);
    int GetIOName(void *ioNames);
    const FOLIX_FILEINFO &FileInfo() const { return fileInfo_; }
    int SetSplitScreenSound(int32_t value);

    // The video window, for the display settings the host sends (CDraw adds no state).
    CDraw &Window() { return window_; }
    // Runs fn(decoder) with the channel lock held, so the decoder neither decodes nor goes
    // away meanwhile; decoder is null for a channel without one. Returns fn's result.
    template <typename Fn>
    int WithDecoder(Fn &&fn) {
        CAutoLock lock(&channelLock_);
        return fn(decoder_.get());
    }

    // Frame intake (also used by tests on a channel without a thread).
    // With the channel lock held, or on a channel without a thread.
    void ReadFrames(int32_t n, ReadFilter filter) TRIMEL_REQUIRES(channelLock_);
    int ReadKeyFrame(ReadUpTo upTo) TRIMEL_REQUIRES(channelLock_);
    int ReadPrevKeyFrame() TRIMEL_REQUIRES(channelLock_);
    void InputFrame(const FOLIX_FRAME &frame) TRIMEL_REQUIRES(channelLock_);
    int GrowFrameBuffer(int32_t needed) TRIMEL_REQUIRES(channelLock_);
    int32_t FrameBufferCapacity() const { return reader_.WorkCapacity(); }
    CFrameRing &VideoRing() { return videoRing_; }
    // Video frames the ring refused for want of room, kept until they fit.
    int32_t HeldFrames() const { return reader_.HeldFrames(); }
    CFrameRing &AudioRing() { return audioRing_; }
    int EndOfFile() const { return reader_.EndOfFile(); }

    // The decoded run of steps back by one picture (see StepBackPicture): the pictures decoded
    // from the key frame before a picture up to it, kept so that each further step back shows
    // the one before from memory instead of decoding from the key frame again. At most
    // kRunPictures pictures and the byte limit (the latest ones); beyond them a step decodes
    // again. A position change (seek, play, frame mode, rate) drops the run.
    static constexpr size_t kRunPictures = 64;
    // The bytes all runs of a handle may hold; the handle gives each channel its share.
    static constexpr size_t kRunBytes = size_t{192} << 20;
    // Sets the byte limit of the run (at most kRunBytes; the handle sets each channel's share,
    // tests a small one to show the fall-back); drops the run.
    void SetRunLimit(size_t bytes);
    // Forgets the decoded run. kKeep: its memory stays for the next run (changes made at a
    // standstill: seeks, frame modes, rates); kFree: it is freed (play resumes, stop, close).
    enum class RunMemory { kKeep, kFree };
    void DropRun(RunMemory memory);
    // Pictures the run holds now, and frames handed to the decoder since the channel opened.
    size_t RunPictures();
    uint64_t FramesDecoded() const { return framesDecoded_.load(); }

    // CVideoOwner: the decoder learnt a picture size. Called inside Decode, so with the
    // channel lock held by the decoding thread (beyond what the analysis sees).
    void OnVideoSize(int width, int height) override TRIMEL_NO_THREAD_SAFETY_ANALYSIS;
    // CVideoOwner: pictures up to the hide time were shown already; any other is counted as
    // shown. Called inside Decode (channel lock held, as above).
    bool WantsPicture(uint64_t timestamp) override TRIMEL_NO_THREAD_SAFETY_ANALYSIS;
    // CVideoOwner: while a step back of one picture decodes, each picture before the one
    // stepped back from goes into the decoded run, not shown yet (called inside Decode, channel
    // lock held, as above).
    bool KeepsPicture(const uint8_t *y, int yStride, const uint8_t *u, const uint8_t *v,
                      int uvStride, int width, int height,
                      uint64_t timestamp) override TRIMEL_NO_THREAD_SAFETY_ANALYSIS;
    // CAudioDecoderSource: the sound output has a frame but no decoder.
    void CreateAudioDecoder(const uint8_t *frame, int length) override;

  private:
    static uint32_t ThreadProc(void *self);
    static void PictureTrampoline(const uint8_t *y, int yPitch, const uint8_t *u, const uint8_t *v,
                                  int uvPitch, int width, int height, uint32_t timeLow,
                                  uint32_t timeHigh, int reserved, uintptr_t user);
    void RunThread();
    // How a step shows the next frame: frames before the next key frame dropped (the channel
    // is far behind its clock), and the picture drawn or only decoded (late, or not wanted).
    struct ShowChoice {
        bool skipToKey = false;
        bool draw = true;
    };
    // What the channel thread does after a step.
    enum class Idle {
        kBusy,     // step again at once
        kClock,    // wait for the clock to reach the awaited frame (or a wake)
        kControl,  // wait for a control call (nothing to do until the position changes)
        kPoll,     // nothing could be read yet: look again shortly
    };
    Idle Step() TRIMEL_REQUIRES(channelLock_);
    // Sleeps until a wake, a stop or (kPoll) a short while; forgets what was awaited.
    void WaitForWork(Idle idle);
    // Publishes the frame time the idle thread waits for (see OnClockTick).
    void AwaitFrame(const ChannelClock &clock, uint64_t frameTime);
    // The end of the recording: the decoder hands out the pictures it still holds.
    void DrainDecoder(int maxPictures) TRIMEL_REQUIRES(channelLock_);
    // The request code of the channel's reads (it may be the play-mode channel).
    static uint32_t ReadRequest(const ChannelClock &clock);
    // Everything a new position starts from: empty rings, nothing held, the decoder flushed.
    void ResetPosition(uint64_t catchUpUntil) TRIMEL_REQUIRES(channelLock_);
    // Goes on forward from at: reads from the key frame at or before it, decoded at once up
    // to at, pictures up to hideUpTo not shown again.
    void RepositionForward(uint64_t at, uint64_t hideUpTo) TRIMEL_REQUIRES(channelLock_);
    // Goes on backward: the next key frame read is the latest before `before`.
    void RepositionBackward(uint64_t before) TRIMEL_REQUIRES(channelLock_);
    // Backward play: queues the key frame before the last one.
    void ReadBackKey() TRIMEL_REQUIRES(channelLock_);
    // Forward by key frames: drops the queued key frames up to the hide time (shown already).
    void DropShownKeys() TRIMEL_REQUIRES(channelLock_);
    // Presents the next key frame decoded alone, its picture out at once.
    int ShowKey(ShowChoice choice) TRIMEL_REQUIRES(channelLock_);
    int StepBackward() TRIMEL_REQUIRES(channelLock_);
    int StepBackPicture() TRIMEL_REQUIRES(channelLock_);
    // Shows the latest picture of the decoded run before here, when the run reaches here; false
    // when it does not (the step decodes then).
    bool ShowFromRun(uint64_t here) TRIMEL_REQUIRES(channelLock_);
    void DropRunLocked(RunMemory memory) TRIMEL_REQUIRES(channelLock_);
    // A picture of the decoded run (below).
    struct RunPicture {
        uint64_t timestamp = 0;
        int width = 0, height = 0;
        std::unique_ptr<uint8_t[]> planes;  // Y, then U and V, compact
        size_t capacity = 0;                // bytes at planes
    };
    // Gives picture memory for bytes (from what earlier runs left, else new) when it has too
    // little; false without memory.
    bool TakeMemory(RunPicture &picture, size_t bytes) TRIMEL_REQUIRES(channelLock_);
    int StepKeyForward() TRIMEL_REQUIRES(channelLock_);
    int StepForward() TRIMEL_REQUIRES(channelLock_);
    // The channel's place: its last picture, or where it was positioned before it showed one.
    uint64_t Here() const TRIMEL_REQUIRES(channelLock_) {
        const uint64_t shown = shown_;
        return shown != 0 ? shown : position_;
    }
    uint32_t OwnerEpoch() const;
    // The owner's tick count (the steady clock without an owner).
    uint32_t Now() const;
    // 1 when the head frame is due; *choice tells how it is to be presented (a late frame is
    // not drawn, a very late channel skips to the next key frame). *head: the head frame's
    // time (when there is one).
    int CheckTiming(const ChannelClock &clock, ShowChoice *choice, uint64_t *head)
        TRIMEL_REQUIRES(channelLock_);
    int ShowNext(ShowChoice choice) TRIMEL_REQUIRES(channelLock_);
    void ApplyWatermarkVerdict(const uint8_t *data, int32_t length) TRIMEL_REQUIRES(channelLock_);
    void CreateDecoders(PRISMO_WINDOW window) TRIMEL_REQUIRES(channelLock_);
    void ConnectPictureCallback() TRIMEL_REQUIRES(channelLock_);
    // Scope of a decoding thread's work under channelLock_: collects into out.
    struct OutboxScope {
        CPlayer &player;
        // Made and ended only with the channel lock held (the analysis cannot follow the
        // reference to the player).
        OutboxScope(CPlayer &p, Outbox &out) TRIMEL_NO_THREAD_SAFETY_ANALYSIS : player(p) {
            player.outbox_ = &out;
        }
        ~OutboxScope() TRIMEL_NO_THREAD_SAFETY_ANALYSIS { player.outbox_ = nullptr; }
    };
    void ReleaseAudioDecoder();
    // The sound output may play at this clock (normal rate, not paused).
    static bool SoundMayPlay(const ChannelClock &clock);
    // Starts the sound output from the media time (soundLock_ held).
    void StartSound(const ChannelClock &clock) TRIMEL_REQUIRES(soundLock_);
    // After a jump in the recording: the decoder forgets what it holds back.
    void FlushDecoder() TRIMEL_REQUIRES(channelLock_);

    CThreadBase thread_;
    std::atomic<int32_t> pictureShown_{0};
    CFrameRing videoRing_;
    CFrameRing audioRing_;
    // The reading half: the recording's frames into the two rings (with channelLock_ held).
    CChannelReader reader_;
    CDraw window_;
    std::unique_ptr<CVDEC> decoder_ TRIMEL_GUARDED_BY(channelLock_);
    CWave wave_;
    int32_t noAudioDecoder_ = 0;
    CMutexLock audioLock_;
    std::unique_ptr<CADEC> audioDecoder_ TRIMEL_GUARDED_BY(audioLock_);
    int32_t audioType_ = 0;
    int32_t audioParam_ = 0;
    CMutexLock channelLock_;
    std::atomic<uint32_t> lastActivity_{0};
    std::unique_ptr<CFolix> recording_;
    FOLIX_FILEINFO fileInfo_{};
    int32_t hasWatermark_ = 0;
    uint64_t fileStart_ = 0;
    // Timestamp of the last frame handed to the decoder (0 before any).
    std::atomic<uint64_t> lastShown_{0};
    // The last picture shown (WantsPicture) and how many were shown.
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint32_t> shownCount_{0};
    // Whether the decoder's state goes on from the picture shown: positioned (reads start at
    // a key frame, nothing decoded yet), running, or broken (key frames were decoded alone).
    enum class Continuity { kPositioned, kRunning, kBroken };
    Continuity continuity_ TRIMEL_GUARDED_BY(channelLock_) = Continuity::kPositioned;
    // Pictures at or before this time (µs) are decoded but not shown again; 0: none.
    uint64_t hideUpTo_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // Where the channel was last positioned (µs).
    uint64_t position_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // Backward play: the next key frame read is the latest before this time (µs).
    uint64_t backBefore_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // While stepping back one picture: the picture stepped back from (µs; 0 otherwise), and
    // whether the decoder handed out a picture at or after it (all earlier ones are out).
    uint64_t backTo_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    bool backReached_ TRIMEL_GUARDED_BY(channelLock_) = false;
    // The decoded run: pictures in display order, each of them from the first one's time up to
    // (not including) runEnd_, the picture the run was decoded up to.
    std::deque<RunPicture> run_ TRIMEL_GUARDED_BY(channelLock_);
    uint64_t runEnd_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    size_t runBytes_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    size_t runLimit_ TRIMEL_GUARDED_BY(channelLock_) = kRunBytes;
    // Memory of dropped runs kept for the next one (with the run, within runLimit_).
    std::vector<RunPicture> runSpare_ TRIMEL_GUARDED_BY(channelLock_);
    // While a step back decodes: the latest picture before the one stepped back from.
    uint64_t latestBefore_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // While a step back decodes: pictures from this time (the key frame) on go into the run;
    // 0 at any other time.
    uint64_t runFrom_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    std::atomic<uint64_t> framesDecoded_{0};
    // Set while a step of the channel thread runs and until what it produced reached the
    // host: the ring may be empty then, but the channel has not shown everything yet.
    std::atomic<int32_t> showing_{0};
    // The decoder handed out what it held at the end of the recording (channelLock_ writes).
    std::atomic<int32_t> drained_{0};
    // Frames before this time are presented as soon as they are read (after a seek); 0: none.
    uint64_t catchUpUntil_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // The handle's position epoch this channel was last positioned under (channelLock_).
    uint32_t epoch_ TRIMEL_GUARDED_BY(channelLock_) = 0;
    // Where a decoding thread collects what it produces for the host (channelLock_).
    Outbox *outbox_ TRIMEL_GUARDED_BY(channelLock_) = nullptr;
    CMutexLock wakeLock_;
    std::condition_variable_any wakeCv_;
    bool wakePending_ TRIMEL_GUARDED_BY(wakeLock_) = false;
    bool stopRequested_ TRIMEL_GUARDED_BY(wakeLock_) = false;
    // What the idle channel thread awaits from the clock: none, the media time reaching
    // awaitTime_ (forward) or going below it (backward); and whether a repaint may fall due.
    enum class Await : int32_t { kNone, kForward, kBackward };
    std::atomic<Await> awaitMode_{Await::kNone};
    std::atomic<uint64_t> awaitTime_{0};
    std::atomic<bool> awaitRepaint_{false};
    std::atomic<bool> soundPlaying_{false};
    CMutexLock soundLock_;
    std::atomic<int32_t> soundOn_{0};
    CCallbackSlot<TRIMEL_DecCallBack> pictureSlot_;
    std::atomic<CChannelOwner *> owner_{nullptr};
    std::atomic<int32_t> channel_{0};
    std::atomic<int32_t> splitScreenSound_{0};
    int32_t mp4_ = 0;
};
