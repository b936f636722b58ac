#include "convert/av_convert.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "access/recording_file.h"
#include "common/debug_trace.h"
#include "common/img_base.h"
#include "common/paths.h"
#include "common/watermark_settings.h"
#include "convert/avi_writer.h"
#include "convert/watermark_overlay.h"
#include "decode/audio_decoder_factory.h"

namespace {

// The Xvid encoder runs at a fixed 25 pictures per second.
constexpr double kEncodedFrameRate = 25.0;
// A copied stream's declared rate is corrected only when it is this far off.
constexpr double kRateTolerance = 3.0;
constexpr uint32_t kPauseMs = 5;

// The overlay step with the process's watermark settings.
int OverlayWatermark(const char *outputPath, int32_t width, int32_t height) {
    CWatermarkSettings &settings = CWatermarkSettings::Instance();
    const std::shared_ptr<const CImgBase> picture = settings.Picture();
    WatermarkOverlayInputs inputs;
    inputs.pictureLoaded = settings.Loaded() != 0 && picture != nullptr;
    inputs.enabled = settings.Enabled() != 0;
    if (!inputs.pictureLoaded || !inputs.enabled) return 0;
    inputs.appDirectory = trimel::GetAppDirectory();
    inputs.ffmpegProgram = FfmpegProgramFromSettings();
    inputs.saveThemePicture = [picture](const std::string &path, int32_t w, int32_t h) {
        return picture->SaveScaled(CImgBase::kPng, path.c_str(), w, h) != 0;
    };
    return RunWatermarkOverlay(inputs, outputPath, width, height);
}

}  // namespace

CAVConvert::CAVConvert() = default;

CAVConvert::~CAVConvert() { Close(); }

void CAVConvert::AfterOpen(int32_t encode) {
    // The readers get no stop event: the worker's event is made anew by every start, so a
    // pointer kept from here would outlive it; a stop waits for the current read instead.
    std::strcpy(compressor_, encode ? "xvid" : "h264");
}

