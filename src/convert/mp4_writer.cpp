#include "convert/mp4_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "playback/gps_text.h"

namespace {

constexpr int kVideoTimeBase = 90000;
constexpr int kTextTimeBase = 1000;
constexpr int64_t kSoundBitRate = 128000;
// A text sample lasts until the next one; the last one this long.
constexpr int64_t kLastTextMs = 1000;

// The text sample description of a 3GPP timed text track (TextSampleEntry after its
// data-reference index): no display flags, centred at the bottom, transparent background, an
// empty text box, one style record (font 1, 18 pixels, opaque white) and a font table naming
// font 1 "Sans".
const uint8_t kTextSampleEntry[] = {
    0x00, 0x00, 0x00, 0x00,                          // display flags
    0x01, 0xFF,                                      // horizontal centre, vertical bottom
    0x00, 0x00, 0x00, 0x00,                          // background RGBA
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // text box top, left, bottom, right
    0x00, 0x00, 0x00, 0x00,                          // style: first and last character
    0x00, 0x01, 0x00, 0x12,                          // font id 1, no face style, size 18
    0xFF, 0xFF, 0xFF, 0xFF,                          // text RGBA
    0x00, 0x00, 0x00, 0x11, 'f',  't',  'a',  'b',   // font table box, 17 bytes
    0x00, 0x01, 0x00, 0x01, 0x04, 'S',  'a',  'n',  's',
};

std::string AvText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace

std::unique_ptr<CMp4Writer> CMp4Writer::Open(const char *path, std::string *why) {
    std::unique_ptr<CMp4Writer> writer(new CMp4Writer());
    int rc = avformat_alloc_output_context2(&writer->format_, nullptr, "mp4", path);
    if (rc < 0 || !writer->format_) {
        if (why) *why = "cannot set up the MP4 muxer: " + AvText(rc);
        return nullptr;
    }
    // The same input gives the same bytes with any build of the libraries.
    writer->format_->flags |= AVFMT_FLAG_BITEXACT;
    rc = avio_open(&writer->format_->pb, path, AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (why) *why = "cannot create " + std::string(path) + ": " + AvText(rc);
        return nullptr;
    }
    writer->packet_ = av_packet_alloc();
    if (!writer->packet_) {
        if (why) *why = "out of memory";
        return nullptr;
    }
    return writer;
}

CMp4Writer::~CMp4Writer() {
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
    }
    avcodec_free_context(&soundEncoder_);
    av_frame_free(&soundFrame_);
    av_packet_free(&packet_);
}

int CMp4Writer::Fail(const std::string &what, int error) {
    if (failure_.empty()) failure_ = error < 0 ? what + ": " + AvText(error) : what;
    return 1;
}

int CMp4Writer::SetCopiedVideo(bool hevc, int32_t width, int32_t height, uint32_t rateNum,
                               uint32_t rateDen) {
    if (started_ || video_) return Fail("the video track is declared already", 0);
    video_ = avformat_new_stream(format_, nullptr);
    if (!video_) return Fail("out of memory", 0);
    AVCodecParameters *par = video_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // H.265 as hvc1: the sample entry Apple's and most browsers' players require.
    if (hevc) par->codec_tag = MKTAG('h', 'v', 'c', '1');
    par->width = width;
    par->height = height;
    video_->time_base = AVRational{1, kVideoTimeBase};
    copied_ = true;
    rateNum_ = rateNum ? rateNum : 25;
    rateDen_ = rateNum && rateDen ? rateDen : 1;
    video_->avg_frame_rate = AVRational{int(rateNum_), int(rateDen_)};
    return 0;
}

int CMp4Writer::SetEncodedVideo(int32_t width, int32_t height, uint32_t rateNum, uint32_t rateDen,
                                const std::vector<uint8_t> &extradata) {
    if (SetCopiedVideo(false, width, height, rateNum, rateDen) != 0) return 1;
    copied_ = false;
    AVCodecParameters *par = video_->codecpar;
    if (!extradata.empty()) {
        par->extradata =
            static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) return Fail("out of memory", 0);
        std::memcpy(par->extradata, extradata.data(), extradata.size());
        par->extradata_size = int(extradata.size());
    }
    return 0;
}

