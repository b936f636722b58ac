#include "decode/vdec_h264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Alignment of each plane's start in a compact block (libavcodec's largest SIMD alignment).
constexpr size_t kPlaneAlign = 64;
// Bytes after the last plane of a compact block: the codec's optimised routines may read a
// little past a plane.
constexpr size_t kCompactTail = 4096;

// libavcodec writes its complaints about damaged frames to standard error; like the library's
// own debug lines, they reach it only when TRIMEL_DEBUG is set. (The level is the process's;
// the mp4 plugin applies the same rule.)
void QuietFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(std::getenv("TRIMEL_DEBUG") ? AV_LOG_WARNING : AV_LOG_QUIET);
    });
}

}  // namespace

CVDECH264::CVDECH264() = default;

CVDECH264::~CVDECH264() { Close(); }

int CVDECH264::Open(int /*unused*/) {
    if (ready_) return ready_;
    QuietFfmpegLog();
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    converted_ = av_frame_alloc();
    if (frame_ != nullptr && packet_ != nullptr && converted_ != nullptr) {
        // One thread: frame threads would hold pictures back, and the bench compares with a
        // single-threaded ffmpeg.
        single_.context = OpenCodec(1, true);
        if (single_.context != nullptr) {
            codecOpen_ = 1;
            ready_ = 1;
        }
    }
    if (!ready_) Close();
    return ready_;
}

AVCodecContext *CVDECH264::OpenCodec(int threads, bool compactPictures) {
    const AVCodec *codec = avcodec_find_decoder(h265_ ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) return nullptr;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (context == nullptr) return nullptr;
    context->thread_count = threads;
    if (threads > 1) context->thread_type = FF_THREAD_FRAME;
    if (compactPictures && !h265_) {
        context->opaque = this;
        context->get_buffer2 = &CVDECH264::GetBuffer;
    }
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

int CVDECH264::Close() {
    codec_ = &single_;
    for (Codec *codec : {&single_, &run_}) {
        avcodec_free_context(&codec->context);  // closes an open codec too
        codec->draining = 0;
        codec->pendingTimes.clear();
    }
    runOpenFailed_ = 0;
    parameterSets_.clear();
    codecOpen_ = 0;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    av_frame_free(&converted_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    // Blocks still held (pictures kept after the decoder) stay until their last hold ends.
    av_buffer_pool_uninit(&compactPool_);
    compactBytes_ = 0;
    ready_ = 0;
    return 1;
}

int CVDECH264::GetBuffer(AVCodecContext *context, AVFrame *frame, int flags) {
    auto *self = static_cast<CVDECH264 *>(context->opaque);
    if (self != nullptr && self->GetCompactBuffer(context, frame)) return 0;
    return avcodec_default_get_buffer2(context, frame, flags);
}

int CVDECH264::GetCompactBuffer(AVCodecContext *context, AVFrame *frame) {
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return 0;
    const int width = frame->width;
    const int height = frame->height;
    int alignedWidth = width;
    int alignedHeight = height;
    int linesizeAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &alignedWidth, &alignedHeight, linesizeAlign);
    // The codec writes whole macroblocks: without cropping they end exactly at the picture's
    // edges, so rows may follow each other with no padding.
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0 || alignedWidth != width)
        return 0;
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = luma / 4;
    for (int plane = 0; plane < 3; ++plane) {
        const int linesize = plane == 0 ? width : width / 2;
        if (linesizeAlign[plane] <= 0 || linesize % linesizeAlign[plane] != 0) return 0;
    }
    if (luma % kPlaneAlign != 0 || chroma % kPlaneAlign != 0) return 0;
    const size_t bytes = luma + 2 * chroma + kCompactTail;
    if (compactPool_ == nullptr || compactBytes_ != bytes) {
        av_buffer_pool_uninit(&compactPool_);
        compactBytes_ = 0;
        compactPool_ = av_buffer_pool_init(bytes, av_buffer_alloc);
        if (compactPool_ == nullptr) return 0;
        compactBytes_ = bytes;
    }
    AVBufferRef *block = av_buffer_pool_get(compactPool_);
    if (block == nullptr) return 0;
    frame->buf[0] = block;
    frame->data[0] = block->data;
    frame->data[1] = block->data + luma;
    frame->data[2] = block->data + luma + chroma;
    frame->linesize[0] = width;
    frame->linesize[1] = frame->linesize[2] = width / 2;
    frame->extended_data = frame->data;
    return 1;
}

void CVDECH264::FlushCodec(Codec &codec) {
    if (codec.context != nullptr) avcodec_flush_buffers(codec.context);
    codec.draining = 0;
    codec.pendingTimes.clear();
}

void CVDECH264::Flush() {
    FlushCodec(*codec_);
    CVDEC::Flush();
}

