#include "convert/h264_encode.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

CH264Encode::~CH264Encode() { Destroy(); }

int CH264Encode::Fail(const std::string &what, int error) {
    failure_ = what;
    if (error < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        failure_ += std::string(": ") + text;
    }
    Destroy();
    return 1;
}

int CH264Encode::Create(int32_t width, int32_t height, uint32_t rateNum, uint32_t rateDen,
                        int32_t maxKeyInterval, const Settings &settings) {
    Destroy();
    failure_.clear();
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return Fail("libavcodec has no libx264 encoder", 0);
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) return Fail("out of memory", 0);
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{int(rateDen ? rateDen : 1), int(rateNum ? rateNum : 25)};
    context_->framerate = AVRational{int(rateNum ? rateNum : 25), int(rateDen ? rateDen : 1)};
    context_->gop_size = maxKeyInterval > 0 ? maxKeyInterval : 1;
    context_->max_b_frames = 0;
    context_->thread_count = settings.threads > 0 ? settings.threads : 1;
    context_->thread_type = FF_THREAD_SLICE;
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set_int(&options, "crf", settings.quality, 0);
    av_dict_set(&options, "x264-params", "sliced-threads=1:bframes=0:scenecut=0", 0);
    const int rc = avcodec_open2(context_, codec, &options);
    const bool unknown = av_dict_count(options) > 0;
    av_dict_free(&options);
    if (rc < 0)
        return Fail("cannot open libx264 (preset \"" + settings.preset + "\", quality " +
                        std::to_string(settings.quality) + ")",
                    rc);
    if (unknown) return Fail("libx264 did not take its settings", 0);
    extradata_.assign(context_->extradata, context_->extradata + context_->extradata_size);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    width_ = width;
    height_ = height;
    pts_ = 0;
    return 0;
}

int CH264Encode::Encode(const uint8_t *picture, int32_t stride, uint8_t *output, size_t capacity,
                        int32_t *keyFrame, int32_t *length) {
    if (!context_) return 1;
    // The composed picture is read in place: Y, then U and V at a quarter each.
    const size_t luma = size_t(stride) * size_t(height_);
    frame_->data[0] = const_cast<uint8_t *>(picture);
    frame_->data[1] = const_cast<uint8_t *>(picture + luma);
    frame_->data[2] = const_cast<uint8_t *>(picture + luma + luma / 4);
    frame_->linesize[0] = stride;
    frame_->linesize[1] = frame_->linesize[2] = stride / 2;
    frame_->pts = pts_++;
    int rc = avcodec_send_frame(context_, frame_);
    if (rc < 0) return Fail("libx264 refused a picture", rc);
    rc = avcodec_receive_packet(context_, packet_);
    if (rc < 0) return Fail("libx264 gave no frame for a picture", rc);
    const bool fits = size_t(packet_->size) <= capacity;
    if (fits) {
        std::memcpy(output, packet_->data, size_t(packet_->size));
        *length = packet_->size;
        *keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    }
    av_packet_unref(packet_);
    return fits ? 0 : Fail("an encoded frame larger than its buffer", 0);
}

void CH264Encode::Destroy() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}