int CMp4Writer::SetAudio(int32_t channels, int32_t samplesPerSec) {
    if (started_ || audio_) return Fail("the sound track is declared already", 0);
    if (channels < 1 || channels > 8 || samplesPerSec < 1)
        return Fail("sound of " + std::to_string(channels) + " channels at " +
                        std::to_string(samplesPerSec) + " Hz cannot be encoded",
                    0);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return Fail("no AAC encoder in libavcodec", 0);
    soundEncoder_ = avcodec_alloc_context3(codec);
    soundFrame_ = av_frame_alloc();
    if (!soundEncoder_ || !soundFrame_) return Fail("out of memory", 0);
    soundEncoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    soundEncoder_->sample_rate = samplesPerSec;
    av_channel_layout_default(&soundEncoder_->ch_layout, channels);
    soundEncoder_->bit_rate = kSoundBitRate;
    soundEncoder_->time_base = AVRational{1, samplesPerSec};
    soundEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
    int rc = avcodec_open2(soundEncoder_, codec, nullptr);
    if (rc < 0) return Fail("cannot open the AAC encoder", rc);
    audio_ = avformat_new_stream(format_, nullptr);
    if (!audio_) return Fail("out of memory", 0);
    rc = avcodec_parameters_from_context(audio_->codecpar, soundEncoder_);
    if (rc < 0) return Fail("cannot declare the sound track", rc);
    audio_->time_base = soundEncoder_->time_base;
    channels_ = channels;
    soundFrame_->format = AV_SAMPLE_FMT_FLTP;
    soundFrame_->sample_rate = samplesPerSec;
    soundFrame_->nb_samples = soundEncoder_->frame_size;
    rc = av_channel_layout_copy(&soundFrame_->ch_layout, &soundEncoder_->ch_layout);
    if (rc >= 0) rc = av_frame_get_buffer(soundFrame_, 0);
    if (rc < 0) return Fail("out of memory", rc);
    return 0;
}

