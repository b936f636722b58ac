// trimel mkrec and the kwn plugin over real camera files made with ffmpeg: video bytes and
// times, every audio codec, GPS and status data, keyed frame marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio_encoder.h"
#include "camera_input.h"
#include "frame_mark.h"
#include "hi_voice.h"
#include "info_frame.h"
#include "kwn_test_support.h"
#include "recording_builder.h"

using namespace trimel_test;

namespace {

// Makes camera files with ffmpeg once for the suite, turns them into recordings with
// CRecordingBuilder or the trimel mkrec command, and reads these back through the plugin's FOLIX
// functions. The expected video comes from CCameraInput run over the same source file, with
// CFrameMark applied to it. Sound is decoded by libavcodec or the voice engine and compared with
// the source samples. The plugin's ini file outlives a single check, so a test that checks marks
// first writes the key it needs.
constexpr uint64_t kBegin = 1797314400000000ull;  // 2026-12-15 06:00:00 UTC
// 64 hex digits, so 32 bytes. The builder, CFrameMark and the plugin's ini must all use the same
// key for a mark to verify.
const char *kKeyHex = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";

// The tests share one folder: they read the source files made here and write their recordings
// beside them under different names.
class KwnMedia : public ::testing::Test {
  protected:
    static fs::path dir;

    // A failed assertion returns at once, so the inputs after it are not made.
    static void SetUpTestSuite() {
        dir = TmpDir("media");
        // 50 frames with a key frame at least every 10, and no B-frames, so decoding order is also
        // display order. The 44100 Hz sound has to be resampled for every codec in the audio test.
        ASSERT_TRUE(Ffmpeg({"-f",        "lavfi",
                            "-i",        "testsrc=size=160x120:rate=25",
                            "-f",        "lavfi",
                            "-i",        "sine=frequency=440:sample_rate=44100",
                            "-t",        "2",
                            "-c:v",      "libx264",
                            "-g",        "10",
                            "-bf",       "0",
                            "-pix_fmt",  "yuv420p",
                            "-c:a",      "aac",
                            "-shortest", (dir / "cam0.mp4").string()}));
        // The same length as cam0 but with another picture, a longer key interval and no sound, so
        // mixed-up channels would show in the comparison.
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v",
                            "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                            (dir / "cam1.mp4").string()}));
        // The H.265 source, used by the mkrec test both as valid input and to provoke the
        // mixed-codec refusal.
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v",
                            "libx265", "-x265-params", "log-level=error:keyint=10", "-pix_fmt",
                            "yuv420p", (dir / "cam2.mkv").string()}));
        // The points differ in form on purpose: double and single quotes, speed and course as
        // plain elements or as prefixed ones inside extensions, and a negative course. The last
        // point lies an hour after the two-second video.
        std::ofstream(dir / "track.gpx")
            << "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\"><trk><trkseg>\n"
               "<trkpt lat=\"22.5\" lon=\"113.25\"><time>2026-12-15T06:00:00.500Z</time>"
               "<speed>10</speed><course>90</course></trkpt>\n"
               "<trkpt lat='-33.75' lon='151.2'><ele>3</ele><time>2026-12-15T06:00:01.500Z</time>"
               "<extensions><x:speed>2.5</x:speed><x:course>-90</x:course></extensions></trkpt>\n"
               "<trkpt lat=\"1\" lon=\"1\"><time>2026-12-15T07:00:00Z</time></trkpt>\n"
               "</trkseg></trk></gpx>\n";
        // A heading and a # line precede the data. Both rows name slot 0, kind 1 and source 3; the
        // last column switches the state on at 0.4 s and off at 1.2 s.
        std::ofstream(dir / "status.csv") << "seconds,slot,kind,source,value,state\n"
                                             "# alarm input 3 for 0.8 s\n"
                                             "0.4,0,1,3,0,1\n1.2,0,1,3,0,0\n";
        std::ofstream(dir / "key.hex") << kKeyHex << "\n";
    }

    // Gives the frames of a source file in the order CCameraInput delivers them, as the reference
    // for what the plugin returns. The second argument of Open is the audio rate; 0 is used here
    // as only video is wanted.
    static std::vector<CCameraInput::VideoFrame> Video(const fs::path &file) {
        CCameraInput in;
        EXPECT_TRUE(in.Open(file.string(), 0)) << in.Error();
        std::vector<CCameraInput::VideoFrame> frames;
        // Pump returning false is not enough to stop: the input must also be at its end. The queue
        // is emptied after each step.
        while (in.Pump() || !in.AtEnd())
            for (CCameraInput::VideoFrame f; in.PopVideo(f);) frames.push_back(std::move(f));
        // The Pump call that ends the loop may still have queued frames, and the loop body no
        // longer runs for them.
        for (CCameraInput::VideoFrame f; in.PopVideo(f);) frames.push_back(std::move(f));
        return frames;
    }

    // Sets a fixed begin, so a stored timestamp is kBegin plus the time within the source.
    static CRecordingBuilder::Options Options(const std::string &out) {
        CRecordingBuilder::Options o;
        o.output = (dir / out).string();
        o.hasBegin = true;
        o.beginUs = kBegin;
        return o;
    }
};
fs::path KwnMedia::dir;

