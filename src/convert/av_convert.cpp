#include "convert/av_convert.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "access/recording_file.h"
#include "common/auto_lock.h"
#include "common/debug_trace.h"
#include "common/img_base.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/platform/ini_file.h"
#include "common/watermark_settings.h"
#include "convert/avi_writer.h"
#include "convert/media_writer.h"
#include "convert/mp4_writer.h"
#include "convert/watermark_overlay.h"
#include "decode/audio_decoder_factory.h"
#include "playback/gps_text.h"

namespace {

// A copied stream's declared rate is corrected only when it is this far off.
constexpr double kRateTolerance = 3.0;
// Audio codec value of a recording whose sound has no decoder (its frames are dropped).
constexpr int32_t kNoAudioDecoder = -2;

// ffmpeg's time for the overlay: a minute, and ten times the file's duration on top (it
// re-encodes every picture).
constexpr double kOverlayBaseSeconds = 60;
constexpr double kOverlayPerSecond = 10;

// The overlay step with the process's watermark settings: kOk done, kSwitchedOff not in use,
// another reason when it failed (*why says why; the output stays as written).
trimel::Status OverlayWatermark(const char *outputPath, int32_t width, int32_t height,
                                double seconds, std::string *why) {
    CWatermarkSettings &settings = CWatermarkSettings::Instance();
    const std::shared_ptr<const CImgBase> picture = settings.Picture();
    WatermarkOverlayInputs inputs;
    inputs.pictureLoaded = settings.Loaded() != 0 && picture != nullptr;
    inputs.enabled = settings.Enabled() != 0;
    if (!inputs.pictureLoaded || !inputs.enabled) return trimel::Status::kSwitchedOff;
    inputs.appDirectory = trimel::GetAppDirectory();
    inputs.ffmpegProgram = FfmpegProgramFromSettings();
    inputs.timeLimitMs =
        uint32_t(std::min(1000 * (kOverlayBaseSeconds + kOverlayPerSecond * seconds), 4.0e9));
    inputs.saveThemePicture = [picture](const std::string &path, int32_t w, int32_t h) {
        return trimel::Ok(picture->SaveScaled(CImgBase::kPng, path.c_str(), w, h));
    };
    return RunWatermarkOverlay(inputs, outputPath, width, height, why);
}

// Settings key of [CONFIG] in libtrimel.ini: 1 gives the text chunks index entries again.
constexpr const char *kIndexTextKey = "IndexTextChunks";

bool IndexTextFromSettings() {
    const std::string ini = trimel::GetLibraryIniPath(nullptr);
    return trimel::IniReadInt("CONFIG", kIndexTextKey, 0, ini.c_str()) == 1;
}

// Settings key of [CONFIG]: the worker's pause every few hundred steps, in ms.
constexpr const char *kPauseKey = "ConvertPauseMs";

// Settings key of [CONFIG]: the most seconds of pictures between two Xvid key frames.
constexpr const char *kXvidKeySecondsKey = "XvidKeySeconds";

int32_t XvidKeySecondsFromSettings() {
    const std::string ini = trimel::GetLibraryIniPath(nullptr);
    return trimel::IniReadInt("CONFIG", kXvidKeySecondsKey, CSrcData::kDefaultKeySeconds,
                              ini.c_str());
}

// Settings keys of [CONFIG] for the H.264 pictures of an MP4 output: the quality (CRF, 0-51,
// lower is better), libx264's speed preset and its thread count (fixed, so that the bytes do
// not follow the machine's processor count).
constexpr const char *kH264QualityKey = "H264Quality";
constexpr const char *kH264PresetKey = "H264Preset";
constexpr const char *kH264ThreadsKey = "H264Threads";

CH264Encode::Settings H264SettingsFromSettings() {
    const std::string ini = trimel::GetLibraryIniPath(nullptr);
    CH264Encode::Settings settings;
    settings.quality = std::clamp(
        trimel::IniReadInt("CONFIG", kH264QualityKey, settings.quality, ini.c_str()), 0, 51);
    settings.preset = trimel::IniReadString("CONFIG", kH264PresetKey, settings.preset, ini);
    settings.threads = std::clamp(
        trimel::IniReadInt("CONFIG", kH264ThreadsKey, settings.threads, ini.c_str()), 1, 16);
    return settings;
}

// Creates a new, empty file beside path under a name no other conversion takes
// (PATH.part-XXXXXX), with the permissions a new file of path would get. Empty on failure.
std::string CreateTemporaryBeside(const std::string &path) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".part-";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

// The AVI handler of the copied video: players choose the decoder by it.
const char *CopyCompressor(int32_t videoCodec) {
    return videoCodec == FOLIX_VCODEC_HEVC_KIT || videoCodec == FOLIX_VCODEC_HEVC_AV ? "HEVC"
                                                                                     : "h264";
}

// The output container follows the output's name: ".mp4" (any case) gives MP4, any other
// name AVI.
bool NamesMp4File(const char *path) {
    const size_t length = std::strlen(path);
    return length > 4 && strcasecmp(path + length - 4, ".mp4") == 0;
}

}  // namespace