int CAVConvert::Open(const char *selector, Names names, const int32_t *channels, int32_t count,
                     int32_t encode, int32_t soundIndex, const FOLIX_OPENPARAM *params,
                     int32_t paramCount, int32_t *widths, int32_t *heights) {
    Close();
    auto source = std::make_unique<CSrcData>();
    const int result =
        source->Open(selector, names, channels, count, encode, soundIndex, &OnFrame, params,
                     paramCount, reinterpret_cast<uintptr_t>(this), widths, heights);
    if (result != 0) return result;
    source_ = std::move(source);
    width_ = widths ? widths[0] : source_->Width();
    height_ = heights ? heights[0] : source_->Height();
    mp4Source_ = CFolix::IsMp4Name(names[0]) != 0;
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

int CAVConvert::SetCallBack(TRIMEL_USER user, TRIMEL_ConvertCallBack callback) {
    user_ = user;
    callback_ = callback;
    return 0;
}

int CAVConvert::Start(int32_t startMs, int32_t endMs, const char *outputPath) {
    if (writer_ || !source_ || !outputPath) return 1;
    if (strnlen(outputPath, TRIMEL_PATH_SIZE) >= TRIMEL_PATH_SIZE) return 1;
    std::strcpy(outputPath_, outputPath);
    writer_ = CAviWriter::Open(outputPath_);
    if (!writer_) return 1;
    const int32_t beginSecond = int32_t(source_->BeginTime() / 1000000);
    writer_->SetBeginSecond(beginSecond);
    writer_->SetEndSecond(endMs / 1000 + beginSecond);
    writer_->SetBeginSecond(beginSecond + startMs / 1000);
    writer_->SetVideo(source_->Width(), source_->Height(), source_->HighestFrameRate(),
                      compressor_);
    FOLIX_WAVEFORMATEX format{};
    uint32_t extra = 0;
    int32_t codec = 0, parameter = 0;
    source_->GetWaveFormat(&format, &extra, &codec, &parameter);
    // A recording without sound gives no channels or no rate: an audio stream declared with
    // them makes players refuse the whole file, so the file then has video only.
    if (format.nChannels > 0 && format.nSamplesPerSec > 0) {
        writer_->SetAudioExtra(int32_t(extra));
        writer_->SetAudio(
            format.nChannels, int32_t(format.nSamplesPerSec), format.wBitsPerSample, 1,
            format.nChannels * format.wBitsPerSample * int32_t(format.nSamplesPerSec));
    }
    source_->SetRange(startMs, endMs);
    worker_.Start(&ConvertProcess, this);
    return 0;
}

int CAVConvert::Stop() {
    if (!writer_) return 0;
    worker_.Stop();
    audioDecoder_.reset();
    audioChecked_ = false;
    passThrough_ = false;
    FlushPendingText();
    CorrectFrameRate();
    lastFrameRate_ = writer_->FrameRate();
    writer_->Close();
    writer_.reset();
    OverlayWatermark(outputPath_, width_, height_);
    return 0;
}

int CAVConvert::Close() {
    Stop();
    source_.reset();
    return 0;
}

void CAVConvert::CorrectFrameRate() {
    if (source_->Encoding()) {
        writer_->SetFrameRate(kEncodedFrameRate);
        return;
    }
    const char *plugin = source_->FirstPluginName();
    if (plugin && std::strcmp(plugin, kKeepRatePlugin) == 0) return;
    // The exact time the written frames cover: from the first to the last one, plus the
    // last frame's own period.
    const uint64_t period = 1000000 / uint64_t(source_->MasterFrameRate());
    const uint64_t covered =
        source_->IsMerge() ? source_->ConvertedDuration() : source_->WrittenSpan();
    if (covered == 0 && writer_->FrameCount() <= 1) return;
    const double seconds = double(covered + period) / 1e6;
    if (source_->IsMerge()) writer_->SetEndSecond(writer_->BeginSecond() + int32_t(seconds));
    const double rate = writer_->FrameCount() / seconds;
    if (std::fabs(rate - writer_->FrameRate()) > kRateTolerance) writer_->SetFrameRate(rate);
}

uint32_t CAVConvert::ConvertProcess(void *self) {
    static_cast<CAVConvert *>(self)->Run();
    return 0;
}

void CAVConvert::Notify(int32_t event, int32_t value) {
    if (callback_) callback_(event, value, user_);
}

void CAVConvert::Run() {
    DebugTrace("ConvertProcess Begin ");
    source_->AttachWriter(writer_.get());
    uint32_t steps = 0;
    int32_t lastProgress = 0, position = 0;
    trimel::ManualResetEvent &stop = worker_.StopEvent();
    while (!stop.IsSet()) {
        int32_t progress = lastProgress;
        if (!source_->Step(&position, &progress)) break;
        if (!pendingText_.empty() && writer_->FrameCount() > 0) FlushPendingText();
        if (steps % kPositionEvery == 0) Notify(CONVERT_EVENT_POSITION, position);
        if (progress != lastProgress) {
            lastProgress = progress;
            Notify(CONVERT_EVENT_PROGRESS, progress);
        }
        if (steps % kPauseEvery == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        ++steps;
    }
    source_->Flush();
    if (!stop.IsSet()) Notify(CONVERT_EVENT_FINISHED, position);
    DebugTrace("ConvertProcess End ");
}

void CAVConvert::OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t,
                         uintptr_t user) {
    auto *self = reinterpret_cast<CAVConvert *>(user);
    if (!self || !self->writer_ || !data) return;
    if (type == 3) {
        self->WriteText(data, length);
    } else if (type == 2) {
        self->WriteAudioFrame(data, length);
    }
}

void CAVConvert::WriteText(const uint8_t *data, uint32_t length) {
    if (writer_->FrameCount() == 0) {
        pendingText_.emplace_back(data, data + length);
        return;
    }
    FlushPendingText();
    writer_->WriteText(data, int32_t(length));
}

void CAVConvert::FlushPendingText() {
    for (const auto &text : pendingText_) writer_->WriteText(text.data(), int32_t(text.size()));
    pendingText_.clear();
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
    return audioDecoder_ != nullptr;
}

void CAVConvert::WriteAudioFrame(const uint8_t *data, uint32_t length) {
    if (!passThrough_ && !audioDecoder_ && !audioChecked_) MakeAudioDecoder();
    if (passThrough_) {
        writer_->WriteAudio(data, int32_t(length));
        return;
    }
    if (!audioDecoder_) return;
    // Voice-engine frames announce their own length in a 4-byte header.
    int block = audioDecoder_->BlockSize();
    if (length >= 3 && data[0] == 0x00 && data[1] == 0x01) block = 4 + 2 * data[2];
    if (block <= 0) return;
    const uint32_t blocks = length / uint32_t(block);
    auto decode = [&](const uint8_t *input, int inputLength) {
        uint16_t count = uint16_t(sizeof sound_);
        audioDecoder_->Decode(input, inputLength, sound_, &count);
        const size_t bytes = std::min<size_t>(2 * size_t(count), sizeof sound_);
        if (bytes > 0) writer_->WriteAudio(sound_, int32_t(bytes));
    };
    for (uint32_t n = 0; n < blocks; ++n) decode(data + size_t(n) * size_t(block), block);
    if (blocks == 0) decode(data, int32_t(length));
}