void CVDECH264::BeginRun() {
    if (!ready_ || codec_ == &run_ || runOpenFailed_) return;
    if (run_.context == nullptr) {
        run_.context = OpenCodec(kRunThreads, false);
        if (run_.context == nullptr) {
            runOpenFailed_ = 1;  // runs decode on the one-thread codec
            return;
        }
    }
    FlushCodec(run_);
    codec_ = &run_;
}

void CVDECH264::EndRun() {
    if (codec_ != &run_) return;
    FlushCodec(run_);
    codec_ = &single_;
    Flush();
}

namespace {

// The NAL unit type of the unit starting at data (after its start code) in an Annex-B stream.
int NalType(const uint8_t *data, bool h265) {
    return h265 ? (data[0] >> 1) & 0x3f : data[0] & 0x1f;
}

// Picture data: from the first unit of these types on, no parameter set follows in a frame.
bool IsPictureUnit(int type, bool h265) { return h265 ? type < 32 : type >= 1 && type <= 5; }

bool IsParameterSet(int type, bool h265) {
    return h265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// The offset just after the next start code (00 00 01) at or after from; length if none.
int NextUnit(const uint8_t *data, int length, int from) {
    for (int i = from; i + 3 <= length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    return length;
}

}  // namespace

bool CVDECH264::HasParameterSets(const uint8_t *data, int length) const {
    const bool h265 = h265_ != 0;
    for (int at = NextUnit(data, length, 0); at < length; at = NextUnit(data, length, at)) {
        const int type = NalType(data + at, h265);
        if (IsParameterSet(type, h265)) return true;
        if (IsPictureUnit(type, h265)) return false;
    }
    return false;
}

void CVDECH264::RememberParameterSets(const uint8_t *data, int length) {
    // The parameter-set units before the frame's first picture unit, each behind a start code:
    // what a newly opened codec needs in front of a key frame that comes without them.
    const bool h265 = h265_ != 0;
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    std::vector<uint8_t> sets;
    for (int at = NextUnit(data, length, 0); at < length;) {
        const int type = NalType(data + at, h265);
        const int next = NextUnit(data, length, at);
        if (IsPictureUnit(type, h265)) break;
        if (IsParameterSet(type, h265)) {
            // The unit ends where the next start code begins (also one at the very end).
            const bool startCode =
                next - 3 > at && data[next - 3] == 0 && data[next - 2] == 0 && data[next - 1] == 1;
            int end = startCode ? next - 3 : length;
            while (end > at && data[end - 1] == 0) --end;  // the next start code's zero byte
            sets.insert(sets.end(), std::begin(kStartCode), std::end(kStartCode));
            sets.insert(sets.end(), data + at, data + end);
        }
        at = next;
    }
    if (!sets.empty()) parameterSets_.swap(sets);
}

int CVDECH264::Drain(int drawFlag, int maxPictures) {
    if (!ready_ || codec_->context == nullptr) return 0;
    if (!codec_->draining) {
        // An empty packet tells the codec that no frame follows: it hands out what it holds.
        if (avcodec_send_packet(codec_->context, nullptr) < 0) {
            Flush();
            return 0;
        }
        codec_->draining = 1;
    }
    int pictures = 0;
    while (pictures < maxPictures) {
        if (avcodec_receive_frame(codec_->context, frame_) != 0) {
            // Drained: the codec takes input again only after a reset.
            av_frame_unref(frame_);
            Flush();
            return pictures;
        }
        pictures += DeliverPicture(frame_->key_frame != 0, drawFlag) ? 1 : 0;
    }
    av_frame_unref(frame_);
    return pictures;
}

void CVDECH264::RememberTime(uint64_t timestamp) {
    // More than a decoder ever holds back: older entries belong to frames that gave no
    // picture (broken data) and would shift every later picture's time.
    static constexpr size_t kMaxPending = 32;
    std::vector<uint64_t> &pending = codec_->pendingTimes;
    pending.insert(std::upper_bound(pending.begin(), pending.end(), timestamp), timestamp);
    if (pending.size() > kMaxPending) pending.erase(pending.begin());
}

uint64_t CVDECH264::TakeTime() {
    std::vector<uint64_t> &pending = codec_->pendingTimes;
    if (pending.empty())
        return frame_->pts == AV_NOPTS_VALUE ? 0 : static_cast<uint64_t>(frame_->pts);
    const uint64_t smallest = pending.front();
    pending.erase(pending.begin());
    return smallest;
}

namespace {

// What keeps a decoded frame's planes alive when they all lie in its one buffer (the base
// keeps such a picture instead of copying it, when it is compact); null otherwise. Only for
// libavcodec's own output: it never writes into a picture it has handed out.
std::shared_ptr<void> KeeperOf(const AVFrame *frame) {
    const AVBufferRef *buffer = frame->buf[0];
    if (buffer == nullptr || frame->buf[1] != nullptr) return nullptr;
    AVBufferRef *ref = av_buffer_ref(buffer);
    if (ref == nullptr) return nullptr;
    try {
        return std::shared_ptr<void>(ref, [](void *p) {
            auto *r = static_cast<AVBufferRef *>(p);
            av_buffer_unref(&r);
        });
    } catch (const std::bad_alloc &) {
        return nullptr;  // the deleter has let the reference go
    }
}

}  // namespace

bool CVDECH264::IsFullRange(const AVFrame *frame) {
    return frame->format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
}

bool CVDECH264::PrepareConverted() {
    if (converted_->width == frame_->width && converted_->height == frame_->height) return true;
    av_frame_unref(converted_);
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = frame_->width;
    converted_->height = frame_->height;
    if (av_frame_get_buffer(converted_, 0) < 0) {
        // Forget the size too, so the next picture allocates again instead of being
        // written into planes that do not exist.
        av_frame_unref(converted_);
        return false;
    }
    return true;
}

bool CVDECH264::ToLimitedRange() {
    // Everything after the decoder (window, captures, conversion) takes pictures as limited
    // range, as nearly all cameras record; a full-range picture is mapped into it so that it
    // keeps its contrast instead of being stretched a second time.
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
        const int width = plane == 0 ? frame_->width : (frame_->width + 1) / 2;
        const int height = plane == 0 ? frame_->height : (frame_->height + 1) / 2;
        for (int row = 0; row < height; ++row) {
            const uint8_t *from = frame_->data[plane] + ptrdiff_t(row) * frame_->linesize[plane];
            uint8_t *to = converted_->data[plane] + ptrdiff_t(row) * converted_->linesize[plane];
            for (int x = 0; x < width; ++x) to[x] = table[from[x]];
        }
    }
    return true;
}

bool CVDECH264::DeliverPicture(bool key, int drawFlag) {
    const uint64_t when = TakeTime();
    const AVFrame *shown = frame_;
    const bool planar420 =
        frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P;
    if (planar420 && IsFullRange(frame_)) {
        if (!ToLimitedRange()) return false;
        shown = converted_;
    } else if (!planar420) {
        // 4:2:2, 4:4:4, high bit depth or grey streams are shown as 8-bit 4:2:0.
        if (!PrepareConverted()) return false;
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                       static_cast<AVPixelFormat>(frame_->format), frame_->width,
                                       frame_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
        if (scaler_ == nullptr) return false;
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, converted_->data,
                  converted_->linesize);
        shown = converted_;
    }
    OnPicture(key, shown->width, shown->height, shown->data[0], shown->linesize[0], shown->data[1],
              shown->data[2], shown->linesize[1], when, 0, drawFlag,
              shown == frame_ ? KeeperOf(frame_) : nullptr);
    return true;
}