int CMp4Writer::SetText() {
    if (started_ || text_) return Fail("the text track is declared already", 0);
    text_ = avformat_new_stream(format_, nullptr);
    if (!text_) return Fail("out of memory", 0);
    AVCodecParameters *par = text_->codecpar;
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_MOV_TEXT;
    par->extradata =
        static_cast<uint8_t *>(av_mallocz(sizeof kTextSampleEntry + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return Fail("out of memory", 0);
    std::memcpy(par->extradata, kTextSampleEntry, sizeof kTextSampleEntry);
    par->extradata_size = int(sizeof kTextSampleEntry);
    text_->time_base = AVRational{1, kTextTimeBase};
    av_dict_set(&text_->metadata, "handler_name", "GPS", 0);
    av_dict_set(&text_->metadata, "title", "GPS", 0);
    return 0;
}

void CMp4Writer::SetMetadata(const char *key, const std::string &value) {
    av_dict_set(&format_->metadata, key, value.c_str(), 0);
}

bool CMp4Writer::StartFile() {
    if (started_) return failure_.empty();
    started_ = true;
    if (!video_) {
        Fail("no video track declared", 0);
        return false;
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (rc < 0) {
        Fail("cannot write the MP4 header", rc);
        return false;
    }
    return true;
}

int CMp4Writer::WritePacket(AVPacket *packet) {
    const int rc = av_interleaved_write_frame(format_, packet);
    if (rc < 0) return Fail("cannot write to the MP4 file", rc);
    return 0;
}

CAviWriter::Mark CMp4Writer::GetMark() const {
    CAviWriter::Mark mark;
    mark.videoFrames = frames_;
    return mark;
}

int CMp4Writer::WriteVideoFrame(const void *data, int32_t length, bool keyFrame, uint64_t timeUs) {
    if (!failure_.empty() || closed_) return 1;
    if (!data || length <= 0) return Fail("an empty video frame", 0);
    if (!StartFile()) return 1;
    const int64_t period = av_rescale(kVideoTimeBase, rateDen_, rateNum_);
    int64_t dts;
    if (copied_) {
        if (!hasOrigin_) originUs_ = timeUs;
        hasOrigin_ = true;
        dts = av_rescale(int64_t(timeUs > originUs_ ? timeUs - originUs_ : 0), kVideoTimeBase,
                         1000000);
        // Times must rise: a frame stamped like the one before goes one tick after it.
        if (dts <= lastDts_) dts = lastDts_ + 1;
    } else {
        dts = av_rescale(frames_, int64_t(kVideoTimeBase) * rateDen_, rateNum_);
    }
    if (av_new_packet(packet_, length) < 0) return Fail("out of memory", 0);
    std::memcpy(packet_->data, data, size_t(length));
    packet_->stream_index = video_->index;
    packet_->pts = packet_->dts =
        av_rescale_q(dts, AVRational{1, kVideoTimeBase}, video_->time_base);
    packet_->duration = av_rescale_q(period, AVRational{1, kVideoTimeBase}, video_->time_base);
    if (keyFrame) packet_->flags |= AV_PKT_FLAG_KEY;
    lastDts_ = dts;
    lastVideoMs_ = av_rescale(dts, 1000, kVideoTimeBase);
    if (WritePacket(packet_) != 0) return 1;
    ++frames_;
    return 0;
}

int CMp4Writer::WriteSoundPackets() {
    for (;;) {
        const int rc = avcodec_receive_packet(soundEncoder_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) return Fail("the AAC encoder failed", rc);
        packet_->stream_index = audio_->index;
        av_packet_rescale_ts(packet_, soundEncoder_->time_base, audio_->time_base);
        if (WritePacket(packet_) != 0) return 1;
    }
}

// Hands every whole encoder frame of the PCM held to the encoder (and, when flushing, the
// rest as a shorter last frame, then the end).
int CMp4Writer::EncodeSound(bool flush) {
    const size_t frame = size_t(soundEncoder_->frame_size);
    const size_t channels = size_t(channels_);
    size_t used = 0;
    while (pcm_.size() - used >= frame * channels || (flush && pcm_.size() > used)) {
        const size_t samples = std::min(frame, (pcm_.size() - used) / channels);
        if (samples == 0) break;
        int rc = av_frame_make_writable(soundFrame_);
        if (rc < 0) return Fail("out of memory", rc);
        soundFrame_->nb_samples = int(samples);
        for (size_t c = 0; c < channels; ++c) {
            auto *plane = reinterpret_cast<float *>(soundFrame_->extended_data[c]);
            for (size_t s = 0; s < samples; ++s)
                plane[s] = float(pcm_[used + s * channels + c]) / 32768.0f;
        }
        used += samples * channels;
        soundFrame_->pts = soundPts_;
        soundPts_ += int64_t(samples);
        rc = avcodec_send_frame(soundEncoder_, soundFrame_);
        if (rc < 0) return Fail("the AAC encoder failed", rc);
        if (WriteSoundPackets() != 0) return 1;
    }
    pcm_.erase(pcm_.begin(), pcm_.begin() + std::ptrdiff_t(used));
    if (flush) {
        const int rc = avcodec_send_frame(soundEncoder_, nullptr);
        if (rc < 0) return Fail("the AAC encoder failed", rc);
        return WriteSoundPackets();
    }
    return 0;
}

int CMp4Writer::WriteAudio(const void *data, int32_t length) {
    if (!failure_.empty() || closed_) return 1;
    if (!audio_) return Fail("sound without a sound track", 0);
    if (!data || length < 0) return Fail("a sound chunk of no data", 0);
    if (!StartFile()) return 1;
    const auto *samples = static_cast<const int16_t *>(data);
    pcm_.insert(pcm_.end(), samples, samples + length / 2);
    return EncodeSound(false);
}

int CMp4Writer::FlushText(int64_t endMs) {
    if (pendingTextMs_ < 0) return 0;
    const size_t size = std::min<size_t>(pendingText_.size(), 0xFFFF);
    if (av_new_packet(packet_, int(size + 2)) < 0) return Fail("out of memory", 0);
    packet_->data[0] = uint8_t(size >> 8);
    packet_->data[1] = uint8_t(size);
    std::memcpy(packet_->data + 2, pendingText_.data(), size);
    packet_->stream_index = text_->index;
    packet_->pts = packet_->dts =
        av_rescale_q(pendingTextMs_, AVRational{1, 1000}, text_->time_base);
    packet_->duration = av_rescale_q(std::max<int64_t>(1, endMs - pendingTextMs_),
                                     AVRational{1, 1000}, text_->time_base);
    packet_->flags |= AV_PKT_FLAG_KEY;
    pendingTextMs_ = -1;
    return WritePacket(packet_);
}

int CMp4Writer::WriteText(const void *data, int32_t length) {
    if (!failure_.empty() || closed_) return 1;
    if (!text_ || !data || length < int32_t(kInfoTextSentenceSize)) return 0;
    const char *sentence = static_cast<const char *>(data);
    std::string text(sentence, strnlen(sentence, kInfoTextSentenceSize));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return 0;
    if (!StartFile()) return 1;
    const int64_t at = lastVideoMs_;
    // Two records at the time of one picture: the later one stands.
    if (pendingTextMs_ >= 0 && at > pendingTextMs_ && FlushText(at) != 0) return 1;
    pendingText_ = text;
    pendingTextMs_ = at;
    return 0;
}

int CMp4Writer::Close() {
    if (closed_) return failure_.empty() ? 0 : 1;
    closed_ = true;
    // After a failed write the file is still completed with what it holds, as long as its
    // header was written.
    const bool headerWritten = StartFile() || (started_ && frames_ > 0);
    if (audio_ && failure_.empty()) EncodeSound(true);
    if (text_ && failure_.empty()) FlushText(std::max(lastVideoMs_, pendingTextMs_) + kLastTextMs);
    if (headerWritten) {
        const int rc = av_write_trailer(format_);
        if (rc < 0) Fail("cannot complete the MP4 file", rc);
    }
    const int rc = avio_closep(&format_->pb);
    if (rc < 0) Fail("cannot close the MP4 file", rc);
    return failure_.empty() ? 0 : 1;
}
