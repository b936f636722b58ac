// One camera input of the writer: any file libavformat reads with H.264 or H.265 video. Gives
// its video frames in Annex B form (parameter sets in front of key frames) and its sound as
// 16-bit mono PCM at a chosen rate, both timed in microseconds from the input's first video
// frame. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVBSFContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

class CCameraInput {
  public:
    struct VideoFrame {
        bool key = false;
        int64_t timeUs = 0;
        std::vector<uint8_t> data;
    };

    CCameraInput();
    ~CCameraInput();
    CCameraInput(const CCameraInput &) = delete;
    CCameraInput &operator=(const CCameraInput &) = delete;

    // Opens the file; sampleRate 0 ignores any sound; fps above 0 replaces the stream's frame
    // rate. False with Error() on failure.
    bool Open(const std::string &path, int sampleRate, int fps = 0);
    bool IsHevc() const { return hevc_; }
    int FrameRate() const { return frameRate_; }
    bool HasAudio() const { return audio_ != nullptr; }

    // Reads on until a video frame or some sound is ready. False at the end (or on an error,
    // then Error() is set).
    bool Pump();
    bool PopVideo(VideoFrame &frame);
    // All decoded sound so far; `timeUs` is the time of the first sample handed out.
    void TakeAudio(std::vector<int16_t> &samples, int64_t &timeUs);
    bool AtEnd() const { return ended_; }
    const std::string &Error() const { return error_; }

  private:
    bool OpenAudio(int sampleRate);
    void Filter(AVPacket *packet);
    // Takes one filtered frame in decode order with its presentation time (or none: -1).
    void Reorder(VideoFrame frame, int64_t presentationUs);
    // Hands the oldest held frame on with the earliest time held.
    void EmitOldest();
    void DecodeAudio(AVPacket *packet);
    void Resample(AVFrame *frame);
    int64_t ToUs(int64_t ts, int stream) const;

    AVFormatContext *format_ = nullptr;
    AVBSFContext *bsf_ = nullptr;
    AVCodecContext *audio_ = nullptr;
    SwrContext *swr_ = nullptr;
    int videoStream_ = -1;
    int audioStream_ = -1;
    int sampleRate_ = 0;
    bool hevc_ = false;
    int frameRate_ = 25;
    bool untimed_ = false;  // the input's timestamps are not used (a raw stream with --fps)
    bool ended_ = false;
    int64_t originUs_ = INT64_MIN;  // time of the first video frame
    int64_t lastVideoUs_ = INT64_MIN;
    int64_t audioStartUs_ = INT64_MIN;  // time of the input's first sound sample
    int64_t audioTaken_ = 0;            // samples handed out so far
    std::deque<VideoFrame> video_;
    // Frames in decode order not handed on yet, and their presentation times: each frame goes
    // on with the earliest time held, so that times rise in decode order also with B-frames
    // (whose presentation times come out of order and whose decode times some containers
    // leave out).
    std::deque<VideoFrame> held_;
    std::multiset<int64_t> heldTimes_;
    int64_t nextUs_ = INT64_MIN;  // time of a frame without any timestamp: one period on
    std::vector<int16_t> pcm_;
    std::string error_;
};
