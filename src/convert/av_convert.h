// CAVConvert: one conversion job. Opened on one recording, on up to ten recordings side by
// side or on several recordings one after another; Start writes them into one AVI file on a
// worker thread (video through the conversion source, sound decoded to PCM and info frames as
// text chunks from the sound recording's frame callback) and reports position, progress and
// the end to the host's callback; Stop completes the file and runs the watermark overlay.
// The first failure (a write, the index, Close, the worker's start, a frame that cannot be
// taken) ends the conversion: no finished event, CONVERT_EVENT_FAILED instead, and Stop
// returns 1. Reaching the file's size limit ends it the same way but completes the file
// (CONVERT_EVENT_CUT, Stop returns 0). The file is written under a temporary name beside the
// output and renamed by Stop.
// Threads: the host's thread calls the operations (one at a time); the worker runs the
// source's steps, the frame callback and every host callback. Stop stops the worker and waits
// for it before it touches the writer or the audio decoder, so the host callback must not
// call Stop or Close of the same job.
// Locks: reasonLock_ guards reason_ only (the host may read it while the worker runs); the
// callback slot has its own leaf lock, never held while the callback runs; every other member
// is used by one thread at a time as above. The two are never held together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/callback_slot.h"
#include "common/mutex_lock.h"
#include "common/thread_annotations.h"
#include "common/thread_base.h"
#include "convert/src_data.h"
#include "decode/adec.h"
#include "trimel.h"

class CAviWriter;
class CMediaWriter;
class CMp4Writer;

class CAVConvert {
  public:
    using Names = const char (*)[TRIMEL_PATH_SIZE];
    // Steps between two position notices, and between two short pauses of the worker.
    static constexpr uint32_t kPositionEvery = 20;
    static constexpr uint32_t kPauseEvery = 200;
    // The pause leaves a desktop host's interface the processor now and then; hosts without
    // one turn it off (SetPause 0). The settings file's [CONFIG] ConvertPauseMs replaces the
    // default; values above the maximum are taken as the maximum.
    static constexpr int32_t kDefaultPauseMs = 5;
    static constexpr int32_t kMaxPauseMs = 1000;
    static constexpr size_t kSoundBufferSize = 8192;
    // Plugin whose recordings keep the frame rate they declare.
    static constexpr const char *kKeepRatePlugin = "libfolix_dorvel.so";

    CAVConvert();
    // Runs the steps of Close.
    virtual ~CAVConvert();
    CAVConvert(const CAVConvert &) = delete;
    CAVConvert &operator=(const CAVConvert &) = delete;

    int Open(const char *selector, Names names, const int32_t *channels, int32_t count,
             int32_t encode, int32_t soundIndex, const FOLIX_OPENPARAM *params, int32_t paramCount,
             int32_t *widths, int32_t *heights, bool fitTiles = false);
    int OpenMerge(const char *selector, Names names, int32_t channel, int32_t count, int32_t encode,
                  const FOLIX_OPENPARAM *params, int32_t paramCount);
    int SetCallBack(TRIMEL_USER user, TRIMEL_ConvertCallBack callback);
    // The worker's pause every kPauseEvery steps from the next Start on, in ms (0: none);
    // a negative value goes back to the settings file's. 1 while converting, else 0.
    int SetPause(int32_t pauseMs);
    // The pause the next Start uses.
    int32_t PauseMs() const;
    // Durations in ms of the first and the last recording (side by side: recording 0 for
    // both). 1 when nothing is open, else 0.
    int GetDurations(int32_t *firstMs, int32_t *lastMs) const;
    // Telemetry drawn into the tiles of the following encodes (TRIMEL_OVERLAY_* bits); 1 while
    // converting or for unknown bits, else 0.
    int SetOverlay(int32_t items);
    // The fifth value of the start export; accepted and not used.
    void SetStartValue(intptr_t) {}
    // 1 when converting already, not opened, the path is 260 bytes or longer, or the file
    // cannot be created; else 0 with the worker running.
    int Start(int32_t startMs, int32_t endMs, const char *outputPath);
    // Completes the output file (frames written so far, header and index), renames it to the
    // output path and runs the watermark overlay on it. 0 when no conversion was started or
    // the file is complete; 1 when the conversion failed or the file could not be completed.
    int Stop();
    // Stop, then releases the source; Stop's result.
    int Close();
    // Why the last conversion failed or was cut; empty when it did neither.
    std::string Failure() const;
    // The last conversion ended at the file's size limit, at CutAtMs (ms of the first
    // recording) with every picture before that written.
    bool WasCut() const { return cut_ && !failed_; }
    int32_t CutAtMs() const { return cutAtMs_; }

