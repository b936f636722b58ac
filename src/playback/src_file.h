// CSrcFile: reads one recording from start to end on the caller's thread, without a clock or a
// window. Raw mode (0) copies each video frame taken into its output buffer and turns each info
// frame into a 432-byte info text record; decode mode (any other value) decodes each video
// frame taken into the decoder's current picture. Audio frames and info text records go to the
// frame callback. Used by one thread at a time (the separation or conversion thread); the
// frame callback runs on that thread. Only SetStopEvent's event may be set from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "access/recording_file.h"
#include "common/status.h"
#include "common/platform/manual_reset_event.h"
#include "playback/gps_text.h"

class CVDEC;

class CSrcFile {
  public:
    // (frame type, data, length, timestamp in µs, user): audio frames (2) with their own data,
    // info frames (3) as an info text record in raw mode or their payload in decode mode.
    using FrameCallback = void (*)(int32_t frameType, const uint8_t *data, uint32_t length,
                                   uint64_t timestamp, uintptr_t user);

    // What the reader hands on of the video frames: the frames as they are (raw), or the
    // pictures they decode to.
    enum class Mode { kRaw, kDecode };
    // The host's encode flag of a conversion as a mode (non-zero: decode).
    static Mode ModeOf(int32_t encode) { return encode != 0 ? Mode::kDecode : Mode::kRaw; }

    // Raw mode's output buffer starts at this size and grows for longer video frames up to
    // kMaxRawFrame, the largest frame the player takes; longer frames are dropped.
    static constexpr size_t kOutputSize = 1u << 20;
    static constexpr size_t kMaxRawFrame = 4u << 20;

    CSrcFile();
    virtual ~CSrcFile();
    CSrcFile(const CSrcFile &) = delete;
    CSrcFile &operator=(const CSrcFile &) = delete;

    // Opens the recording through the plugin manager (open flag 1), makes the video decoder,
    // learns the picture size from the first decodable picture and positions at the file
    // start. 0, or the manager's failure result with nothing left open.
    int Open(const char *pluginName, const char *fileName, int32_t channel, Mode mode,
             const FOLIX_OPENPARAM *params, int32_t paramCount);
    // Opens the recording in raw mode for its sound and info frames only: no decoder, and the
    // plugin is asked to pass over the video frames without reading them (those it hands out
    // all the same are dropped uncopied; their time still counts as read).
    int OpenWithoutVideo(const char *pluginName, const char *fileName, int32_t channel,
                         const FOLIX_OPENPARAM *params, int32_t paramCount);
    // Closes recording and decoder; harmless when closed.
    void Close();
    // The plugin's result; 1 without a recording.
    int GetFileInfo(FOLIX_FILEINFO *info);
    void SetFrameCallback(FrameCallback callback, uintptr_t user);
    // Reading ends once a frame at or after start + ms + 0.5 s was taken; no limit when ms is
    // the recording's duration.
    void SetEnd(int32_t ms);
    // Reads once when t is 0 or the last timestamp is at most 200 ms past t. The end flag.
    int ReadUntil(uint64_t t);
    // Reads until a video frame was taken (or the end): 1 when a frame was copied (raw), a
    // decode gave a picture or an info text record was built in this call. In decode mode the
    // end comes only after the pictures the decoder held back (B-frames), one per call.
    int ReadNext(Mode mode);
    // Key-frame seek to start + ms, then on to the first frame of that position.
    void SeekRelative(int32_t ms);
    // Key-frame seek to t, then on to the first frame less than 200 ms before t (or later).
    void SeekAbsolute(uint64_t t);
    // The duration of the file information in ms, 0 without a recording.
    int32_t GetDuration();
    // Copies the last video frame taken (raw mode) into destination when it holds capacity
    // bytes or more. 0 when copied (also an empty output); 1 when it does not fit, with the
    // needed size in *length and nothing copied. *keyFrame: the frame is a key frame.
    int GetOutput(uint8_t *destination, size_t capacity, int32_t *length, int32_t *keyFrame);
    // The last video frame taken (raw mode) where the reader holds it, valid until its next
    // read; null with *length 0 when there is none.
    const uint8_t *Output(int32_t *length, int32_t *keyFrame) const;
    // Copies the decoder's current picture, every row at the strides given: height rows of
    // width bytes of Y, height/2 rows of width/2 bytes of U and of V. kOk when copied;
    // kNoPicture without a decoder or a picture; kRefused for missing planes or strides
    // narrower than the picture.
    trimel::Status CopyPicture(uint8_t *y, int yStride, uint8_t *u, uint8_t *v, int uvStride);
    // The last info text record built (raw mode), kept apart from the video frame.
    const uint8_t *InfoText() const { return infoText_; }
    // When set, a read loop returns between two plugin reads (the end flag stays clear), so a
    // stop request need not wait for a long stretch without video.
    void SetStopEvent(const trimel::ManualResetEvent *stop) { stopEvent_ = stop; }