int CVDECH264::Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow,
                      uint32_t timeHigh, int drawFlag) {
    if (!Open(0)) return 0;
    if (codec_->draining) Flush();  // a new stream: what the last drain left is dropped
    if (!PassKeyFrameWait(frameType)) return 0;
    // An empty packet would put the codec into draining for good.
    if (data == nullptr || length <= 0) return 0;
    const bool key = frameType == 0;
    if (key) RememberParameterSets(data, length);
    // The run codec gets the latest parameter sets seen in front of a key frame without them:
    // the one-thread codec keeps what it saw before a seek, the run codec saw only its runs.
    const bool addSets =
        key && codec_ == &run_ && !parameterSets_.empty() && !HasParameterSets(data, length);
    const size_t setBytes = addSets ? parameterSets_.size() : 0;
    // libavcodec reads a little past the data, so it gets a padded copy.
    if (size_t(length) > size_t(INT32_MAX) - setBytes ||
        av_new_packet(packet_, int(setBytes + size_t(length))) < 0)
        return 0;
    if (addSets) std::memcpy(packet_->data, parameterSets_.data(), setBytes);
    std::memcpy(packet_->data + setBytes, data, static_cast<size_t>(length));
    const uint64_t timestamp = static_cast<uint64_t>(timeHigh) << 32 | timeLow;
    packet_->pts = static_cast<int64_t>(timestamp & INT64_MAX);
    AVCodecContext *context = codec_->context;
    int sent = avcodec_send_packet(context, packet_);
    if (sent >= 0 || sent == AVERROR(EAGAIN)) RememberTime(timestamp);
    int pictures = 0;
    if (sent == AVERROR(EAGAIN)) {
        // Pictures still waiting from the frame before: hand them on, then send again.
        while (avcodec_receive_frame(context, frame_) == 0)
            pictures += DeliverPicture(key, drawFlag) ? 1 : 0;
        sent = avcodec_send_packet(context, packet_);
    }
    av_packet_unref(packet_);
    while (avcodec_receive_frame(context, frame_) == 0)
        pictures += DeliverPicture(key, drawFlag) ? 1 : 0;
    av_frame_unref(frame_);
    return pictures > 0 ? 1 : 0;
}