    // The frame-mark verdict of the last conversion (complete after Stop): counts over every
    // video frame it read and the verdict in words ("all 250 frames carry good marks", ...).
    struct MarkVerdict {
        bool marked = false;
        uint32_t frames = 0, good = 0, missing = 0, bad = 0;
        std::string text;
    };
    MarkVerdict Verdict() const { return verdict_; }

    // Frame rate the writer declared at the last Stop (for the host tools and tests).
    double LastFrameRate() const { return lastFrameRate_; }

  private:
    static uint32_t ConvertProcess(void *self);
    static void OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                        uintptr_t user);
    void Run();
    void Notify(int32_t event, int32_t value);
    void WriteAudioFrame(const uint8_t *data, uint32_t length);
    void DecodeAudio(const uint8_t *data, uint32_t length);
    void WriteAudioChunk(const void *data, uint32_t length);
    // Records a failure (the first reason is kept); a size limit is a cut, not a failure.
    void RecordFailure(const std::string &reason);
    void RecordWriterFailure();
    void TakeSourceFailure();
    bool Ended() const { return failed_ || cut_; }
    bool OpenWriter(const char *outputPath);
    void DeclareAviStreams(int32_t startMs, int32_t endMs, const FOLIX_WAVEFORMATEX &format,
                           uint32_t extra);
    bool DeclareMp4Tracks(const FOLIX_WAVEFORMATEX &format);
    void DropOutput();
    bool FinishFile();
    bool MakeAudioDecoder();
    void CorrectFrameRate();
    void AfterOpen(int32_t encode);
    void WriteText(const uint8_t *data, uint32_t length);
    void WriteDecodedSound(const uint8_t *data, uint32_t length);
    void AlignSoundToPictures();
    bool FlushPendingText();

    // The host's callback: replaced race-free while the worker runs (after SetCallBack returns
    // the old function neither runs nor runs again), function and user value together.
    CCallbackSlot<TRIMEL_ConvertCallBack> callback_{this};
    CThreadBase worker_;
    std::unique_ptr<CSrcData> source_;
    // The output: an AVI writer (writer_, with its AVI settings) or an MP4 writer (mp4_), both
    // written through out_; out_ exists from Start until Stop.
    std::unique_ptr<CAviWriter> writer_;
    std::unique_ptr<CMp4Writer> mp4_;
    std::unique_ptr<CMediaWriter> aviOut_;
    CMediaWriter *out_ = nullptr;
    std::unique_ptr<CADEC> audioDecoder_;
    // Text chunks that came before the first video frame: a file must not start with one,
    // since ffmpeg then takes it for the video's first packet and cannot open the file.
    std::vector<std::vector<uint8_t>> pendingText_;
    bool audioChecked_ = false;   // the wave format was asked at the first audio frame
    int32_t audioRecording_ = 0;  // the merged recording whose sound the decoder decodes
    // Decoded sound written, and its bytes per second as the file declares them: a merge
    // starts each recording's sound where its pictures start (dropping or padding the
    // difference), so the sound of recordings that ends a little after their pictures (an
    // AAC stream's last frame) does not add up.
    uint64_t soundBytesWritten_ = 0;
    uint32_t soundBytesPerSecond_ = 0;
    uint32_t soundBlock_ = 2;
    uint64_t soundBytesToDrop_ = 0;
    int16_t sound_[kSoundBufferSize / 2] = {};
    char compressor_[5] = {};
    bool passThrough_ = false;
    int32_t overlay_ = 0;
    bool hasAudioTrack_ = false;  // the file declares a sound stream
    bool mp4Source_ = false;
    char outputPath_[TRIMEL_PATH_SIZE] = {};
    std::string temporaryPath_;          // where the writer writes until Stop renames it
    bool indexText_ = false;             // [CONFIG] IndexTextChunks of libtrimel.ini
    int32_t pauseSetting_ = -1;          // SetPause's value; negative: the settings file's
    int32_t pauseMs_ = kDefaultPauseMs;  // of the running conversion
    mutable CMutexLock reasonLock_;
    std::string reason_ TRIMEL_GUARDED_BY(reasonLock_);
    bool failed_ = false;
    bool cut_ = false;
    int32_t cutAtMs_ = 0;
    int32_t failedAtMs_ = 0;
    int32_t position_ = 0;  // of the last step, for failures of sound and text writes
    int32_t width_ = 0, height_ = 0;
    double lastFrameRate_ = 0;
    MarkVerdict verdict_;
    void TakeVerdict();
    double writtenSeconds_ = 0;  // pictures of the last file, in seconds
};