// Keeps the frames whose type is listed, in their original order.
std::vector<ReadFrame> OfType(const std::vector<ReadFrame> &all,
                              std::initializer_list<uint32_t> types) {
    std::vector<ReadFrame> out;
    for (const auto &f : all)
        if (std::find(types.begin(), types.end(), f.type) != types.end()) out.push_back(f);
    return out;
}

TEST_F(KwnMedia, CamerasGpsStatusAndMarksComeBackAsWritten) {
    auto &p = SharedPlugin();
    auto o = Options("full.grec");
    // The position in this list is the channel number used for reading: cam0 is channel 0 and cam1
    // is channel 1.
    o.inputs = {(dir / "cam0.mp4").string(), (dir / "cam1.mp4").string()};
    o.audio = grec::AudioCodec::Alaw;
    o.gpsPath = (dir / "track.gpx").string();
    o.statusPath = (dir / "status.csv").string();
    o.keyFile = (dir / "key.hex").string();
    CRecordingBuilder builder;
    ASSERT_TRUE(builder.Build(o)) << builder.Error();

    CFrameMark mark;
    ASSERT_TRUE(mark.SetHexKey(kKeyHex));
    // The plugin takes the key from its ini, so this must be in place before the first
    // FOLIX_CheckWaterMark below.
    p.WriteIni(std::string("[WATERMARK]\nKEY=") + kKeyHex + "\n");
    for (int ch = 0; ch < 2; ++ch) {
        const auto source = Video(o.inputs[size_t(ch)]);
        ASSERT_EQ(source.size(), 50u);
        const FOLIX_HANDLE h = OpenOk(p, o.output, ch);
        const auto video = OfType(ReadAll(p, h), {FOLIX_FRAME_KEY, FOLIX_FRAME_VIDEO});
        ASSERT_EQ(video.size(), source.size());
        for (size_t i = 0; i < video.size(); ++i) {
            // A key frame is stored as type 0 and other video as type 1.
            EXPECT_EQ(video[i].type, source[i].key ? 0u : 1u) << i;
            EXPECT_EQ(video[i].timestampUs, kBegin + uint64_t(source[i].timeUs)) << i;
            // The recording holds marked bytes, so the source frame is marked in the same way
            // before comparing. The last argument is false for H.264 and true for H.265.
            EXPECT_EQ(video[i].data,
                      mark.Mark(source[i].data.data(), source[i].data.size(), false));
            EXPECT_EQ(p.FOLIX_CheckWaterMark(video[i].data.data(), uint32_t(video[i].data.size())),
                      0);
        }
        FOLIX_TERMINALINFO term{};
        ASSERT_EQ(p.FOLIX_FEGetTerminalInfo(h, &term), 0);
        EXPECT_EQ(term.watermark, 1);
        KWN_IONAMES names{};
        ASSERT_EQ(p.FOLIX_FEGetIOName(h, &names), 0);
        EXPECT_EQ(names.count, 16);
        EXPECT_STREQ(names.names[0], "ALARM IN 1");
        EXPECT_STREQ(names.names[15], "OUTPUT 8");
        p.FOLIX_FECloseFile(h);
    }

    // GPS records and status sub-records, as info frames shared by both cameras.
    const FOLIX_HANDLE h = OpenOk(p, o.output, 1);
    // Read through channel 1 although the data belongs to no single camera.
    const auto info = ReadAll(p, h, FOLIX_REQUEST_INFO_ONLY);
    // Times relative to the begin: the status changes give 0.4 s and 1.2 s, the track points 0.5 s
    // and 1.5 s, merged in time order.
    std::vector<uint64_t> times;
    for (const auto &f : info) times.push_back(f.timestampUs - kBegin);
    EXPECT_EQ(times,
              (std::vector<uint64_t>{400000, 500000, 1200000, 1500000}));  // 07:00 is past the end
    CInfoFrame frame;
    // The frame at 0.5 s comes from a track point but also carries the status in force: input 3
    // went on at 0.4 s, so its state word is 1.
    ASSERT_TRUE(frame.Decode(info[1].data.data(), info[1].data.size()));
    EXPECT_TRUE(frame.hasGps && frame.hasStatus);
    EXPECT_EQ(frame.gps.fix, 1);
    EXPECT_DOUBLE_EQ(frame.gps.latitude, 22.5);
    EXPECT_DOUBLE_EQ(frame.gps.longitude, 113.25);
    EXPECT_EQ(frame.gps.speed100, 3600);  // 10 m/s = 36 km/h
    EXPECT_EQ(frame.gps.course, 90);
    EXPECT_EQ(frame.status[0].words[3], 1);
    EXPECT_EQ(frame.status[0].words[1], 3);
    ASSERT_TRUE(frame.Decode(info[3].data.data(), info[3].data.size()));
    EXPECT_DOUBLE_EQ(frame.gps.latitude, -33.75);
    // 2.5 m/s is 9 km/h, stored as 900. The course of -90 degrees is brought into the 0 to 359
    // range as 270, and the state word is 0 since 1.2 s.
    EXPECT_EQ(frame.gps.speed100, 900);
    EXPECT_EQ(frame.gps.course, 270);
    EXPECT_EQ(frame.status[0].words[3], 0);
    ASSERT_TRUE(frame.Decode(info[0].data.data(), info[0].data.size()));
    EXPECT_FALSE(frame.hasGps);  // no position before the first track point

    // The marked key frame still decodes.
    p.FOLIX_FESeekBegin(h);
    // The info-only pass has already read through this handle, so it is moved back to the start
    // first.
    const auto all = ReadAll(p, h);
    const auto key = OfType(all, {FOLIX_FRAME_KEY}).front();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // The context gets no extradata, so decoding works only if the key frame itself carries its
    // SPS and PPS.
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *pic = av_frame_alloc();
    // The packet only borrows these bytes; key must live until they have been sent.
    pkt->data = const_cast<uint8_t *>(key.data.data());
    pkt->size = int(key.data.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // A null packet starts draining, which makes the decoder hand out a picture it would otherwise
    // hold back for reordering.
    avcodec_send_packet(ctx, nullptr);
    EXPECT_EQ(avcodec_receive_frame(ctx, pic), 0);
    EXPECT_EQ(pic->width, 160);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);

    // Marks fail with a flipped byte, a wrong key, or no key at all.
    auto flipped = key.data;
    // One changed bit in the middle of the frame is enough to break the mark.
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_EQ(p.FOLIX_CheckWaterMark(flipped.data(), uint32_t(flipped.size())), 1);
    // This key differs from the right one in its first byte only. The result is 0 for a valid mark
    // and 1 for a failed check, and a rewritten ini must count from the next call on.
    p.WriteIni(
        "[WATERMARK]\nKEY=ff112233445566778899aabbccddeeff0123456789abcdef0011223344556677\n");
    EXPECT_EQ(p.FOLIX_CheckWaterMark(key.data.data(), uint32_t(key.data.size())), 1);
    // The key may also come from a file, and the section and key names are accepted in lower case.
    std::ofstream(p.folder / "kwn.key") << kKeyHex;
    p.WriteIni("[watermark]\nkeyfile=kwn.key\n");  // relative to the plugin folder
    EXPECT_EQ(p.FOLIX_CheckWaterMark(key.data.data(), uint32_t(key.data.size())), 0);
    // With an empty ini there is no key, and a mark that cannot be checked counts as failed.
    p.WriteIni("");
    EXPECT_EQ(p.FOLIX_CheckWaterMark(key.data.data(), uint32_t(key.data.size())), 1);
    EXPECT_EQ(p.FOLIX_CheckWaterMark(nullptr, 10), 1);
    p.FOLIX_FECloseFile(h);
}