CAVConvert::CAVConvert() = default;

CAVConvert::~CAVConvert() { Close(); }

void CAVConvert::AfterOpen(int32_t encode) {
    // The readers get the stop event from the worker itself (Run): the worker's event is
    // made anew by every start, so a pointer kept from here would outlive it.
    std::snprintf(compressor_, sizeof compressor_, "%s",
                  encode ? "xvid" : CopyCompressor(source_->MasterVideoCodec()));
}

int CAVConvert::Open(const char *selector, Names names, const int32_t *channels, int32_t count,
                     int32_t encode, int32_t soundIndex, const FOLIX_OPENPARAM *params,
                     int32_t paramCount, int32_t *widths, int32_t *heights, bool fitTiles) {
    Close();
    auto source = std::make_unique<CSrcData>();
    const int result =
        source->Open(selector, names, channels, count, encode, soundIndex, &OnFrame, params,
                     paramCount, reinterpret_cast<uintptr_t>(this), widths, heights, fitTiles);
    if (result != 0) return result;
    source_ = std::move(source);
    width_ = widths ? widths[0] : source_->Width();
    height_ = heights ? heights[0] : source_->Height();
    mp4Source_ = CFolix::IsMp4Name(names[0]);
    AfterOpen(encode);
    return 0;
}

int CAVConvert::OpenMerge(const char *selector, Names names, int32_t channel, int32_t count,
                          int32_t encode, const FOLIX_OPENPARAM *params, int32_t paramCount) {
    Close();
    auto source = std::make_unique<CSrcData>();
    const int result =
        source->OpenMerge(selector, names, channel, count, encode, &OnFrame,
                          reinterpret_cast<uintptr_t>(this), params, paramCount, &width_, &height_);
    if (result != 0) return result;
    source_ = std::move(source);
    mp4Source_ = false;
    AfterOpen(encode);
    return 0;
}

int CAVConvert::SetOverlay(int32_t items) {
    constexpr int32_t kAll = TRIMEL_OVERLAY_TIME | TRIMEL_OVERLAY_SPEED | TRIMEL_OVERLAY_POSITION |
                             TRIMEL_OVERLAY_CAMERA | TRIMEL_OVERLAY_MPH;
    if (out_ || (items & ~kAll) != 0) return 1;
    overlay_ = items;
    return 0;
}

int CAVConvert::SetCallBack(TRIMEL_USER user, TRIMEL_ConvertCallBack callback) {
    callback_.Set(user, callback);
    return 0;
}

bool CAVConvert::OpenWriter(const char *outputPath) {
    std::strcpy(outputPath_, outputPath);
    // A process killed while converting leaves the temporary file, never a file under the
    // output name that looks complete.
    temporaryPath_ = CreateTemporaryBeside(outputPath_);
    if (temporaryPath_.empty()) return false;
    if (NamesMp4File(outputPath_)) {
        std::string why;
        mp4_ = CMp4Writer::Open(temporaryPath_.c_str(), &why);
        if (mp4_) {
            out_ = mp4_.get();
            return true;
        }
        RecordFailure(why);
    } else {
        writer_ = CAviWriter::Open(temporaryPath_.c_str());
        if (writer_) {
            aviOut_ = std::make_unique<CAviMediaWriter>(writer_.get());
            out_ = aviOut_.get();
            return true;
        }
    }
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    return false;
}

