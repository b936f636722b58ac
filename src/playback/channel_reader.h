// CChannelReader: the reading half of a channel player. Reads the channel's recording into its
// two frame rings: forward with filters, forward to the next key frame, backward by key frames;
// splits runs of voice-engine sound frames; keeps the video frames the ring refuses until they
// fit (never dropping one); grows its work buffer, and the video ring with it, for large frames.
// It has no lock of its own: the channel player calls it with its channel lock held (or on a
// channel without a thread); EndOfFile and HeldFrames may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "folix.h"
#include "playback/frame_ring.h"

class CFolix;

// Which frames a forward read counts and queues.
enum class ReadFilter {
    kEvery,        // every frame from where the recording stands
    kFromKey,      // nothing before the next key frame, every frame from there on
    kKeysAndInfo,  // key frames and info frames only; the others are passed over unqueued
};
// The frame a read up to the next frame looks for.
enum class ReadUpTo { kKey, kVideo, kAny };

class CChannelReader {
  public:
    static constexpr int32_t kVideoRingEntries = 300;
    static constexpr int32_t kVideoRingBytes = 1536000;
    static constexpr int32_t kInitialWorkBuffer = 409600;
    // The one frame-size limit of the engine (the conversion's reader uses the same).
    static constexpr int32_t kMaxFrameBytes = 4u << 20;
    // Entries the video ring is kept filled to while playing every frame, and the share of
    // its bytes (numerator over 2) beyond which nothing more is read ahead.
    static constexpr int32_t kVideoPrefetch = 10;
    static constexpr int32_t kPrefetchBytesHalves = 1;
    // The newest audio entries kept when the audio ring refuses a frame.
    static constexpr int32_t kAudioKeepOnOverflow = 50;

    CChannelReader(CFrameRing &video, CFrameRing &audio);
    CChannelReader(const CChannelReader &) = delete;
    CChannelReader &operator=(const CChannelReader &) = delete;

    // The recording to read (null: none) and what the reader needs to know of it.
    void SetRecording(CFolix *recording, uint64_t fileStart, bool noAudioDecoder);

    // Reads until n frames passing filter were queued (see the channel player's intake
    // rules); stops early at the end of the recording or when a video frame had to be held
    // back. request (a FOLIX_REQUEST_* code) goes in the second record's type field of every
    // read.
    void ReadFrames(int32_t n, ReadFilter filter, uint32_t request);
    // Reads up to the next frame of the kind asked for; 1 when one was queued, 0 at the end
    // of the recording.
    int ReadKeyFrame(ReadUpTo upTo);
    // The key frame before the previous one (backward play); 1 when queued, 0 when the plugin
    // call failed.
    int ReadPrevKeyFrame();
    // Backward play: positions the recording before `before` (µs) and queues the latest key
    // frame earlier than it, reading forward from where the recording lands. 1 and *keyTime
    // when queued; 0 when the recording has no key frame before that time (the beginning is
    // reached: the end-of-file flag is set) or cannot be positioned. The end-of-file flag is
    // also set when the key frame queued is at or before the file start.
    int ReadKeyBefore(uint64_t before, uint64_t *keyTime);
    // Reads one more frame while the video ring holds fewer than kVideoPrefetch entries and
    // less than its share of bytes.
    void ReadAhead(uint32_t request);
    void InputFrame(const FOLIX_FRAME &frame);
    // 1 when the work buffer holds needed bytes (grown when it did not), 0 above the limit.
    int GrowFrameBuffer(int32_t needed);
    // Puts the held video frames into the ring, oldest first; true when none is left held.
    bool QueueHeldFrames();
    // A new position: nothing held, the end-of-file flag clear, sound before soundFrom (µs)
    // not queued.
    void Reset(uint64_t soundFrom);
    // Forgets the held frames (the video ring was emptied on purpose).
    void DropHeld();

    uint8_t *Work() const { return work_.get(); }
    int32_t WorkCapacity() const { return workCapacity_; }
    int EndOfFile() const { return endOfFile_.load(); }
    // Video frames the ring refused for want of room, kept until they fit.
    int32_t HeldFrames() const { return held_.load(); }

  private:
    struct HeldFrame {
        FrameHeader header;
        std::vector<uint8_t> data;
    };

    // Reads one record pair; false (and the end-of-file flag set) at the end.
    bool ReadPair(FOLIX_FRAME *first, FOLIX_FRAME *second, uint32_t request);
    void QueuePair(const FOLIX_FRAME &first, const FOLIX_FRAME &second);
    // Pushes a video frame, growing the ring for a frame larger than the whole ring.
    bool PushVideo(const FrameHeader &header, const uint8_t *data);
    void QueueAudio(const FrameHeader &header, const uint8_t *data);
    void PushAudioTrimmed(const FrameHeader &header, const uint8_t *data, bool report);

    CFrameRing &videoRing_;
    CFrameRing &audioRing_;
    CFolix *recording_ = nullptr;
    uint64_t fileStart_ = 0;
    bool noAudioDecoder_ = false;
    int32_t workCapacity_ = 0;
    std::unique_ptr<uint8_t[]> work_;
    std::deque<HeldFrame> heldFrames_;
    std::atomic<int32_t> held_{0};
    std::atomic<int32_t> endOfFile_{0};
    uint64_t soundFrom_ = 0;
};
