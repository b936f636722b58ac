#include "camera_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace {

std::string AvError(int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof(text));
    return text;
}

}  // namespace

CCameraInput::CCameraInput() = default;

CCameraInput::~CCameraInput() {
    av_bsf_free(&bsf_);
    avcodec_free_context(&audio_);
    swr_free(&swr_);
    avformat_close_input(&format_);
}

int64_t CCameraInput::ToUs(int64_t ts, int stream) const {
    return av_rescale_q(ts, format_->streams[stream]->time_base, AVRational{1, 1000000});
}

bool CCameraInput::Open(const std::string &path, int sampleRate, int fps) {
    int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (rc < 0) return error_ = path + ": " + AvError(rc), false;
    if ((rc = avformat_find_stream_info(format_, nullptr)) < 0)
        return error_ = path + ": " + AvError(rc), false;
    videoStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoStream_ < 0) return error_ = path + ": no video", false;
    AVStream *vs = format_->streams[videoStream_];
    const AVCodecID id = vs->codecpar->codec_id;
    if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC)
        return error_ = path + ": video is neither H.264 nor H.265", false;
    hevc_ = id == AV_CODEC_ID_HEVC;
    const AVRational rate = vs->avg_frame_rate.num ? vs->avg_frame_rate : vs->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        frameRate_ = std::clamp(int(std::lround(av_q2d(rate))), 1, 255);
    if (fps > 0) frameRate_ = std::clamp(fps, 1, 255);
    // A raw elementary stream has no timestamps of its own (the demuxer makes them up at its
    // guessed rate): with a rate given, its frames follow one another at that rate.
    const std::string demuxer = format_->iformat ? format_->iformat->name : "";
    untimed_ = fps > 0 && (demuxer == "h264" || demuxer == "hevc");

    const AVBitStreamFilter *filter =
        av_bsf_get_by_name(hevc_ ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    if (!filter || av_bsf_alloc(filter, &bsf_) < 0 ||
        avcodec_parameters_copy(bsf_->par_in, vs->codecpar) < 0)
        return error_ = "cannot set up the Annex B filter", false;
    bsf_->time_base_in = vs->time_base;
    if ((rc = av_bsf_init(bsf_)) < 0) return error_ = path + ": " + AvError(rc), false;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != videoStream_) format_->streams[i]->discard = AVDISCARD_ALL;
    if (sampleRate > 0 && !OpenAudio(sampleRate)) return false;
    return true;
}

bool CCameraInput::OpenAudio(int sampleRate) {
    audioStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioStream_ < 0) return true;  // a camera without sound
    AVStream *as = format_->streams[audioStream_];
    const AVCodec *codec = avcodec_find_decoder(as->codecpar->codec_id);
    audio_ = avcodec_alloc_context3(codec);
    if (!codec || !audio_ || avcodec_parameters_to_context(audio_, as->codecpar) < 0 ||
        avcodec_open2(audio_, codec, nullptr) < 0)
        return error_ = "cannot decode the input's sound", false;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (audio_->ch_layout.nb_channels == 0) av_channel_layout_default(&audio_->ch_layout, 1);
    if (swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, sampleRate, &audio_->ch_layout,
                            audio_->sample_fmt, audio_->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_) < 0)
        return error_ = "cannot resample the input's sound", false;
    sampleRate_ = sampleRate;
    as->discard = AVDISCARD_DEFAULT;
    return true;
}

void CCameraInput::Filter(AVPacket *packet) {
    if (av_bsf_send_packet(bsf_, packet) < 0) return;
    AVPacket *out = av_packet_alloc();
    while (av_bsf_receive_packet(bsf_, out) == 0) {
        // The presentation time; a raw stream has none, nor a decode time: one frame period
        // after the frame before.
        const int64_t ts = untimed_                     ? AV_NOPTS_VALUE
                           : out->pts != AV_NOPTS_VALUE ? out->pts
                                                        : out->dts;
        Reorder({(out->flags & AV_PKT_FLAG_KEY) != 0, 0,
                 std::vector<uint8_t>(out->data, out->data + out->size)},
                ts == AV_NOPTS_VALUE ? -1 : ToUs(ts, videoStream_));
        av_packet_unref(out);
    }
    av_packet_free(&out);
    if (packet == nullptr)
        while (!held_.empty()) EmitOldest();
}

