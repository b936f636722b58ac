// CMp4Writer: writes one MP4 file through libavformat's MP4 muxer: one video track (copied
// H.264 / H.265 frames at their own times, or encoded pictures at a constant rate), one AAC
// sound track encoded from the conversion's 16-bit PCM, and a timed text track with the GPS
// position of each info frame (its NMEA RMC sentence). The index goes to the front when the
// file is completed (faststart), so players start before all of it has arrived.
// A writer is used by one thread at a time (the converter's worker, or the host's thread in
// Start and Stop, which never overlap with it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/media_writer.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

class CMp4Writer final : public CMediaWriter {
  public:
    // Creates path (replacing what is there). Null, with *why set, when it cannot.
    static std::unique_ptr<CMp4Writer> Open(const char *path, std::string *why);
    // Closes the file without completing it (it then holds no index and does not play).
    ~CMp4Writer() override;
    CMp4Writer(const CMp4Writer &) = delete;
    CMp4Writer &operator=(const CMp4Writer &) = delete;

    // Declares the video track of copied frames (Annex-B H.264, or H.265 when hevc), whose
    // times come with each frame; rateNum / rateDen gives the last frame's duration.
    int SetCopiedVideo(bool hevc, int32_t width, int32_t height, uint32_t rateNum,
                       uint32_t rateDen);
    // Declares the video track of encoded H.264 pictures at the constant rate rateNum /
    // rateDen (one frame each, the times of the frames are not used); extradata: the
    // encoder's parameter sets (avcC).
    int SetEncodedVideo(int32_t width, int32_t height, uint32_t rateNum, uint32_t rateDen,
                        const std::vector<uint8_t> &extradata);
    // Declares the sound track: PCM of that many channels and samples per second, encoded
    // to AAC here. 0, or nonzero when the encoder cannot be opened.
    int SetAudio(int32_t channels, int32_t samplesPerSec);
    // Declares the GPS text track.
    int SetText();
    // A metadata entry written with the file's index (the comment, the title, ...).
    void SetMetadata(const char *key, const std::string &value);

    int WriteVideoFrame(const void *data, int32_t length, bool keyFrame, uint64_t timeUs) override;
    int WriteAudio(const void *data, int32_t length) override;
    // An info frame's 432-byte info text record: its RMC sentence becomes a text sample at
    // the time of the last picture written (records without one are left out).
    int WriteText(const void *data, int32_t length) override;
    int32_t FrameCount() const override { return frames_; }
    bool AtSizeLimit() const override { return false; }
    std::string FailureText() const override { return failure_; }
    CAviWriter::Mark GetMark() const override;
    void RollBack(const CAviWriter::Mark &) override {}

    // Encodes the sound still held, writes the last text sample and the index (moved to the
    // front) and closes the file. 0, or nonzero when any of it failed.
    int Close();

  private:
    CMp4Writer() = default;
    int Fail(const std::string &what, int error);
    bool StartFile();
    int EncodeSound(bool flush);
    int WriteSoundPackets();
    int WritePacket(AVPacket *packet);
    int FlushText(int64_t endMs);

    AVFormatContext *format_ = nullptr;
    AVStream *video_ = nullptr;
    AVStream *audio_ = nullptr;
    AVStream *text_ = nullptr;
    AVCodecContext *soundEncoder_ = nullptr;
    AVFrame *soundFrame_ = nullptr;
    AVPacket *packet_ = nullptr;
    bool started_ = false;
    bool closed_ = false;
    bool copied_ = true;
    uint32_t rateNum_ = 25, rateDen_ = 1;
    int32_t frames_ = 0;
    bool hasOrigin_ = false;
    uint64_t originUs_ = 0;
    int64_t lastDts_ = -1;     // of the last video frame, in the video track's time base
    int64_t lastVideoMs_ = 0;  // time of the last video frame, for the text samples
    int32_t channels_ = 0;
    std::vector<int16_t> pcm_;  // interleaved samples not yet encoded
    int64_t soundPts_ = 0;      // samples handed to the encoder
    std::string pendingText_;   // the last text sample, written when the next one starts
    int64_t pendingTextMs_ = -1;
    std::string failure_;
};
