// Audio decoding speed of each codec against ffmpeg's decoder on the same stream.
// Reports "vs_ffmpeg" = ffmpeg's decoding time / ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <functional>

#include "decode/adec_faad.h"
#include "decode/adec_g711.h"
#include "decode/audio_decoder_factory.h"
#include "decode/kit_library.h"
#include "decode/media_tools.h"
#include "voice_encoder.h"

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

namespace {

// What FfmpegSeconds needs: one packet per entry of frames, plus the parameters a decoder must be
// told when no container supplies them. BM_Voice strips headers from these packets and hands the
// library its own set; the other benchmarks give both sides the same frames.
struct Stream {
    std::vector<std::vector<uint8_t>> frames;  // as the library gets them
    std::vector<uint8_t> raw;                  // the same audio as ffmpeg's decoder takes it
    AVCodecID codec = AV_CODEC_ID_NONE;
    // The defaults suit 8 kHz mono voice; BM_Aac overrides the rate and channels.
    int rate = 8000, channels = 1, bitsPerCodedSample = 0, blockAlign = 0;
};

// Mixes a steady 440 Hz tone with a rising one. The amplitudes add up to 0.7, so the sum does not
// clip; 20 seconds give 160000 samples.
std::vector<int16_t> Speech(int seconds) {
    const std::string path = ScratchPath("bench_speech.pcm");
    Ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc=0.4*sin(2*PI*440*t)+0.3*sin(2*PI*(200+600*t)*t):s=8000:d=" +
                std::to_string(seconds),
            "-f", "s16le", path});
    return ReadPcm(path);
}