    // The first video frame dropped since open because it was longer than kMaxRawFrame (or
    // could not be copied for want of memory): its length (0: none) and timestamp. Users that
    // must not lose a frame (the conversion) check it after each read.
    uint32_t DroppedFrameLength() const { return droppedLength_; }
    uint64_t DroppedFrameTime() const { return droppedTime_; }
    // Frame marks of the video frames taken since open or ResetMarks, for recordings that
    // declare marks (terminal information): with a mark that matched, without a mark, with a
    // mark that did not match (and the times of the first kMaxBadTimes of those).
    static constexpr size_t kMaxBadTimes = 8;
    struct MarkTally {
        bool marked = false;  // the recording declares frame marks
        uint32_t frames = 0, good = 0, missing = 0, bad = 0;
        std::vector<uint64_t> badTimes;
    };
    const MarkTally &Marks() const { return marks_; }
    void ResetMarks() {
        const bool marked = marks_.marked;
        marks_ = MarkTally();
        marks_.marked = marked;
    }
    // The recording's video codec (FOLIX_VCODEC_*), as the decoder was chosen by it.
    int32_t VideoCodec() const { return videoCodec_; }

    int32_t EndOfFile() const { return endOfFile_; }
    int32_t FrameRate() const { return frameRate_; }
    // The exact rate as a fraction: FrameRate() / 1, or FrameRate() x 1000 / 1001 for the
    // recordings that declare the NTSC rates (29.97 and the like).
    uint32_t FrameRateNum() const { return uint32_t(frameRate_) * (frameRateNtsc_ ? 1000 : 1); }
    uint32_t FrameRateDen() const { return frameRateNtsc_ ? 1001 : 1; }
    uint64_t FileStart() const { return fileStart_; }
    uint64_t LastTimestamp() const { return lastTimestamp_; }
    uint64_t EndLimit() const { return endLimit_; }
    int32_t KeyFlag() const { return keyFlag_; }
    CVDEC *Decoder() const { return decoder_.get(); }
    CFolix *Recording() const { return recording_.get(); }

  private:
    int OpenReader(const char *pluginName, const char *fileName, int32_t channel, Mode mode,
                   const FOLIX_OPENPARAM *params, int32_t paramCount, bool video);
    // Hands one frame record on; non-zero as ReadNext counts it. taken: a video frame was
    // taken in this call.
    int Deliver(const FOLIX_FRAME &frame, Mode mode, bool &taken);
    int Take(const FOLIX_FRAME &frame, Mode mode, bool &taken);
    int CopyFrame(const FOLIX_FRAME &frame);
    void Notify(uint32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp);
    void SkipToFirst(Mode mode);
    void Reposition(uint64_t t);
    void MakeDecoder(int videoCodec);
    void NoteDropped(const FOLIX_FRAME &frame);
    void TallyMark(const FOLIX_FRAME &frame);
    // At the recording's end (decode mode): one picture the decoder still held back becomes
    // the current one; false when none is left.
    bool DrainPicture();

    std::unique_ptr<CFolix> recording_;
    MarkTally marks_;
    std::unique_ptr<CVDEC> decoder_;
    int32_t endOfFile_ = 0;
    bool drainingDecoder_ = false;  // the recording is exhausted; the decoder hands out the rest
    uint64_t fileStart_ = 0;
    uint64_t lastTimestamp_ = 0;
    uint64_t endLimit_ = 0;
    int32_t frameRate_ = 25;
    bool frameRateNtsc_ = false;
    Mode mode_ = Mode::kRaw;
    std::unique_ptr<uint8_t[]> output_;
    size_t outputCapacity_ = 0;
    int32_t outputLength_ = 0;
    int32_t keyFlag_ = 0;
    int32_t videoCodec_ = 0;
    uint32_t droppedLength_ = 0;
    uint64_t droppedTime_ = 0;
    FrameCallback callback_ = nullptr;
    uintptr_t callbackUser_ = 0;

    uint8_t infoText_[kInfoTextRecordSize] = {};
    bool priming_ = false;  // no callbacks while the decoder learns the picture size at open
    const trimel::ManualResetEvent *stopEvent_ = nullptr;
    bool skipVideo_ = false;  // SkipVideo: video frames are passed over
};