void CCameraInput::Reorder(VideoFrame frame, int64_t presentationUs) {
    // More than any encoder reorders (H.264 and H.265 allow 16 pictures).
    static constexpr size_t kReorderWindow = 17;
    if (presentationUs < 0) {
        presentationUs = nextUs_ == INT64_MIN ? 0 : nextUs_;
    }
    nextUs_ = std::max(nextUs_, presentationUs + 1000000 / frameRate_);
    // The input's time line starts at its first frame (sound is timed against it).
    if (originUs_ == INT64_MIN) originUs_ = presentationUs;
    held_.push_back(std::move(frame));
    heldTimes_.insert(presentationUs);
    while (held_.size() > kReorderWindow) EmitOldest();
}

void CCameraInput::EmitOldest() {
    VideoFrame frame = std::move(held_.front());
    held_.pop_front();
    int64_t us = *heldTimes_.begin() - originUs_;
    heldTimes_.erase(heldTimes_.begin());
    if (us < 0) us = 0;
    if (lastVideoUs_ != INT64_MIN && us < lastVideoUs_) us = lastVideoUs_;  // never backwards
    lastVideoUs_ = us;
    frame.timeUs = us;
    video_.push_back(std::move(frame));
}

void CCameraInput::Resample(AVFrame *frame) {
    const int capacity = swr_get_out_samples(swr_, frame ? frame->nb_samples : 0);
    if (capacity <= 0) return;
    std::vector<int16_t> out(static_cast<size_t>(capacity));
    uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    const int n = swr_convert(swr_, planes, capacity,
                              frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                              frame ? frame->nb_samples : 0);
    if (n <= 0) return;
    if (audioStartUs_ == INT64_MIN && frame) {
        const int64_t ts = frame->best_effort_timestamp;
        const int64_t origin = originUs_ == INT64_MIN ? 0 : originUs_;
        audioStartUs_ = ts == AV_NOPTS_VALUE ? 0 : ToUs(ts, audioStream_) - origin;
    }
    pcm_.insert(pcm_.end(), out.begin(), out.begin() + n);
}

void CCameraInput::DecodeAudio(AVPacket *packet) {
    if (avcodec_send_packet(audio_, packet) < 0) return;
    AVFrame *frame = av_frame_alloc();
    while (avcodec_receive_frame(audio_, frame) == 0) {
        Resample(frame);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
}

bool CCameraInput::Pump() {
    if (ended_) return false;
    AVPacket *packet = av_packet_alloc();
    const int rc = av_read_frame(format_, packet);
    if (rc < 0) {
        ended_ = true;
        Filter(nullptr);
        if (audio_) {
            DecodeAudio(nullptr);
            Resample(nullptr);
        }
        if (rc != AVERROR_EOF) error_ = AvError(rc);
    } else if (packet->stream_index == videoStream_) {
        Filter(packet);
    } else if (audio_ && packet->stream_index == audioStream_) {
        DecodeAudio(packet);
    }
    av_packet_free(&packet);
    return true;
}

bool CCameraInput::PopVideo(VideoFrame &frame) {
    if (video_.empty()) return false;
    frame = std::move(video_.front());
    video_.pop_front();
    return true;
}

void CCameraInput::TakeAudio(std::vector<int16_t> &samples, int64_t &timeUs) {
    const int64_t start = audioStartUs_ == INT64_MIN ? 0 : audioStartUs_;
    timeUs = sampleRate_ ? start + audioTaken_ * 1000000 / sampleRate_ : start;
    samples.insert(samples.end(), pcm_.begin(), pcm_.end());
    audioTaken_ += int64_t(pcm_.size());
    pcm_.clear();
}
