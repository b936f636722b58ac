// CChannelOwner: what a channel player needs of the handle it belongs to, and nothing more:
// one snapshot of the clock and of the handle's play settings per step, the time source, and
// the two events a channel raises (an info frame met, a picture size learnt). CMulPlay
// implements it; a channel player never sees the rest of the handle. Any thread may call.
#pragma once

#include <cstdint>

// The handle's frame mode (TRIMEL_SetFrameMode). The host's value is kept as it came: any other
// value reads key frames only and leaves the clock standing.
enum class FrameMode : int32_t {
    kForward = 0,         // every frame, forward
    kBackwardByKeys = 1,  // key frames only, backward
    kForwardByKeys = 2,   // key frames only, forward
};
// The handle's play mode (TRIMEL_SetPlayMode), kept as it came like the frame mode.
enum class PlayMode : int32_t {
    kEveryChannel = 0,     // every channel plays every frame
    kOnlyPlayChannel = 1,  // only the play-mode channel plays every frame, the rest key frames
};

// What a single step (TRIMEL_PlayOneFrame) presents on each channel.
enum class FrameStep {
    kForward,         // the next picture
    kForwardToKey,    // the next key frame's picture
    kBackToKey,       // the key frame before the picture shown
    kBackOnePicture,  // exactly one picture back, in display order
};

// The handle's state as one channel sees it at one moment.
struct ChannelClock {
    uint64_t mediaTime = 0;  // µs on the recordings' time line
    int32_t rate = 0;        // rate code, 0 normal
    FrameMode frameMode = FrameMode::kForward;
    bool singleStep = false;       // single stepping: the channel thread stays idle
    bool paused = false;           // the clock stands (paused or single stepping)
    bool keyFramesOnly = false;    // this channel reads and shows key frames only
    bool fastRateKeyOnly = false;  // the rate is too high for all frames: key frames only
    bool playModeChannel = false;  // this channel marks its reads as the play-mode channel
    uint32_t epoch = 0;            // the position epoch (see mul_play.h)
};

class CChannelOwner {
  public:
    virtual ~CChannelOwner() = default;
    // The clock and settings for channel, read together.
    virtual ChannelClock Clock(int channel) const = 0;
    // The position epoch alone (cheap; read before every delivery).
    virtual uint32_t Epoch() const = 0;
    // The millisecond tick count the handle's timing runs on.
    virtual uint32_t Ticks() const = 0;
    // The handle a host callback of this channel belongs to (marks the threads running it).
    virtual const void *CallbackHandle() const = 0;
    // Opens the delivery to the host of something made under a position epoch: false when
    // the position has moved on since (it is then dropped). A true is closed by EndDelivery
    // once the host's callback returned; the handle's position changes wait for the open
    // deliveries of older epochs, so none reaches the host after such a change returned.
    // No library lock may be held.
    virtual bool BeginDelivery(uint32_t epoch) = 0;
    virtual void EndDelivery(uint32_t epoch) = 0;
    // An info frame met by channel; no library lock may be held.
    virtual void OnInfoFrame(int channel, const uint8_t *data, uint32_t length,
                             uint64_t timestamp) = 0;
    // channel's decoder learnt its picture size; no library lock may be held.
    virtual void NotifyVideoSize(int channel) = 0;
};