int CAVConvert::GetDurations(int32_t *firstMs, int32_t *lastMs) const {
    if (!source_) return 1;
    if (firstMs) *firstMs = source_->FirstDurationMs();
    if (lastMs) *lastMs = source_->LastDurationMs();
    return 0;
}

int CAVConvert::SetPause(int32_t pauseMs) {
    if (writer_) return 1;
    pauseSetting_ = pauseMs < 0 ? -1 : std::min(pauseMs, kMaxPauseMs);
    return 0;
}

int32_t CAVConvert::PauseMs() const {
    if (pauseSetting_ >= 0) return pauseSetting_;
    const std::string ini = trimel::GetLibraryIniPath(nullptr);
    const int32_t ms = trimel::IniReadInt("CONFIG", kPauseKey, kDefaultPauseMs, ini.c_str());
    return ms < 0 ? kDefaultPauseMs : std::min(ms, kMaxPauseMs);
}

int CAVConvert::Start(int32_t startMs, int32_t endMs, const char *outputPath) {
    if (out_ || !source_ || !outputPath) return 1;
    pauseMs_ = PauseMs();
    if (strnlen(outputPath, TRIMEL_PATH_SIZE) >= TRIMEL_PATH_SIZE) return 1;
    {
        CAutoLock guard(&reasonLock_);
        reason_.clear();
    }
    failed_ = cut_ = false;
    cutAtMs_ = failedAtMs_ = position_ = 0;
    if (!OpenWriter(outputPath)) {
        RecordFailure(std::string("cannot create the output file: ") + std::strerror(errno));
        return 1;
    }
    FOLIX_WAVEFORMATEX format{};
    uint32_t extra = 0;
    int32_t codec = 0, parameter = 0;
    source_->GetWaveFormat(&format, &extra, &codec, &parameter);
    // A recording without sound gives no channels or no rate, or the codec without a decoder
    // (its frames are left out): an audio stream declared with no rate makes players refuse
    // the whole file, and one that stays empty stalls them ("buffer deadlock"), so the file
    // then has video only.
    hasAudioTrack_ = format.nChannels > 0 && format.nSamplesPerSec > 0 && codec != kNoAudioDecoder;
    if (hasAudioTrack_) {
        soundBlock_ = uint32_t(std::max(1, format.nChannels * format.wBitsPerSample / 8));
        soundBytesPerSecond_ = soundBlock_ * format.nSamplesPerSec;
    }
    // MP4 pictures are H.264 with a key frame every 2 s at most.
    source_->SetKeySeconds(mp4_ ? CSrcData::kDefaultKeySeconds : XvidKeySecondsFromSettings());
    const int encoder = source_->SetH264(mp4_ != nullptr, H264SettingsFromSettings());
    source_->SetOverlay(overlay_);
    if (mp4_) {
        if (encoder != 0 || !DeclareMp4Tracks(format)) {
            if (encoder != 0) RecordFailure(source_->Failure());
            DropOutput();
            return 1;
        }
    } else {
        DeclareAviStreams(startMs, endMs, format, extra);
    }
    // The seek may hand on the sound and info frames it passes: the tracks are declared.
    source_->SetRange(startMs, endMs);
    if (!trimel::Ok(worker_.Start(&ConvertProcess, this))) {
        DropOutput();
        RecordFailure("the conversion thread could not be started");
        return 1;
    }
    return 0;
}

void CAVConvert::DeclareAviStreams(int32_t startMs, int32_t endMs, const FOLIX_WAVEFORMATEX &format,
                                   uint32_t extra) {
    indexText_ = IndexTextFromSettings();
    writer_->SetIndexText(indexText_);
    const int32_t beginSecond = int32_t(source_->BeginTime() / 1000000);
    writer_->SetBeginSecond(beginSecond);
    writer_->SetEndSecond(endMs / 1000 + beginSecond);
    writer_->SetBeginSecond(beginSecond + startMs / 1000);
    writer_->SetVideo(source_->Width(), source_->Height(), source_->HighestFrameRate(),
                      compressor_);
    // The master is the fastest recording; its exact rate (30000 / 1001 rather than 30) is
    // what keeps a long file's pictures in step with its sound in players.
    if (source_->MasterFrameRate() == source_->HighestFrameRate())
        writer_->SetFrameRate(source_->MasterRateNum(), source_->MasterRateDen());
    if (hasAudioTrack_) {
        writer_->SetAudioExtra(int32_t(extra));
        // The first track of a new writer: always accepted.
        static_cast<void>(writer_->SetAudio(
            format.nChannels, int32_t(format.nSamplesPerSec), format.wBitsPerSample, 1,
            format.nChannels * format.wBitsPerSample * int32_t(format.nSamplesPerSec)));
    }
}

