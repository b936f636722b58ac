// CVDECH264: H.264 decoding (H.265 when its flag is set) with libavcodec, one picture per
// frame for streams without reordering, no frame-thread delay. Runs decoded at once
// (BeginRun/EndRun) go to a second codec with frame threads, opened at the first run and
// kept with the decoder. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/vdec.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CVDECH264 : public CVDEC {
  public:
    CVDECH264();
    ~CVDECH264() override;

    // Set before Open to decode H.265 instead of H.264.
    void SetH265(bool h265) { h265_ = h265 ? 1 : 0; }
    bool IsH265() const { return h265_ != 0; }

    // Opens the codec when not ready yet; returns the ready flag.
    int Open(int unused) override;
    // 1 when a picture came out of this frame, else 0. A failed open is retried here.
    int Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow, uint32_t timeHigh,
               int drawFlag) override;
    // Releases the codec; 1.
    int Close() override;
    // Drops the pictures libavcodec holds back and its reference pictures.
    void Flush() override;
    int Drain(int drawFlag, int maxPictures) override;
    // Decodes on the frame-threaded codec until EndRun (on the one-thread codec when that
    // one cannot be opened).
    void BeginRun() override;
    void EndRun() override;

    // Threads of the run codec: enough to decode a 1080p group of pictures several times
    // faster, few enough to leave the machine's other channels and work their share. Under
    // ThreadSanitizer the run codec decodes on one thread: libavcodec is not instrumented, so
    // the sanitizer cannot follow how its frame threads hand pictures over and reports races
    // inside it (none of this library's code runs on those threads).
#if defined(__SANITIZE_THREAD__)
    static constexpr int kRunThreads = 1;
#else
    static constexpr int kRunThreads = 4;
#endif

  private:
    // One libavcodec decoder and what is in flight in it.
    struct Codec {
        AVCodecContext *context = nullptr;
        int32_t draining = 0;  // the end of the stream was sent; pictures may still come out
        // Timestamps of the frames sent whose pictures have not come out yet, ascending.
        // Pictures come out in display order, so each takes the smallest: right whether the
        // recording stamps frames with presentation times or, with B-frames, with decode
        // times.
        std::vector<uint64_t> pendingTimes;
    };
    // A codec on threads (frame threads above one); compactPictures: its pictures in the
    // compact blocks of GetBuffer (the one-thread codec; the run codec's pictures are copied
    // into the run anyway, and GetBuffer's pool is not for several threads).
    AVCodecContext *OpenCodec(int threads, bool compactPictures);
    void FlushCodec(Codec &codec);
    // Remembers the parameter sets at the start of a key frame (the latest seen); they are put
    // in front of the run codec's key frames that lack them.
    void RememberParameterSets(const uint8_t *data, int length);
    bool HasParameterSets(const uint8_t *data, int length) const;
    // Passes one decoded frame on as 8-bit 4:2:0 planes; false when it cannot be shown.
    bool DeliverPicture(bool key, int drawFlag);
    // Full range (JPEG levels, as GoPro records): the frame's pixel format or its range says so.
    static bool IsFullRange(const AVFrame *frame);
    // Makes converted_ an 8-bit 4:2:0 frame of frame_'s size; false without memory.
    bool PrepareConverted();
    // converted_ = frame_ (4:2:0, full range) in limited range; false without memory.
    bool ToLimitedRange();
    // libavcodec's picture allocation: 4:2:0 pictures whose sizes allow it get their planes in
    // one block laid out as the picture copy is (Y, then U and V, no padding between rows), so
    // that the picture is kept without copying it; others get libavcodec's own buffers.
    static int GetBuffer(AVCodecContext *context, AVFrame *frame, int flags);
    int GetCompactBuffer(AVCodecContext *context, AVFrame *frame);
    void RememberTime(uint64_t timestamp);
    uint64_t TakeTime();

    int32_t codecOpen_ = 0;
    AVFrame *frame_ = nullptr;
    int32_t ready_ = 0;
    int32_t h265_ = 0;
    Codec single_;             // one thread, no delay: all decoding outside runs
    Codec run_;                // frame threads: runs decoded at once
    Codec *codec_ = &single_;  // the one decoding now
    int32_t runOpenFailed_ = 0;
    std::vector<uint8_t> parameterSets_;
    AVPacket *packet_ = nullptr;
    AVFrame *converted_ = nullptr;  // frames of other pixel formats as 8-bit 4:2:0
    SwsContext *scaler_ = nullptr;
    AVBufferPool *compactPool_ = nullptr;  // blocks of compactBytes_ for GetBuffer
    size_t compactBytes_ = 0;
};
