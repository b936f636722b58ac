#include "hevc_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

bool IsDirectFormat(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Full range (JPEG levels): the frame's pixel format or its range says so.
bool IsFullRange(const AVFrame *frame) {
    return frame->format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
}

// One NAL unit of an Annex-B byte stream (without its start code).
struct NalUnit {
    const uint8_t *data;
    size_t size;
};

std::vector<NalUnit> SplitNalUnits(const uint8_t *data, size_t size) {
    std::vector<NalUnit> units;
    size_t start = SIZE_MAX;
    size_t i = 0;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start &&
                       data[end - 1] == 0)  // trailing zeros belong to the next start code
                    --end;
                if (end > start) units.push_back({data + start, end - start});
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start == SIZE_MAX) start = 0;  // no start code at all: the whole input as one unit
    if (size > start) units.push_back({data + start, size - start});
    return units;
}

}  // namespace

CHevcDecoder::CHevcDecoder(const IHW265D_INIT_PARAM &param) : param_(param) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    received_ = av_frame_alloc();
    picture_ = av_frame_alloc();
    converted_ = av_frame_alloc();
    if (!context_ || !packet_ || !received_ || !picture_ || !converted_) {
        openResult_ = IHW265D_ERR_MEMORY;
        return;
    }
    // Decoding stays on the caller's thread whatever the thread type: frame threads would
    // hold pictures back, and slice threads cost more than they give on recorder streams,
    // which mostly carry one slice per picture.
    context_->thread_count = 1;
    // A stream whose parameter sets claim a larger picture than the decoder's maximum is
    // refused before libavcodec allocates its reference pictures: a damaged one could claim
    // 8K pictures and have gigabytes allocated for pictures that would be dropped anyway.
    if (param_.iMaxWidth > 0 && param_.iMaxHeight > 0)
        context_->max_pixels = int64_t(param_.iMaxWidth) * param_.iMaxHeight;
    if (avcodec_open2(context_, codec, nullptr) >= 0) openResult_ = IHW265D_OK;
}