// Decoded 16-bit sound of the audio frames (G.711 and PCM only).
std::vector<int16_t> DecodeSimple(grec::AudioCodec codec, const std::vector<ReadFrame> &frames) {
    std::vector<int16_t> out;
    // Anything but A-law selects mu-law here; PCM does too, but its frames are handled before the
    // id is used.
    const AVCodecID id =
        codec == grec::AudioCodec::Alaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
    for (const auto &f : frames) {
        if (codec == grec::AudioCodec::Pcm16) {
            // Samples are little-endian: bytes 34 12 give 0x1234. An odd last byte is ignored.
            for (size_t i = 0; i + 1 < f.data.size(); i += 2)
                out.push_back(int16_t(f.data[i] | f.data[i + 1] << 8));
            continue;
        }
        const AVCodec *dec = avcodec_find_decoder(id);
        // G.711 keeps no state from one sample to the next, so a new decoder for each frame gives
        // the same sound as one for the whole stream.
        AVCodecContext *ctx = avcodec_alloc_context3(dec);
        // Raw G.711 has no header, so the rate and channel layout must be set before the decoder
        // is opened.
        ctx->sample_rate = 8000;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        av_channel_layout_copy(&ctx->ch_layout, &mono);
        avcodec_open2(ctx, dec, nullptr);
        AVPacket *pkt = av_packet_alloc();
        AVFrame *pcm = av_frame_alloc();
        pkt->data = const_cast<uint8_t *>(f.data.data());
        pkt->size = int(f.data.size());
        // Each byte becomes one sample. A frame that fails to decode adds nothing, and the caller
        // notices the missing length.
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, pcm) == 0) {
            const auto *s = reinterpret_cast<const int16_t *>(pcm->data[0]);
            out.insert(out.end(), s, s + pcm->nb_samples);
        }
        av_frame_free(&pcm);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    return out;
}