bool CAVConvert::DeclareMp4Tracks(const FOLIX_WAVEFORMATEX &format) {
    int rc;
    if (source_->Encoding()) {
        rc = mp4_->SetEncodedVideo(source_->Width(), source_->Height(), source_->MasterRateNum(),
                                   source_->MasterRateDen(), source_->H264Extradata());
    } else {
        rc = mp4_->SetCopiedVideo(std::strcmp(compressor_, "HEVC") == 0, source_->Width(),
                                  source_->Height(), source_->MasterRateNum(),
                                  source_->MasterRateDen());
    }
    // The sound reaches the writer as 16-bit PCM whatever the recording holds; the MP4 file
    // carries it as AAC.
    if (rc == 0 && hasAudioTrack_)
        rc = mp4_->SetAudio(format.nChannels, int32_t(format.nSamplesPerSec));
    if (rc == 0) rc = mp4_->SetText();
    if (rc != 0) RecordFailure(mp4_->FailureText());
    return rc == 0;
}

// Forgets the output of a start that failed, with its temporary file.
void CAVConvert::DropOutput() {
    out_ = nullptr;
    aviOut_.reset();
    writer_.reset();
    mp4_.reset();
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

// Completes the file and puts it under the output name: what was converted is kept, also
// after a failure (the host is told by Stop's result).
void CAVConvert::TakeVerdict() {
    const CSrcFile::MarkTally marks = source_->Marks();
    verdict_ = MarkVerdict();
    verdict_.marked = marks.marked;
    verdict_.frames = marks.frames;
    verdict_.good = marks.good;
    verdict_.missing = marks.missing;
    verdict_.bad = marks.bad;
    if (!marks.marked) {
        verdict_.text = "the recordings carry no frame marks";
        return;
    }
    if (marks.good == marks.frames) {
        verdict_.text = "all " + std::to_string(marks.frames) + " frames carry good marks";
        return;
    }
    verdict_.text = std::to_string(marks.frames) + " frames: " + std::to_string(marks.good) +
                    " with good marks, " + std::to_string(marks.missing) + " without marks, " +
                    std::to_string(marks.bad) + " with bad marks";
    if (!marks.badTimes.empty()) {
        verdict_.text += " (at";
        char at[32];
        for (size_t i = 0; i < marks.badTimes.size(); ++i) {
            const uint64_t t = marks.badTimes[i];
            const uint64_t begin = source_->BeginTime();
            std::snprintf(at, sizeof at, "%s %.3f s", i ? "," : "",
                          double(t > begin ? t - begin : 0) / 1e6);
            verdict_.text += at;
        }
        if (marks.bad > marks.badTimes.size()) verdict_.text += ", ...";
        verdict_.text += ")";
    }
}

bool CAVConvert::FinishFile() {
    if (!FlushPendingText()) RecordWriterFailure();
    TakeVerdict();
    if (writer_) {
        CorrectFrameRate();
        lastFrameRate_ = writer_->FrameRate();
        writtenSeconds_ = lastFrameRate_ > 0 ? writer_->FrameCount() / lastFrameRate_ : 0;
        if (!trimel::Ok(writer_->Close())) {
            RecordFailure("the file could not be completed: " + writer_->FailureText());
            failed_ = true;
        }
    } else {
        lastFrameRate_ = double(source_->MasterRateNum()) / source_->MasterRateDen();
        writtenSeconds_ = mp4_->FrameCount() / lastFrameRate_;
        mp4_->SetMetadata("comment", "frame marks: " + verdict_.text);
        if (mp4_->Close() != 0) {
            RecordFailure("the file could not be completed: " + mp4_->FailureText());
            failed_ = true;
        }
    }
    out_ = nullptr;
    aviOut_.reset();
    writer_.reset();
    mp4_.reset();
    if (::rename(temporaryPath_.c_str(), outputPath_) != 0) {
        RecordFailure(std::string("cannot rename the finished file to the output name: ") +
                      std::strerror(errno));
        failed_ = true;
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return false;
    }
    temporaryPath_.clear();
    return true;
}

int CAVConvert::Stop() {
    if (!out_) return 0;
    worker_.Stop();
    audioDecoder_.reset();
    audioChecked_ = false;
    passThrough_ = false;
    audioRecording_ = 0;
    soundBytesWritten_ = soundBytesToDrop_ = 0;
    std::string why;
    if (FinishFile()) {
        const trimel::Status overlay =
            OverlayWatermark(outputPath_, width_, height_, writtenSeconds_, &why);
        if (!trimel::Ok(overlay) && overlay != trimel::Status::kSwitchedOff)
            RecordFailure("watermark overlay: " + why);
    }
    if (failed_ || cut_)
        CLogger::Instance().Write(failed_ ? 3 : 2, "conversion into %s %s at %.1f s: %s",
                                  outputPath_, failed_ ? "failed" : "cut",
                                  (failed_ ? failedAtMs_ : cutAtMs_) / 1000.0, Failure().c_str());
    return failed_ ? 1 : 0;
}

int CAVConvert::Close() {
    const int result = Stop();
    source_.reset();
    return result;
}

std::string CAVConvert::Failure() const {
    CAutoLock guard(&reasonLock_);
    return reason_;
}

void CAVConvert::RecordFailure(const std::string &reason) {
    {
        CAutoLock guard(&reasonLock_);
        // A failure after a cut (the file could not be completed) says what failed.
        if (reason_.empty() || (cut_ && !failed_)) reason_ = reason;
    }
    if (!failed_ && !cut_) failedAtMs_ = position_;
    failed_ = true;
}

// The writer refused a sound or text chunk: at the size limit the file ends there (cut).
void CAVConvert::RecordWriterFailure() {
    if (Ended()) return;
    if (out_->AtSizeLimit()) {
        CAutoLock guard(&reasonLock_);
        reason_ = out_->FailureText();
        cut_ = true;
        cutAtMs_ = source_->EndPartAtLastStart(position_);
        return;
    }
    RecordFailure(out_->FailureText());
}

void CAVConvert::TakeSourceFailure() {
    if (Ended() || source_->Failure().empty()) return;
    if (source_->ReachedSizeLimit()) {
        CAutoLock guard(&reasonLock_);
        reason_ = source_->Failure();
        cut_ = true;
        cutAtMs_ = source_->EndPartAtLastStart(source_->FailedAtMs());
        return;
    }
    position_ = source_->FailedAtMs();
    RecordFailure(source_->Failure());
}

// A recording that declares a whole rate N whose pictures come at N x 1000 / 1001 (a 29.97
// camera stored at a nominal 30, as .grec headers hold only whole rates): within 0.02 % of
// the NTSC rate and clearly off the whole one. Millisecond stamps of a true N stay at N.
static bool IsNtscOf(double measured, uint32_t whole) {
    const double ntsc = whole * 1000.0 / 1001.0;
    return std::fabs(measured - ntsc) < whole * 2e-4 && std::fabs(measured - whole) > whole * 5e-4;
}

void CAVConvert::CorrectFrameRate() {
    // The exact time the written frames cover: from the first to the last one, plus the
    // last frame's own period.
    const uint64_t covered = source_->WrittenSpan();
    const double seconds = double(covered + source_->PicturesUs(1)) / 1e6;
    const double measured = covered > 0 ? writer_->FrameCount() / seconds : 0;
    const bool ntsc = source_->MasterRateDen() == 1 && IsNtscOf(measured, source_->MasterRateNum());
    if (source_->Encoding()) {
        // Pictures are written at the master's own exact rate, one per picture (a gap
        // filled with repeats).
        if (ntsc)
            writer_->SetFrameRate(source_->MasterRateNum() * 1000, 1001);
        else
            writer_->SetFrameRate(source_->MasterRateNum(), source_->MasterRateDen());
        return;
    }
    const char *plugin = source_->FirstPluginName();
    if (plugin && std::strcmp(plugin, kKeepRatePlugin) == 0) return;
    if (covered == 0 && writer_->FrameCount() <= 1) return;
    if (source_->IsMerge()) writer_->SetEndSecond(writer_->BeginSecond() + int32_t(seconds));
    const double rate = writer_->FrameCount() / seconds;
    if (std::fabs(rate - writer_->FrameRate()) > kRateTolerance)
        writer_->SetFrameRate(rate);
    else if (ntsc)
        writer_->SetFrameRate(source_->MasterRateNum() * 1000, 1001);
}

uint32_t CAVConvert::ConvertProcess(void *self) {
    static_cast<CAVConvert *>(self)->Run();
    return 0;
}

void CAVConvert::Notify(int32_t event, int32_t value) { callback_.Invoke(event, value); }

void CAVConvert::Run() {
    DebugTrace("ConvertProcess Begin ");
    source_->AttachWriter(out_);
    uint32_t steps = 0;
    int32_t lastProgress = 0, position = 0;
    trimel::ManualResetEvent &stop = worker_.StopEvent();
    source_->SetStopEvent(&stop);
    while (!stop.IsSet()) {
        int32_t progress = lastProgress;
        const bool more = source_->Step(&position, &progress);
        position_ = position;
        if (!more || Ended()) break;
        if (!pendingText_.empty() && out_->FrameCount() > 0 && !FlushPendingText())
            RecordWriterFailure();
        if (Ended()) break;
        if (steps % kPositionEvery == 0) Notify(CONVERT_EVENT_POSITION, position);
        if (progress != lastProgress) {
            lastProgress = progress;
            Notify(CONVERT_EVENT_PROGRESS, progress);
        }
        if (pauseMs_ > 0 && steps % kPauseEvery == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
        ++steps;
    }
    source_->Flush();
    source_->SetStopEvent(nullptr);
    TakeSourceFailure();
    if (failed_)
        Notify(CONVERT_EVENT_FAILED, failedAtMs_);
    else if (cut_)
        Notify(CONVERT_EVENT_CUT, cutAtMs_);
    else if (!stop.IsSet())
        Notify(CONVERT_EVENT_FINISHED, position);
    DebugTrace("ConvertProcess End ");
}

void CAVConvert::OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                         uintptr_t user) {
    auto *self = reinterpret_cast<CAVConvert *>(user);
    if (!self || !self->out_ || !data || self->Ended()) return;
    if (type == 3 && self->mp4_ && self->source_->Encoding()) {
        // An encode hands on the plugin's own info frames; the MP4 text track takes the
        // sentence of their info text record, as a copy hands it on.
        uint8_t record[kInfoTextRecordSize] = {};
        BuildInfoTextRecord(data, length, timestamp, record);
        self->WriteText(record, uint32_t(sizeof record));
    } else if (type == 3) {
        self->WriteText(data, length);
    } else if (type == 2 && self->hasAudioTrack_) {
        self->WriteAudioFrame(data, length);
    }
}

void CAVConvert::WriteText(const uint8_t *data, uint32_t length) {
    if (out_->FrameCount() == 0) {
        pendingText_.emplace_back(data, data + length);
        return;
    }
    if (!FlushPendingText() || out_->WriteText(data, int32_t(length)) != 0) RecordWriterFailure();
}

bool CAVConvert::FlushPendingText() {
    bool written = true;
    for (const auto &text : pendingText_)
        if (written && out_->WriteText(text.data(), int32_t(text.size())) != 0) written = false;
    pendingText_.clear();
    return written;
}

bool CAVConvert::MakeAudioDecoder() {
    audioChecked_ = true;
    FOLIX_WAVEFORMATEX format{};
    uint32_t extra = 0;
    int32_t codec = 0, parameter = 0;
    source_->GetWaveFormat(&format, &extra, &codec, &parameter);
    if (codec == -1) {
        passThrough_ = true;
        return false;
    }
    audioDecoder_ = ::MakeAudioDecoder(codec, parameter, mp4Source_);
    // Codec -2 has no decoder by design (its frames are left out); any other codec without
    // one would leave the declared sound stream empty.
    if (!audioDecoder_ && codec != kNoAudioDecoder)
        RecordFailure("no decoder for the recording's sound (codec " + std::to_string(codec) + ")");
    return audioDecoder_ != nullptr;
}

void CAVConvert::WriteAudioChunk(const void *data, uint32_t length) {
    if (length > 0 && out_->WriteAudio(data, int32_t(length)) != 0) RecordWriterFailure();
}

void CAVConvert::WriteAudioFrame(const uint8_t *data, uint32_t length) {
    // Each recording of a merge is a stream of its own: a decoder that went on from the
    // previous one would not swallow the new stream's first (priming) frame as it does at a
    // stream's start, and every later recording's sound would come later by that frame.
    if (source_->IsMerge() && source_->RecordingNumber() != audioRecording_) {
        if (audioRecording_ != 0) AlignSoundToPictures();
        audioRecording_ = source_->RecordingNumber();
        audioDecoder_.reset();
        audioChecked_ = false;
        passThrough_ = false;
    }
    if (!passThrough_ && !audioDecoder_ && !audioChecked_) MakeAudioDecoder();
    if (passThrough_) {
        WriteAudioChunk(data, length);
        return;
    }
    if (!audioDecoder_) return;
    if (length >= 4 && data[0] == 0x00 && data[1] == 0x01) {
        // Voice-engine frames: a run of sub-frames, each announcing its own length in its
        // 4-byte header. Each is decoded whole; a last one cut short is left out.
        for (uint32_t at = 0; at + 4 <= length && data[at] == 0x00 && data[at + 1] == 0x01;) {
            const uint32_t sub = 4 + 2 * uint32_t(data[at + 2]);
            if (sub > length - at) break;
            DecodeAudio(data + at, sub);
            at += sub;
        }
        return;
    }
    // Other codecs are cut into the decoder's blocks; what is left after the last whole block
    // is decoded too (G.711 frames are rarely a multiple of the block).
    const uint32_t block = uint32_t(std::max(audioDecoder_->BlockSize(), 1));
    for (uint32_t at = 0; at < length && !Ended(); at += block)
        DecodeAudio(data + at, std::min(block, length - at));
}

void CAVConvert::DecodeAudio(const uint8_t *data, uint32_t length) {
    uint16_t count = uint16_t(sizeof sound_);
    audioDecoder_->Decode(data, int(length), sound_, &count);
    size_t bytes = std::min<size_t>(2 * size_t(count), sizeof sound_);
    const size_t dropped = size_t(std::min<uint64_t>(soundBytesToDrop_, bytes));
    soundBytesToDrop_ -= dropped;
    bytes -= dropped;
    WriteDecodedSound(reinterpret_cast<const uint8_t *>(sound_) + dropped, uint32_t(bytes));
}

void CAVConvert::WriteDecodedSound(const uint8_t *data, uint32_t length) {
    if (length == 0) return;
    WriteAudioChunk(data, length);
    soundBytesWritten_ += length;
}

// At the start of a merge's next recording: the sound written so far is made to last as long
// as the pictures written so far, to the sample. Sound that ran on is dropped from the start
// of the next recording's sound; sound that fell short is filled with silence.
void CAVConvert::AlignSoundToPictures() {
    if (passThrough_ || soundBytesPerSecond_ == 0) return;
    // Every picture before this recording's first one is in the file by now (the sound of a
    // new recording is handed on after the pictures in flight were written).
    const uint64_t num = std::max<uint32_t>(1, source_->MasterRateNum());
    const uint64_t den = std::max<uint32_t>(1, source_->MasterRateDen());
    uint64_t target = uint64_t(out_->FrameCount()) * den * soundBytesPerSecond_ / num;
    target -= target % soundBlock_;
    soundBytesToDrop_ = soundBytesWritten_ > target ? soundBytesWritten_ - target : 0;
    static const uint8_t kSilence[4096] = {};
    while (soundBytesWritten_ < target && !Ended()) {
        uint64_t gap = std::min<uint64_t>(target - soundBytesWritten_, sizeof kSilence);
        gap -= gap % soundBlock_;
        if (gap == 0) break;
        WriteDecodedSound(kSilence, uint32_t(gap));
    }
}