CHevcDecoder::~CHevcDecoder() {
    sws_freeContext(scaler_);
    av_frame_free(&converted_);
    av_frame_free(&picture_);
    av_frame_free(&received_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

void CHevcDecoder::Log(const char *text) const {
    if (param_.LogFxn != nullptr) param_.LogFxn(param_.uiChannelID, 1, text);
}

void CHevcDecoder::ReceivePictures() {
    while (avcodec_receive_frame(context_, received_) == 0) {
        if (received_->width > param_.iMaxWidth || received_->height > param_.iMaxHeight) {
            Log("picture larger than the decoder's maximum size dropped");
            av_frame_unref(received_);
            continue;
        }
        av_frame_unref(picture_);
        av_frame_move_ref(picture_, received_);
        hasPicture_ = true;
    }
}

int CHevcDecoder::Send(const uint8_t *data, size_t size, uint64_t timeStamp) {
    if (size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EINVAL);
    // libavcodec reads a little past the data, so it gets a padded copy.
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return AVERROR(ENOMEM);
    std::memcpy(packet_->data, data, size);
    packet_->pts = static_cast<int64_t>(timeStamp);
    int result = avcodec_send_packet(context_, packet_);
    if (result == AVERROR(EAGAIN)) {
        ReceivePictures();
        result = avcodec_send_packet(context_, packet_);
    }
    av_packet_unref(packet_);
    ReceivePictures();
    return result;
}

int CHevcDecoder::Flush() {
    const int result = avcodec_send_packet(context_, nullptr);
    ReceivePictures();
    // A drained codec takes no more input until it is reset; the next frame starts a new
    // stream.
    avcodec_flush_buffers(context_);
    return result == AVERROR_EOF ? 0 : result;
}

bool CHevcDecoder::PrepareConverted() {
    const int width = picture_->width, height = picture_->height;
    if (converted_->width == width && converted_->height == height) return true;
    av_frame_unref(converted_);
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = width;
    converted_->height = height;
    if (av_frame_get_buffer(converted_, 0) < 0) {
        // Forget the size too, so the next picture allocates again instead of being
        // written into planes that do not exist.
        av_frame_unref(converted_);
        return false;
    }
    return true;
}

bool CHevcDecoder::ConvertPicture() {
    if (!PrepareConverted()) return false;
    const int width = picture_->width, height = picture_->height;
    scaler_ = sws_getCachedContext(scaler_, width, height,
                                   static_cast<AVPixelFormat>(picture_->format), width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    // The cached scaler keeps the range it was told last, so it is told for every picture:
    // full-range pictures of other formats come out in limited range too.
    const int format = picture_->format;
    const bool full =
        IsFullRange(picture_) || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    int *inverse = nullptr, *table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler_, &inverse, &srcRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) >= 0 &&
        srcRange != int(full))
        sws_setColorspaceDetails(scaler_, inverse, full ? 1 : 0, table, 0, brightness, contrast,
                                 saturation);
    sws_scale(scaler_, picture_->data, picture_->linesize, 0, height, converted_->data,
              converted_->linesize);
    return true;
}

bool CHevcDecoder::ToLimitedRange() {
    // The library takes every picture as limited range, as nearly all cameras record; a
    // full-range picture is mapped into it (luma 16-235, chroma 16-240) so that it keeps its
    // contrast instead of being stretched a second time.
    static const std::array<std::array<uint8_t, 256>, 2> kTables = [] {
        std::array<std::array<uint8_t, 256>, 2> tables{};
        for (int v = 0; v < 256; ++v) {
            tables[0][size_t(v)] = uint8_t(16 + (v * 219 + 127) / 255);
            tables[1][size_t(v)] = uint8_t(128 + std::lround((v - 128) * 224.0 / 255.0));
        }
        return tables;
    }();
    if (!PrepareConverted()) return false;
    for (int plane = 0; plane < 3; ++plane) {
        const auto &table = kTables[plane == 0 ? 0 : 1];
        const int width = plane == 0 ? picture_->width : (picture_->width + 1) / 2;
        const int height = plane == 0 ? picture_->height : (picture_->height + 1) / 2;
        for (int row = 0; row < height; ++row) {
            const uint8_t *from =
                picture_->data[plane] + ptrdiff_t(row) * picture_->linesize[plane];
            uint8_t *to = converted_->data[plane] + ptrdiff_t(row) * converted_->linesize[plane];
            for (int x = 0; x < width; ++x) to[x] = table[from[x]];
        }
    }
    return true;
}

void CHevcDecoder::FillOutput(IHW265D_OUTARGS &out) {
    out.uiChannelID = param_.uiChannelID;
    out.eDecodeStatus = IH265D_NEED_MORE_BITS;
    if (!hasPicture_) return;
    hasPicture_ = false;
    const AVFrame *shown = picture_;
    if (!IsDirectFormat(picture_->format)) {
        if (!ConvertPicture()) return;
        shown = converted_;
    } else if (IsFullRange(picture_)) {
        if (!ToLimitedRange()) return;
        shown = converted_;
    }
    out.eDecodeStatus = IH265D_GETDISPLAY;
    out.eFrameType = picture_->key_frame ? IH265D_KEY_FRAME : IH265D_OTHER_FRAME;
    out.uiTimeStamp = picture_->pts == AV_NOPTS_VALUE ? 0 : static_cast<uint64_t>(picture_->pts);
    out.uiDecWidth = static_cast<uint32_t>(shown->width);
    out.uiDecHeight = static_cast<uint32_t>(shown->height);
    out.uiYStride = static_cast<uint32_t>(shown->linesize[0]);
    out.uiUVStride = static_cast<uint32_t>(shown->linesize[1]);
    for (int plane = 0; plane < 3; ++plane) out.pucOutYUV[plane] = shown->data[plane];
}

int32_t CHevcDecoder::DecodeFrame(const IHW265D_INARGS &in, IHW265D_OUTARGS &out) {
    hasPicture_ = false;
    int result = 0;
    if (in.eDecodeMode == IH265D_DECODE_END)
        result = Flush();
    else
        result = Send(in.pStream, in.uiStreamLen, in.uiTimeStamp);
    out.uiBytsConsumed = result < 0 ? 0 : in.uiStreamLen;
    FillOutput(out);
    if (result < 0 && out.eDecodeStatus != IH265D_GETDISPLAY) return IHW265D_ERR_STREAM;
    return IHW265D_OK;
}

int32_t CHevcDecoder::DecodeByUnits(const IHW265D_INARGS &in, IHW265D_OUTARGS &out) {
    hasPicture_ = false;
    bool accepted = false;
    auto sendGroup = [&]() {
        if (!unitBuffer_.empty() &&
            Send(unitBuffer_.data(), unitBuffer_.size(), in.uiTimeStamp) >= 0)
            accepted = true;
        unitBuffer_.clear();
    };
    // Parameter sets and other non-picture units go alone, so that a broken one costs only
    // itself; the slices of one picture go together.
    for (const NalUnit &unit : SplitNalUnits(in.pStream, in.uiStreamLen)) {
        const int type = (unit.data[0] >> 1) & 0x3F;
        const bool slice = type < 32;
        const bool firstSlice = slice && unit.size > 2 && (unit.data[2] & 0x80) != 0;
        if (!slice || firstSlice) sendGroup();
        unitBuffer_.insert(unitBuffer_.end(), kStartCode, kStartCode + sizeof(kStartCode));
        unitBuffer_.insert(unitBuffer_.end(), unit.data, unit.data + unit.size);
        if (!slice) sendGroup();
    }
    sendGroup();
    out.uiBytsConsumed = in.uiStreamLen;
    FillOutput(out);
    return accepted || out.eDecodeStatus == IH265D_GETDISPLAY ? IHW265D_OK : IHW265D_ERR_STREAM;
}