// Decoded sound of voice-engine frames through the voice engine in the mode the codec maps to.
std::vector<int16_t> DecodeVoice(int mode, const std::vector<ReadFrame> &frames) {
    // ADPCM predicts from earlier samples, so one state serves all frames and they must be decoded
    // in order. The buffer has the G.726 size and is used for both modes.
    alignas(8) uint8_t state[HI_VOICE_STATE_BYTES_G726] = {};
    std::vector<int16_t> out;
    // An empty result makes RelativeError return 1.0, so a failed reset fails the test.
    if (HI_VOICE_DecReset(state, mode) != HI_VOICE_OK) return out;
    int16_t pcm[HI_VOICE_MAX_FRAME_SAMPLES];
    for (const auto &f : frames) {
        uint16_t count = sizeof(pcm);
        // On return count is the number of samples decoded, not bytes.
        if (HI_VOICE_DecodeFrame(state, f.data.data(), pcm, &count) == HI_VOICE_OK)
            out.insert(out.end(), pcm, pcm + count);
    }
    return out;
}

// Root-mean-square difference against the source, relative to the source's level.
double RelativeError(const std::vector<int16_t> &got, const std::vector<int16_t> &source) {
    // Both sums cover the same samples. A constant source of 100 decoded as 105 gives the square
    // root of 25/10000, which is 0.05.
    double err = 0, level = 0;
    for (size_t i = 0; i < source.size() && i < got.size(); ++i) {
        err += double(got[i] - source[i]) * (got[i] - source[i]);
        level += double(source[i]) * source[i];
    }
    // Output that is too short, or a silent source, counts as total error. Extra samples at the
    // end are ignored, as the last frame may be padded.
    return got.size() < source.size() || level == 0 ? 1.0 : std::sqrt(err / level);
}