// ffmpeg's decoding of the whole stream, in the same packet sizes; seconds taken.
double FfmpegSeconds(const Stream &stream) {
    const AVCodec *codec = avcodec_find_decoder(stream.codec);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    // These have to be set before avcodec_open2, because codecs such as G.726 cannot learn them
    // from the bare packets.
    context->sample_rate = stream.rate;
    av_channel_layout_default(&context->ch_layout, stream.channels);
    context->bits_per_coded_sample = stream.bitsPerCodedSample;
    context->block_align = stream.blockAlign;
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Opening the codec and allocating the packet and frame stay outside the timing; filling each
    // packet is inside it.
    const auto start = Clock::now();
    for (const auto &data : stream.frames) {
        // Copies into a buffer that av_new_packet allocates with the padding libavcodec requires,
        // which the vectors do not have. The packet can be unreferenced right after sending, as
        // the decoder holds its own reference if it still needs the data.
        av_new_packet(packet, int(data.size()));
        std::memcpy(packet->data, data.data(), data.size());
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return seconds;
}

// Each iteration decodes ours with a fresh decoder and then stream with ffmpeg, so a change in
// machine load tends to affect both sides. Only our decoding is reported as the iteration time.
void Run(benchmark::State &state, const Stream &stream,
         const std::function<std::unique_ptr<CADEC>()> &make,
         const std::vector<std::vector<uint8_t>> &ours) {
    std::vector<int16_t> out(8192);
    double oursTotal = 0, ffmpegTotal = 0;
    size_t samples = 0;
    for (auto _ : state) {
        auto decoder = make();
        const auto start = Clock::now();
        for (const auto &frame : ours) {
            // Set again for every frame, because Decode receives its address and the value left
            // there is added to samples. With 8192 elements it starts at 16382, which fits in 16
            // bits.
            uint16_t count = uint16_t(out.size() * 2 - 2);
            decoder->Decode(frame.data(), int(frame.size()), out.data(), &count);
            samples += count;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        oursTotal += seconds;
        ffmpegTotal += FfmpegSeconds(stream);
    }
    // Both totals cover the same iterations, so they divide directly: 30 ms for ffmpeg against 20
    // ms for ours gives 1.5.
    state.counters["vs_ffmpeg"] = ffmpegTotal / oursTotal;
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

// G.711 mu-law: 320-byte frames.
void BM_G711(benchmark::State &state) {
    const auto pcm = Speech(20);
    Stream stream;
    stream.codec = AV_CODEC_ID_PCM_MULAW;
    CVoiceEncoder encoder(2);  // mu-law bytes, taken without the frame header
    // Only whole blocks of 320 samples (40 ms) are encoded, and a shorter remainder is dropped;
    // 160000 samples make 500 frames.
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        uint8_t frame[400];
        const size_t bytes = encoder.EncodeFrame(&pcm[at], 320, frame, sizeof(frame));
        // Skips the 4 header bytes, which leaves one mu-law byte per sample.
        stream.frames.emplace_back(frame + 4, frame + bytes);
    }
    Run(
        state, stream, [] { return MakeAudioDecoder(5, 0, false); }, stream.frames);
}

// Voice-engine frames (G.726-32 and DVI4) against ffmpeg's G.726 and IMA decoders.
void BM_Voice(benchmark::State &state, int mode, AVCodecID codec, int bits) {
    // Set before Run creates the first decoder.
    CKitLibrary::SetKitFolder(TRIMEL_LIB_DIR);
    const auto pcm = Speech(20);
    Stream stream;
    stream.codec = codec;
    stream.bitsPerCodedSample = bits;
    std::vector<std::vector<uint8_t>> ours;
    CVoiceEncoder encoder(mode);
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        uint8_t frame[600];
        const size_t bytes = encoder.EncodeFrame(&pcm[at], 160, frame, sizeof(frame));
        // The library gets the frame with its header, while ffmpeg's copy starts 4 or 8 bytes
        // further in. Both lists stay in step, one entry per 160 samples.
        ours.emplace_back(frame, frame + bytes);
        // ffmpeg's G.726 takes the bare code words; its headerless IMA decoder the nibbles.
        stream.frames.emplace_back(frame + (codec == AV_CODEC_ID_ADPCM_G726 ? 4 : 8),
                                   frame + bytes);
    }
    // Picks the decoder that matches the encoder mode: 6 gives type 2 with parameter 5, and
    // otherwise, as for the DVI4 run, both are 1. A further mode needs its own pair here.
    const int codecType = mode == 6 ? 2 : 1, parameter = mode == 6 ? 5 : 1;
    Run(
        state, stream, [=] { return MakeAudioDecoder(codecType, parameter, false); }, ours);
}

// AAC (ADTS, 16 kHz stereo).
void BM_Aac(benchmark::State &state) {
    const std::string path = ScratchPath("bench.aac");
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=20", "-ac", "2",
            "-c:a", "aac", "-b:a", "64k", "-f", "adts", path});
    const std::vector<uint8_t> bytes = ReadBytes(path);
    Stream stream;
    stream.codec = AV_CODEC_ID_AAC;
    stream.rate = 16000;
    stream.channels = 2;
    for (size_t at = 0; at + 7 <= bytes.size();) {
        // The 13-bit ADTS frame length, header included, is spread over three bytes: 0x80, 0x2E,
        // 0x7F give 0 + 46 * 8 + 3 = 371.
        const size_t length =
            size_t(bytes[at + 3] & 3) << 11 | size_t(bytes[at + 4]) << 3 | bytes[at + 5] >> 5;
        // A length below the 7-byte header is invalid, and zero would keep the loop in place
        // forever; a frame cut off by the end of the file is left out.
        if (length < 7 || at + length > bytes.size()) break;
        stream.frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
    }
    Run(
        state, stream, [] { return MakeAudioDecoder(4, 0, false); }, stream.frames);
}

}  // namespace

// Manual time is required in all these registrations, because Run reports its own measurement
// through SetIterationTime.
BENCHMARK(BM_G711)->UseManualTime()->Unit(benchmark::kMillisecond);
// The captured values are the encoder mode, ffmpeg's codec and its bits per coded sample.
BENCHMARK_CAPTURE(BM_Voice, g726_32, 6, AV_CODEC_ID_ADPCM_G726, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Voice, dvi4, 3, AV_CODEC_ID_ADPCM_IMA_SSI, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aac)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
