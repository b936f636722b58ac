/*
 * Cuts a stream of 16-bit mono samples into fixed blocks, encodes each block and queues the
 * results for the caller. Open picks the sample rate, the block size and one of three routes: raw
 * PCM, the voice encoder, or a libavcodec encoder. Push collects samples in pending_ and hands
 * full blocks to EncodeBlock; Finish pads and flushes the rest; Pop takes frames from the front of
 * the queue. Call Open first and Finish last, since a flushed libavcodec encoder accepts no more
 * input.
 */
#include "audio_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

#include "voice_encoder.h"

namespace {

constexpr int kAacRate = 16000;
constexpr int kVoiceRate = 8000;
// Engine modes the voice decoder runs for the codec values the plugin reports.
constexpr int kModeG726_32 = 6;
constexpr int kModeDvi4 = 3;

int AdtsRateIndex(int rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i)
        if (rates[i] == rate) return i;
    // Index 8 is the entry for 16000 Hz, the rate used here for AAC, so an unlisted rate is
    // labelled as that one.
    return 8;
}

}  // namespace

// Constructor and destructor are defined here because the unique_ptr to CVoiceEncoder needs the
// complete type, which the header only forward-declares.
CAudioEncoder::CAudioEncoder() = default;

CAudioEncoder::~CAudioEncoder() { avcodec_free_context(&av_); }

bool CAudioEncoder::CodecFromName(const std::string &name, grec::AudioCodec &codec) {
    static const struct {
        const char *name;
        grec::AudioCodec codec;
    } names[] = {{"alaw", grec::AudioCodec::Alaw},       {"ulaw", grec::AudioCodec::Ulaw},
                 {"aac", grec::AudioCodec::Aac},         {"pcm", grec::AudioCodec::Pcm16},
                 {"g726-32", grec::AudioCodec::G726_32}, {"adpcm", grec::AudioCodec::Adpcm},
                 {"none", grec::AudioCodec::None}};
    // On an unknown name the caller's codec stays as it was.
    for (const auto &n : names)
        if (name == n.name) return codec = n.codec, true;
    return false;
}

int CAudioEncoder::SampleRateOf(grec::AudioCodec codec) {
    switch (codec) {
        case grec::AudioCodec::None:
            return 0;
        case grec::AudioCodec::Aac:
            return kAacRate;
        default:
            return kVoiceRate;
    }
}

bool CAudioEncoder::Open(grec::AudioCodec codec) {
    codec_ = codec;
    rate_ = SampleRateOf(codec);
    // At 8000 Hz this gives 160 samples. For None the rate is 0 and so is the block, which is why
    // Push must return early for that codec.
    block_ = size_t(rate_ / 50);  // 20 ms
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (codec) {
        case grec::AudioCodec::Alaw:
            id = AV_CODEC_ID_PCM_ALAW;
            break;
        case grec::AudioCodec::Ulaw:
            id = AV_CODEC_ID_PCM_MULAW;
            break;
        case grec::AudioCodec::Aac:
            id = AV_CODEC_ID_AAC;
            break;
        case grec::AudioCodec::G726_32:
        case grec::AudioCodec::Adpcm:
            voice_ = std::make_unique<CVoiceEncoder>(
                codec == grec::AudioCodec::Adpcm ? kModeDvi4 : kModeG726_32);
            // The voice codecs leave av_ null, and Finish relies on that to skip the libavcodec
            // flush.
            if (!voice_->IsValid()) return error_ = "voice encoder unavailable", false;
            return true;
        default:
            return true;
    }
    const AVCodec *enc = avcodec_find_encoder(id);
    av_ = enc ? avcodec_alloc_context3(enc) : nullptr;
    if (!av_) return error_ = "no audio encoder", false;
    av_->sample_rate = rate_;
    // The AAC encoder takes planar float while the G.711 encoders take 16-bit integers;
    // EncodeWithCodec converts according to this field.
    av_->sample_fmt = id == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&av_->ch_layout, &mono);
    av_->time_base = AVRational{1, rate_};
    if (id == AV_CODEC_ID_AAC) av_->bit_rate = 32000;
    if (avcodec_open2(av_, enc, nullptr) < 0) return error_ = "cannot open audio encoder", false;
    // AAC dictates its own frame length, 1024 samples or 64 ms at 16000 Hz, replacing the 20 ms
    // block. The PCM encoders report 0 and keep 160.
    if (av_->frame_size > 0) block_ = size_t(av_->frame_size);
    return true;
}