TEST_F(KwnMedia, EveryAudioCodecIsReportedAndFramedAsTheDecodersExpect) {
    auto &p = SharedPlugin();
    CCameraInput in;
    // Resampled to 8000 Hz, the rate of the codecs whose sound is compared below. AAC runs at
    // 16000 Hz and is checked by its framing only.
    ASSERT_TRUE(in.Open((dir / "cam0.mp4").string(), 8000));
    std::vector<int16_t> source;
    int64_t t0;
    while (in.Pump()) in.TakeAudio(source, t0);
    // Takes what the last Pump left behind. TakeAudio appends, so source grows to about 16000
    // samples for two seconds.
    in.TakeAudio(source, t0);
    ASSERT_GT(source.size(), 15000u);

    // Expected codec and parameter as the plugin reports them, then rate and frame length. 20 ms
    // at 8000 Hz is 160 samples; an AAC frame of 1024 samples at 16000 Hz lasts 64 ms.
    const struct {
        const char *name;
        int32_t codec, param;
        uint32_t rate, frameUs;
    } cases[] = {
        {"alaw", 6, 0, 8000, 20000}, {"ulaw", 5, 0, 8000, 20000},    {"pcm", -1, 0, 8000, 20000},
        {"aac", 4, 0, 16000, 64000}, {"g726-32", 2, 5, 8000, 20000}, {"adpcm", 1, 0, 8000, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = Options(std::string("audio-") + c.name + ".grec");
        o.inputs = {(dir / "cam0.mp4").string()};
        ASSERT_TRUE(CAudioEncoder::CodecFromName(c.name, o.audio));
        CRecordingBuilder builder;
        if (!builder.Build(o)) {
            // Records the failure and goes on, so one broken codec does not hide the results of
            // the others.
            ADD_FAILURE() << builder.Error();
            continue;
        }
        const FOLIX_HANDLE h = OpenOk(p, o.output, 0);
        FOLIX_WAVEFORMATEX wf{};
        uint32_t extra = 1;
        // No case expects 0 as codec or -9 as parameter, so a call that leaves them untouched is
        // caught.
        int32_t codec = 0, param = -9;
        ASSERT_EQ(p.FOLIX_FEGetWaveFormat(h, &wf, &extra, &codec, &param), 0);
        EXPECT_EQ(codec, c.codec);
        EXPECT_EQ(param, c.param);
        EXPECT_EQ(wf.nSamplesPerSec, c.rate);
        EXPECT_EQ(wf.nChannels, 1);
        EXPECT_EQ(wf.wBitsPerSample, 16);
        const auto audio = OfType(ReadAll(p, h), {FOLIX_FRAME_AUDIO});
        p.FOLIX_FECloseFile(h);
        ASSERT_GT(audio.size(), 10u);
        // Frames must follow each other without gaps, give or take a microsecond of rounding. A
        // step backwards wraps to a huge unsigned value and fails too.
        for (size_t i = 1; i < audio.size(); ++i)
            EXPECT_NEAR(double(audio[i].timestampUs - audio[i - 1].timestampUs), c.frameUs, 1);
        // Measured from start to start, so the last frame's own length is missing: 100 frames of
        // 20 ms span 1.98 s, which the tolerance of 30 ms allows.
        EXPECT_NEAR(double(audio.back().timestampUs - audio.front().timestampUs), 2e6,
                    1.5 * c.frameUs);
        for (const auto &f : audio) {
            const auto &d = f.data;
            if (o.audio == grec::AudioCodec::Aac) {
                // Each AAC frame needs its own 7-byte ADTS header.
                ASSERT_GE(d.size(), 7u);
                EXPECT_EQ(d[0], 0xFF);
                // The mask checks the rest of the sync word and the two layer bits, and leaves out
                // the MPEG version and CRC flags.
                EXPECT_EQ(d[1] & 0xF6, 0xF0);
                // The 13-bit ADTS length is spread over three bytes and includes the header: 0,
                // 0x20 and 0x40 give 256 + 2 = 258 bytes.
                EXPECT_EQ(size_t((d[3] & 3) << 11 | d[4] << 3 | d[5] >> 5), d.size());
            } else if (c.codec == 2 || c.codec == 1) {
                ASSERT_GE(d.size(), 4u);  // voice-engine frame: 00 01 n 00 + n words
                EXPECT_EQ(d[0], 0);
                EXPECT_EQ(d[1], 1);
                EXPECT_EQ(d[3], 0);
                // The third byte counts 16-bit words after the 4-byte header, so 40 words mean a
                // frame of 84 bytes.
                EXPECT_EQ(d.size(), 4u + 2u * d[2]);
            } else {
                // Both hold 160 samples, at two bytes each for PCM and one for G.711.
                EXPECT_EQ(d.size(), o.audio == grec::AudioCodec::Pcm16 ? 320u : 160u);
            }
        }
        if (c.codec == 5 || c.codec == 6 || c.codec == -1) {
            const auto pcm = DecodeSimple(o.audio, audio);
            // The last frame may be filled up, so the result can be longer than the source but
            // must not be shorter.
            ASSERT_GE(pcm.size(), source.size());
            const int tolerance = c.codec == -1 ? 0 : 260;  // G.711 steps at this level
            int worst = 0;
            for (size_t i = 0; i < source.size(); ++i)
                worst = std::max(worst, std::abs(pcm[i] - source[i]));
            EXPECT_LE(worst, tolerance);
        }
        if (c.codec == 2 || c.codec == 1) {  // engine modes 6 (G.726-32) and 3 (DVI4)
            // These codecs are lossy, so the samples are not compared one by one; the overall
            // error must stay below a tenth of the signal level.
            EXPECT_LT(RelativeError(DecodeVoice(c.codec == 2 ? 6 : 3, audio), source), 0.1);
        }
    }
}

TEST_F(KwnMedia, NmeaTrackBecomesGpsRecords) {
    auto &p = SharedPlugin();
    // Completes an NMEA sentence: the checksum is the XOR of the characters between $ and *,
    // written as two hex digits.
    auto sentence = [](const std::string &body) {
        uint8_t sum = 0;
        for (char ch : body) sum ^= uint8_t(ch);
        char tail[8];
        std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
        return "$" + body + tail;
    };
    // NMEA positions are degrees and minutes: 2230.000 is 22 + 30/60 = 22.5 and 11315.000 is
    // 113.25. The S in the second sentence makes 33.75 negative. Speed is in knots and the date is
    // day, month, year.
    std::ofstream(dir / "track.nmea")
        << sentence("GPRMC,060000.50,A,2230.000,N,11315.000,E,10.0,45.0,151226,,,A")
        << sentence("GPRMC,060001.50,A,3345.000,S,15112.000,E,0.0,0.0,151226,,,A");
    auto o = Options("nmea.grec");
    o.hasBegin = false;  // the first GPS time becomes the begin
    o.inputs = {(dir / "cam1.mp4").string()};
    o.gpsPath = (dir / "track.nmea").string();
    CRecordingBuilder builder;
    ASSERT_TRUE(builder.Build(o)) << builder.Error();
    const FOLIX_HANDLE h = OpenOk(p, o.output, 0);
    const auto info = ReadAll(p, h, FOLIX_REQUEST_INFO_ONLY);
    p.FOLIX_FECloseFile(h);
    ASSERT_EQ(info.size(), 2u);
    // The first sentence is at 06:00:00.50, so the recording begins half a second after kBegin and
    // this record lies right at its start. The second comes one second later, within the
    // two-second video.
    EXPECT_EQ(info[0].timestampUs, kBegin + 500000);
    EXPECT_EQ(info[1].timestampUs, kBegin + 1500000);
    CInfoFrame frame;
    ASSERT_TRUE(frame.Decode(info[0].data.data(), info[0].data.size()));
    // No status file was given.
    EXPECT_FALSE(frame.hasStatus);
    EXPECT_NE(frame.gps.fix, 0);
    EXPECT_NEAR(frame.gps.latitude, 22.5, 1e-9);
    EXPECT_NEAR(frame.gps.longitude, 113.25, 1e-9);
    EXPECT_NEAR(frame.gps.speed100, 1852, 1);  // 10 knots in km/h x 100
    EXPECT_EQ(frame.gps.course, 45);
    ASSERT_TRUE(frame.Decode(info[1].data.data(), info[1].data.size()));
    EXPECT_NEAR(frame.gps.latitude, -33.75, 1e-9);
}

TEST_F(KwnMedia, MkrecCommandWritesH265AndRejectsBadInput) {
    auto &p = SharedPlugin();
    const std::string trimel = std::string(TRIMEL_BUILD_DIR) + "/bin/trimel";
    const fs::path out = dir / "hevc.grec";
    using Args = std::vector<std::string>;
    // Puts the program, the subcommand and -y in front of the arguments and returns the exit code.
    // The list is taken by value because it is changed here.
    auto run = [&](Args args) {
        args.insert(args.begin(), {trimel, "mkrec", "-y"});
        return RunProgram(args);
    };
    ASSERT_EQ(run({"--help"}), 0);
    ASSERT_EQ(
        run({"-o", out.string(), "--begin", "2026-12-15T06:00:00Z", "--hevc-kit",
             "--watermark-key-file", (dir / "key.hex").string(), (dir / "cam2.mkv").string()}),
        0);
    CFrameMark mark;
    ASSERT_TRUE(mark.SetHexKey(kKeyHex));
    // Another test may have left a different key or none in the ini.
    p.WriteIni(std::string("[WATERMARK]\nKEY=") + kKeyHex + "\n");
    const auto source = Video(dir / "cam2.mkv");
    FOLIX_HANDLE h = OpenOk(p, out, 0);
    FOLIX_FILEINFO info{};
    ASSERT_EQ(p.FOLIX_FEGetFileInfo(h, &info), 0);
    // This codec value results from the --hevc-kit option above.
    EXPECT_EQ(info.videoCodec, FOLIX_VCODEC_HEVC_KIT);
    EXPECT_EQ(uint64_t{info.beginTimestamp}, kBegin);
    int32_t codec = 0, param = 0;
    // The format and extra-size pointers may be null when only the codec and its parameter are
    // wanted.
    ASSERT_EQ(p.FOLIX_FEGetWaveFormat(h, nullptr, nullptr, &codec, &param), 0);
    EXPECT_EQ(codec, -2);  // no sound in the recording
    const auto video = OfType(ReadAll(p, h), {FOLIX_FRAME_KEY, FOLIX_FRAME_VIDEO});
    ASSERT_EQ(video.size(), source.size());
    for (size_t i = 0; i < video.size(); ++i) {
        // The same comparison as for H.264, but with the H.265 argument of Mark set to true.
        EXPECT_EQ(video[i].data, mark.Mark(source[i].data.data(), source[i].data.size(), true));
        EXPECT_EQ(p.FOLIX_CheckWaterMark(video[i].data.data(), uint32_t(video[i].data.size())), 0);
    }
    p.FOLIX_FECloseFile(h);

    const std::string bad = (dir / "bad.grec").string();
    const std::string cam = (dir / "cam0.mp4").string();
    // Four hex digits instead of the 64 of a full key.
    std::ofstream(dir / "short.key") << "abcd";
    // Each list has one reason to be refused while the rest is valid. The second repeats one good
    // file eleven times, so only the number of cameras can be wrong. The last two hand the GPS
    // file to the status option and the other way round.
    const Args rejected[] = {
        {"-o", bad, cam, (dir / "cam2.mkv").string()},  // mixed codecs
        {"-o", bad, cam, cam, cam, cam, cam, cam, cam, cam, cam, cam, cam},
        {"-o", bad, (dir / "missing.mp4").string()},
        {"-o", bad, "--watermark-key-file", (dir / "short.key").string(), cam},
        {"-o", bad, "--audio", "mp3", cam},
        {"-o", bad, "--begin", "yesterday", cam},
        {"-o", bad, "--status", (dir / "track.gpx").string(), cam},
        {"-o", bad, "--gps", (dir / "status.csv").string(), cam},
    };
    for (const auto &args : rejected) {
        EXPECT_NE(run(args), 0) << args[2] << " " << args.back();
        // A refused run must not leave a partial recording under the output name.
        EXPECT_FALSE(fs::exists(bad)) << args[2] << " " << args.back();
    }
    // A failed run leaves an existing file under the output name as it was.
    std::ofstream(bad) << "old";
    // The first list is run again, now with a file already in place, and -y is passed here too.
    EXPECT_NE(run(rejected[0]), 0);
    std::ifstream in(bad);
    // The whole content is compared, so a truncated or partly replaced file would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

}  // namespace
