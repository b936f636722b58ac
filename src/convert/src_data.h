// CSrcData: the conversion source. Reads one to ten recordings side by side (read in step with
// the master recording, their pictures composed into a grid and encoded with Xvid, or their
// compressed frames copied) or several recordings one after another (a merge), and writes the
// video frames into the AVI writer. Audio and info frames of the sound recording go to the
// converter through the readers' frame callback.
// In encode mode a picture is encoded on the encode thread while the worker reads and decodes
// and composes the pictures of the next step; the frames read meanwhile are held back and handed to
// the converter after that picture is written, so the file's chunk order is the same as when every
// step finished its picture before reading on.
// Threads: opens, SetRange, the queries and Close run on the host's thread while no worker
// runs; AttachWriter, Step and Flush run on the converter's worker. While a job is posted the
// encode thread touches only the posted picture, the encoder and the output buffer; the worker
// composes into the other picture and leaves those alone until it has waited for the job.
// There is no other lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "convert/avi_writer.h"
#include "convert/encode_thread.h"
#include "convert/h264_encode.h"
#include "convert/telemetry_overlay.h"
#include "convert/media_writer.h"
#include "convert/tile_scaler.h"
#include "convert/xvid_encore.h"
#include "playback/src_file.h"
#include "trimel.h"

class CSrcData {
  public:
    using FrameCallback = CSrcFile::FrameCallback;
    using Names = const char (*)[TRIMEL_PATH_SIZE];
    static constexpr int32_t kMaxReaders = 10;
    // Open's result for a copy of several recordings side by side: one video stream cannot
    // hold the frames of several cameras (only an encode can put them into one picture).
    static constexpr int kCopySeveral = TRIMEL_CONVERT_COPY_SEVERAL;
    // OpenMerge's results for a copy of recordings of different video codecs or picture
    // sizes: one stream of copied frames cannot change either.
    static constexpr int kMergeCodecs = TRIMEL_CONVERT_MERGE_CODECS;
    static constexpr int kMergeSizes = TRIMEL_CONVERT_MERGE_SIZES;
    // The repeats that fill a gap in the master stop after this much time; beyond it the
    // output's time line jumps.
    static constexpr int32_t kMaxFillMs = 2000;

    CSrcData();
    virtual ~CSrcData();
    CSrcData(const CSrcData &) = delete;
    CSrcData &operator=(const CSrcData &) = delete;