void CAudioEncoder::Push(const int16_t *samples, size_t count, int64_t timeUs) {
    if (codec_ == grec::AudioCodec::None || !count) return;
    if (pending_.empty()) pendingUs_ = timeUs;
    pending_.insert(pending_.end(), samples, samples + count);
    size_t used = 0;
    // With 100 samples pending and 300 pushed at 8000 Hz, two blocks of 160 leave here, the second
    // stamped 20000 us after the first, and 80 samples stay pending.
    while (pending_.size() - used >= block_) {
        EncodeBlock(pending_.data() + used, pendingUs_ + int64_t(used) * 1000000 / rate_);
        used += block_;
    }
    // Moves the time on to the first sample left over. While samples are pending, the time passed
    // to Push is ignored and the clock runs on by sample count.
    pendingUs_ += int64_t(used) * 1000000 / rate_;
    pending_.erase(pending_.begin(), pending_.begin() + long(used));
}

void CAudioEncoder::Finish() {
    if (!pending_.empty()) {
        // Push leaves less than one block behind, so this resize only ever grows the buffer, with
        // zeros.
        pending_.resize(block_, 0);
        EncodeBlock(pending_.data(), pendingUs_);
        pending_.clear();
    }
    if (av_) {
        // A null frame puts the encoder in draining mode, so that packets it still holds back come
        // out.
        avcodec_send_frame(av_, nullptr);
        DrainCodec();
    }
}

void CAudioEncoder::EncodeBlock(const int16_t *samples, int64_t timeUs) {
    switch (codec_) {
        case grec::AudioCodec::Pcm16: {
            Frame f{timeUs, std::vector<uint8_t>(block_ * 2)};
            for (size_t i = 0; i < block_; ++i) grec::PutU16(&f.data[2 * i], uint16_t(samples[i]));
            frames_.push_back(std::move(f));
            return;
        }
        case grec::AudioCodec::G726_32:
        case grec::AudioCodec::Adpcm: {
            // Allocates by the encoder's own size estimate, then shrinks to the bytes really
            // written. A result of 0 sets the error and queues nothing for this block.
            Frame f{timeUs, std::vector<uint8_t>(voice_->FrameBytes(block_))};
            const size_t n = voice_->EncodeFrame(samples, block_, f.data.data(), f.data.size());
            if (!n) return void(error_ = "voice encoder refused a frame");
            f.data.resize(n);
            frames_.push_back(std::move(f));
            return;
        }
        default:
            EncodeWithCodec(samples, timeUs);
    }
}

void CAudioEncoder::EncodeWithCodec(const int16_t *samples, int64_t timeUs) {
    // Only the first block's time is kept; DrainCodec derives the later ones by counting packets,
    // because a packet need not come out on the call that fed its samples.
    if (codecStartUs_ == INT64_MIN) codecStartUs_ = timeUs;
    AVFrame *frame = av_frame_alloc();
    frame->nb_samples = int(block_);
    frame->format = av_->sample_fmt;
    frame->sample_rate = rate_;
    av_channel_layout_copy(&frame->ch_layout, &av_->ch_layout);
    // The sample count, format and channel layout must be set before this call, which sizes the
    // buffer from them.
    if (av_frame_get_buffer(frame, 0) == 0) {
        if (av_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            auto *out = reinterpret_cast<float *>(frame->data[0]);
            // Scales to the range -1 to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
            // Mono has a single plane, data[0].
            for (size_t i = 0; i < block_; ++i) out[i] = float(samples[i]) / 32768.0f;
        } else {
            std::memcpy(frame->data[0], samples, block_ * 2);
        }
        avcodec_send_frame(av_, frame);
        DrainCodec();
    }
    av_frame_free(&frame);
}

void CAudioEncoder::DrainCodec() {
    AVPacket *packet = av_packet_alloc();
    while (avcodec_receive_packet(av_, packet) == 0) {
        Frame f;
        // One packet per block of input; the encoder's start-up delay is not counted.
        f.timeUs = codecStartUs_ + codecFrames_++ * int64_t(block_) * 1000000 / rate_;
        // The encoder's AAC packets carry no header of their own, so one goes in front of each.
        if (codec_ == grec::AudioCodec::Aac) f.data = AdtsHeader(size_t(packet->size));
        f.data.insert(f.data.end(), packet->data, packet->data + packet->size);
        frames_.push_back(std::move(f));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

// The 7-byte ADTS header (no CRC) of an AAC-LC mono frame.
std::vector<uint8_t> CAudioEncoder::AdtsHeader(size_t payload) const {
    const size_t length = payload + 7;
    const int profile = 1;  // AAC LC (object type 2) minus one
    const int rateIndex = AdtsRateIndex(rate_);
    const int channels = 1;
    // The length field has 13 bits, counts the header too and is split over three bytes. A
    // 200-byte payload at 16000 Hz gives length 207 and the bytes FF F1 60 40 19 FF FC.
    return {0xFF,
            0xF1,
            uint8_t(profile << 6 | rateIndex << 2 | (channels >> 2)),
            uint8_t((channels & 3) << 6 | (length >> 11)),
            uint8_t((length >> 3) & 0xFF),
            uint8_t((length & 7) << 5 | 0x1F),
            0xFC};
}

bool CAudioEncoder::Pop(Frame &frame) {
    if (frames_.empty()) return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
}