    // Side by side: opens count recordings (1 to 10). 0, a reader's open error, or 1 for
    // recordings of different picture sizes or arguments out of range. widths and heights
    // receive each recording's picture size.
    int Open(const char *selector, Names names, const int32_t *channels, int32_t count,
             int32_t encode, int32_t soundIndex, FrameCallback callback,
             const FOLIX_OPENPARAM *params, int32_t paramCount, uintptr_t user, int32_t *widths,
             int32_t *heights, bool fitTiles = false);
    // One after another: checks every recording, then opens the first. 0; the error of a
    // recording that failed the check; 1 when none can be opened.
    int OpenMerge(const char *selector, Names names, int32_t channel, int32_t count, int32_t encode,
                  FrameCallback callback, uintptr_t user, const FOLIX_OPENPARAM *params,
                  int32_t paramCount, int32_t *width, int32_t *height);
    void AttachWriter(CMediaWriter *writer);
    // Seeks the master to startMs and the others to the master's frame; the master stops
    // reading half a second after endMs (side by side; a merge limits its last recording).
    void SetRange(int32_t startMs, int32_t endMs);
    // Writes the next video frame(s). position: ms since the begin time; progress: 0 to 99
    // while there is more, 100 at the end (left unchanged when not computed). False at the end.
    bool Step(int32_t *position, int32_t *progress);
    // Writes the picture still being encoded, if any, and the frames held back behind it. The
    // worker calls it when it stops stepping.
    void Flush();
    // Microseconds converted: a merge's finished recordings minus the start offset; otherwise
    // how far reader 0 got from its file start.
    uint64_t ConvertedDuration() const;
    // Microseconds from the first picture written to the last one (0 before two pictures),
    // on the output's time line (a merge's recordings one after another).
    uint64_t WrittenSpan() const;
    // Duration in ms of the first and of the last recording, as their files give it (side by
    // side: recording 0 for both); 0 before an open.
    int32_t FirstDurationMs() const { return firstDurationMs_; }
    int32_t LastDurationMs() const { return lastDurationMs_; }
    // File name of the plugin library that opened reader 0, or null.
    const char *FirstPluginName() const;
    // The master recording's wave format (the plugin's result; 1 without a recording).
    int GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                      int32_t *audioParam);
    // Lets a stop request end the readers' read loops and the repeats of a gap early (null:
    // none). A step that sees the request writes nothing more and returns false.
    void SetStopEvent(const trimel::ManualResetEvent *stop);
    void Close();

    // The first failure of the running conversion (a frame refused or lost): its reason, and
    // the position in ms at which it happened. Empty while nothing failed. Cleared by SetRange.
    const std::string &Failure() const { return failure_; }
    int32_t FailedAtMs() const { return failedAtMs_; }
    // The failure was the file's size limit: every frame before FailedAtMs was written.
    bool ReachedSizeLimit() const { return sizeLimit_; }
    // The file reached its size limit: ends the part where the next one can start without a
    // picture or sound sample twice or missing: just before the last key frame written (copy;
    // the next part's seek lands on it) or before the last picture written (encode), taking
    // back the chunks written since. Nothing is written after it. Returns where the next part
    // starts, in ms of the output's time line; fallbackMs when nothing can be taken back (the
    // part would be empty).
    int32_t EndPartAtLastStart(int32_t fallbackMs);
    // Frame marks of the video frames read since SetRange, over every recording (a merge's
    // finished ones too); marked when any of them declares marks.
    CSrcFile::MarkTally Marks() const;
    // Codec (FOLIX_VCODEC_*) of the master recording's video.
    int32_t MasterVideoCodec() const;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t HighestFrameRate() const { return highestFrameRate_; }
    int32_t MasterFrameRate() const;
    // The master's exact rate as a fraction (30000 / 1001 for 29.97; 25 / 1 without one).
    uint32_t MasterRateNum() const;
    uint32_t MasterRateDen() const;
    // Seconds of pictures from one Xvid key frame to the next at most (players seek to key
    // frames); taken by the next SetRange. Values below 1 give the default.
    static constexpr int32_t kDefaultKeySeconds = 2;
    void SetKeySeconds(int32_t seconds) {
        keySeconds_ = seconds >= 1 ? seconds : kDefaultKeySeconds;
    }
    // Encoded pictures go through libx264 with these settings instead of Xvid (an MP4
    // output). Makes the encoder at once (SetRange makes it anew for each file): 0, or
    // nonzero with Failure() saying why.
    int SetH264(bool on, const CH264Encode::Settings &settings);
    // Telemetry drawn into each tile of an encode (TRIMEL_OVERLAY_* bits); taken by the next
    // SetRange, which reports an overlay that cannot be drawn as the failure.
    void SetOverlay(int32_t items) { overlayItems_ = items; }
    // The H.264 stream's parameter sets, for the MP4 sample entry.
    const std::vector<uint8_t> &H264Extradata() const { return h264_.Extradata(); }
    // The key spacing in pictures at the master's rate.
    int32_t KeyInterval() const;
    // Microseconds that many pictures last at the master's exact rate.
    uint64_t PicturesUs(int64_t pictures) const;
    uint64_t BeginTime() const { return beginTime_; }
    bool IsMerge() const { return merge_ != 0; }
    // Which recording of a merge is being read (1 for the first; 0 before the first).
    int32_t RecordingNumber() const { return recordingNumber_; }
    bool Encoding() const { return encode_ != 0; }
    int32_t Rows() const { return rows_; }
    int32_t Columns() const { return columns_; }

  private:
    bool AllocateBuffers();
    void SetLayout(int32_t count);
    CSrcFile *Master() const { return master_ >= 0 ? readers_[master_].get() : nullptr; }
    void AdvanceReaders();
    void ComposePicture();
    void EncodePicture();
    // How many times the picture at master time current is written.
    int64_t PicturesFor(uint64_t current);
    void WriteEncodedPicture(int32_t key, int32_t length);
    // Encodes the posted picture with the encoder in use into the output buffer.
    void EncodePosted(int32_t *key, int32_t *length);
    static void OnReaderFrame(int32_t type, const uint8_t *data, uint32_t length,
                              uint64_t timestamp, uintptr_t self);
    void HandOnHeldFrames();
    void WriteCopied();
    bool EndOfReader(int32_t *position, int32_t *progress);
    bool PastEnd() const;
    bool StopRequested() const { return stop_ != nullptr && stop_->IsSet(); }
    bool CheckReaders();
    void Fail(const std::string &reason);
    bool WriteVideo(const uint8_t *data, int32_t length, bool key);
    void SkipTo(uint64_t timestamp);
    bool NextRecording();
    int32_t PositionMs() const;
    int32_t PositionAt(uint64_t timestamp) const;
    uint64_t TimeLineUs(uint64_t timestamp) const;

    std::unique_ptr<CSrcFile> readers_[kMaxReaders];
    int32_t master_ = -1;
    int32_t readerCount_ = 0;
    uint64_t beginTime_ = 0;
    int32_t highestFrameRate_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t tileWidth_ = 0, tileHeight_ = 0;
    int32_t rows_ = 1, columns_ = 1;
    // Two composed pictures: the next one is composed while the encode thread reads the other.
    // Each holds its Y plane followed by the U and V planes.
    std::unique_ptr<uint8_t[]> pictures_[2];
    int composing_ = 0;                // the picture the next step composes into
    const uint8_t *posted_ = nullptr;  // the picture the encode thread was given
    std::unique_ptr<uint8_t[]> output_;
    size_t outputSize_ = 0;
    CXvidEncore encoder_;
    CH264Encode h264_;
    CTelemetryOverlay overlay_;
    int32_t overlayItems_ = 0;
    int32_t channels_[kMaxReaders] = {};  // each reader's in-file channel, for the overlay
    bool useH264_ = false;
    CH264Encode::Settings h264Settings_;
    CTileScaler scaler_;
    int32_t encode_ = 0;
    uint64_t lastMaster_ = 0;
    // First and last picture written, in µs of the output's time line (TimeLineUs).
    uint64_t firstWritten_ = 0, lastWritten_ = 0;
    bool hasWritten_ = false;
    uint64_t stepMaster_ = 0;  // master timestamp of the picture being written
    int32_t soundIndex_ = 0;
    std::string failure_;
    int32_t failedAtMs_ = 0;
    bool sizeLimit_ = false;
    int32_t keySeconds_ = kDefaultKeySeconds;
    // Where the last picture a part may start with was written (copy: key frames; encode:
    // every picture), and its master time.
    CAviWriter::Mark partStart_;
    uint64_t partStartMaster_ = 0;
    bool hasPartStart_ = false;
    bool skipping_ = false;  // frames read to reach a part's first picture are not handed on
    // Master time of the last picture encoded (encode mode, side by side).
    uint64_t originUs_ = 0;
    bool hasOrigin_ = false;
    CMediaWriter *writer_ = nullptr;
    int32_t merge_ = 0;
    std::string pluginName_;
    CSrcFile::MarkTally finishedMarks_;  // of a merge's recordings read to their end
    std::deque<std::string> nameQueue_;
    std::deque<int32_t> channelQueue_;
    std::vector<FOLIX_OPENPARAM> params_;
    FrameCallback callback_ = nullptr;
    uintptr_t user_ = 0;
    uint64_t convertedTotal_ = 0;
    int32_t startMs_ = 0, endMs_ = 0;
    int32_t recordingCount_ = 0;
    int32_t recordingNumber_ = 0;
    // The frame each reader stands on after the range seek is written by the first step.
    bool onSeekedFrame_ = false;
    const trimel::ManualResetEvent *stop_ = nullptr;

    // A frame of the sound recording read while the previous picture was being encoded.
    struct HeldFrame {
        int32_t type = 0;
        std::vector<uint8_t> data;
        bool hasData = false;
        uint64_t timestamp = 0;
    };
    std::vector<HeldFrame> held_;  // entries past heldCount_ keep their storage for reuse
    size_t heldCount_ = 0;
    bool holdFrames_ = false;
    // The picture posted to the encode thread: how many times it is written, and the job's
    // results (written by the job, read after waiting for it).
    CEncodeThread encodeThread_;
    int64_t postedPictures_ = 0;
    uint64_t postedMaster_ = 0;
    int32_t postedKey_ = 0, postedLength_ = 0;
    int32_t firstDurationMs_ = 0, lastDurationMs_ = 0;
};
