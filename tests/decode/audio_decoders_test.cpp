// The audio decoders (G.711, AAC, voice engine) and the two factories that choose them.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/adec_faad.h"
#include "decode/adec_g711.h"
#include "decode/adec_his.h"
#include "decode/audio_decoder_factory.h"
#include "decode/media_tools.h"
#include "decode/voice_engine.h"
#include "voice_encoder.h"

using namespace trimel_test;

namespace {

// Loads the engine from the build tree (the tests are not beside libtrimel.so).
class VoiceEngineEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        CKitLibrary::SetKitFolder(TRIMEL_LIB_DIR);
        ASSERT_TRUE(CVoiceEngine::Instance().IsLoaded());
    }
};
const auto *const kEnvironment = testing::AddGlobalTestEnvironment(new VoiceEngineEnvironment);

// ffmpeg's expansion of all 256 codes of a G.711 law ("alaw" or "mulaw").
std::vector<int16_t> FfmpegG711Table(const std::string &law) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[size_t(i)] = uint8_t(i);
    const std::string in = ScratchPath(law + ".codes"), out = ScratchPath(law + ".pcm");
    WriteBytes(in, codes);
    EXPECT_TRUE(Ffmpeg({"-f", law, "-ar", "8000", "-ac", "1", "-i", in, "-f", "s16le", out}));
    return ReadPcm(out);
}

// The ADTS frames of a file, each with its header.
std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t> &stream) {
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 7 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF0) == 0xF0) {
        const size_t length =
            size_t(stream[at + 3] & 3) << 11 | size_t(stream[at + 4]) << 3 | stream[at + 5] >> 5;
        if (length < 7 || at + length > stream.size()) break;
        frames.emplace_back(stream.begin() + long(at), stream.begin() + long(at + length));
        at += length;
    }
    EXPECT_EQ(at, stream.size());
    return frames;
}

std::vector<uint8_t> MakeAdts(int rate, int channels, double seconds) {
    const std::string path =
        ScratchPath("aac_" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac");
    EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                            ":duration=" + std::to_string(seconds),
                        "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "48k", "-f", "adts",
                        path}));
    return ReadBytes(path);
}

// The frame's raw data block (the frame without its ADTS header).
std::vector<uint8_t> RawBlock(const std::vector<uint8_t> &frame) {
    const size_t header = (frame[1] & 1) ? 7 : 9;
    return std::vector<uint8_t>(frame.begin() + long(header), frame.end());
}

// The block with a fill element of fillBytes zero bytes (extension type "fill") put before
// its first element, as some encoders write them; every later bit moves along.
std::vector<uint8_t> WithFillFirst(const std::vector<uint8_t> &block, uint32_t fillBytes) {
    std::vector<bool> bits;
    auto put = [&bits](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    };
    put(6, 3);  // ID_FIL
    if (fillBytes < 15) {
        put(fillBytes, 4);
    } else {
        put(15, 4);
        put(fillBytes - 14, 8);
    }
    for (uint32_t i = 0; i < fillBytes; ++i) put(0, 8);
    for (uint8_t byte : block) put(byte, 8);
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// An ADTS frame around a raw block, with the header of model (its length field replaced).
std::vector<uint8_t> AdtsAround(const std::vector<uint8_t> &model,
                                const std::vector<uint8_t> &block) {
    std::vector<uint8_t> frame(model.begin(), model.begin() + 7);
    frame[1] |= 1;  // no CRC
    const size_t length = 7 + block.size();
    frame[3] = uint8_t((frame[3] & 0xFC) | (length >> 11));
    frame[4] = uint8_t(length >> 3);
    frame[5] = uint8_t((frame[5] & 0x1F) | ((length & 7) << 5));
    frame.insert(frame.end(), block.begin(), block.end());
    return frame;
}

}  // namespace

// Every code of both tables against ffmpeg's G.711 expansion (the ITU-T values scaled to 16
// bits); mu-law's two zero codes give -2 and +2 instead.
TEST(AudioG711, TablesMatchTheStandard) {
    const std::vector<int16_t> alaw = FfmpegG711Table("alaw"), mulaw = FfmpegG711Table("mulaw");
    ASSERT_EQ(alaw.size(), 256u);
    ASSERT_EQ(mulaw.size(), 256u);
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CADECG711::ALawTable()[size_t(code)], alaw[size_t(code)]);
        const int16_t expected = code == 0x7F ? -2 : code == 0xFF ? 2 : mulaw[size_t(code)];
        EXPECT_EQ(CADECG711::MuLawTable()[size_t(code)], expected);
    }
    EXPECT_EQ(CADECG711::ALawTable()[0xD5], 8);
}

// A frame yields one sample per byte, but never more than the caller's buffer holds.
TEST(AudioG711, DecodesWithinTheCapacity) {
    std::vector<uint8_t> frame(320, 0xFF);
    frame[1] = 0xD5;
    CADECG711 mulaw(CADECG711::kMuLaw), alaw(CADECG711::kALaw);
    std::vector<int16_t> out(400, 0x5A5A);
    uint16_t count = 640;
    EXPECT_EQ(mulaw.Decode(frame.data(), 320, out.data(), &count), 320);
    EXPECT_EQ(count, 320);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[320], 0x5A5A);

    count = 101;  // bytes: 50 whole samples
    EXPECT_EQ(alaw.Decode(frame.data(), 320, out.data(), &count), 50);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(out[1], 8);
    EXPECT_EQ(out[50], 2);  // left from the mu-law decode, not overwritten

    count = 640;
    EXPECT_EQ(alaw.Decode(nullptr, 320, out.data(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(alaw.Open(), 0);
    EXPECT_EQ(alaw.BlockSize(), 88);
}

// ADTS streams made by ffmpeg, mono and stereo from 8 to 48 kHz, decode at their own rate
// and channel count (no doubled rate, no mono made stereo) to ffmpeg's samples.
TEST(AudioFaad, DecodesAdtsStreams) {
    const std::pair<int, int> formats[] = {{8000, 1},  {16000, 2}, {22050, 1},
                                           {32000, 2}, {44100, 1}, {48000, 2}};
    for (const auto &[rate, channels] : formats) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
        const std::vector<uint8_t> stream = MakeAdts(rate, channels, 1.0);
        const std::string path = ScratchPath("aac_ref.aac"), ref = ScratchPath("aac_ref.pcm");
        WriteBytes(path, stream);
        ASSERT_TRUE(Ffmpeg({"-i", path, "-f", "s16le", ref}));
        const std::vector<int16_t> reference = ReadPcm(ref);

        auto decoder = MakeAudioDecoder(4, 0, false);
        ASSERT_NE(dynamic_cast<CADECFaad *>(decoder.get()), nullptr);
        std::vector<int16_t> decoded;
        std::vector<int16_t> out(4096);
        for (const auto &frame : SplitAdts(stream)) {
            uint16_t count = 8192;
            EXPECT_EQ(decoder->Decode(frame.data(), int(frame.size()), out.data(), &count), 0);
            ASSERT_EQ(count % (1024 * channels), 0);
            decoded.insert(decoded.end(), out.begin(), out.begin() + count);
        }
        auto *faad = static_cast<CADECFaad *>(decoder.get());
        EXPECT_EQ(faad->SampleRate(), uint32_t(rate));
        // FAAD2 gives nothing for the first frame (its decoder delay); from then on its frames
        // are ffmpeg's, 1024 samples per channel each.
        const size_t frame = 1024 * size_t(channels);
        ASSERT_EQ(decoded.size() + frame, reference.size());
        EXPECT_GE(
            SnrDb(std::vector<int16_t>(reference.begin() + long(frame), reference.end()), decoded),
            60.0);
    }
}

// A stereo frame of 2048 samples fills 4096 bytes of an 8192-byte buffer; a smaller buffer
// gets what fits and the count says exactly that.
TEST(AudioFaad, CopiesAtMostTheCapacity) {
    const auto frames = SplitAdts(MakeAdts(16000, 2, 0.5));
    ASSERT_GT(frames.size(), 3u);
    CADECFaad decoder(0);
    ASSERT_EQ(decoder.Open(), 1);
    std::vector<int16_t> out(4096, 0x5A5A);
    uint16_t count = 8192;
    decoder.Decode(frames[0].data(), int(frames[0].size()), out.data(), &count);
    count = 8192;
    decoder.Decode(frames[1].data(), int(frames[1].size()), out.data(), &count);
    EXPECT_EQ(count, 2048);
    EXPECT_EQ(out[2048], 0x5A5A);

    const std::vector<int16_t> before(out);
    count = 1001;
    decoder.Decode(frames[2].data(), int(frames[2].size()), out.data(), &count);
    EXPECT_EQ(count, 500);
    EXPECT_NE(out, before);
    EXPECT_TRUE(
        std::equal(out.begin() + 500, out.end(), before.begin() + 500));  // beyond: untouched

    // Garbage and tiny frames decode to nothing.
    const uint8_t junk[] = {1, 2, 3};
    count = 8192;
    EXPECT_EQ(decoder.Decode(junk, sizeof(junk), out.data(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(decoder.BlockSize(), 8192);
    EXPECT_EQ(decoder.Close(), 1);
    EXPECT_EQ(decoder.Close(), 0);
}

// Headerless AAC (the MP4 kind): with the raw-AAC flag the default rate comes from the
// parameter (2: 16 kHz, 4: 24 kHz, otherwise 8 kHz) and streams of that rate decode to 1024
// samples a frame; without the flag FAAD2's own default rate stays.
TEST(AudioFaad, RawFramesTakeTheRateFromTheParameter) {
    auto decodeRaw = [](const std::vector<std::vector<uint8_t>> &frames, int parameter, bool raw) {
        CADECFaad decoder(parameter);
        decoder.SetRawAac(raw);
        decoder.Open();
        std::vector<size_t> counts;
        std::vector<int16_t> out(4096);
        for (const auto &frame : frames) {
            const size_t header = (frame[1] & 1) ? 7 : 9;
            uint16_t count = 8192;
            decoder.Decode(frame.data() + header, int(frame.size() - header), out.data(), &count);
            counts.push_back(count);
        }
        return std::make_pair(decoder.SampleRate(), counts);
    };
    for (const auto &[parameter, rate] : {std::pair{2, 16000}, {4, 24000}, {3, 8000}}) {
        SCOPED_TRACE(parameter);
        const auto frames = SplitAdts(MakeAdts(rate, 1, 0.5));
        std::vector<size_t> expected(frames.size(), 1024);
        expected[0] = 0;  // FAAD2's decoder delay
        const auto [decodedRate, counts] = decodeRaw(frames, parameter, true);
        EXPECT_EQ(decodedRate, uint32_t(rate));
        EXPECT_EQ(counts, expected);
        EXPECT_NE(decodeRaw(frames, parameter, false).first, uint32_t(rate));
    }
}

// A fill element before the channel element changes nothing: a mono stream stays mono in
// every frame (headerless frames and ADTS frames alike) and its samples are those of the same
// frames without the fill; a stereo stream stays stereo.
TEST(AudioFaad, FillElementBeforeTheChannelElement) {
    for (int channels : {1, 2}) {
        const auto frames = SplitAdts(MakeAdts(16000, channels, 0.5));
        ASSERT_GT(frames.size(), 4u);
        struct Case {
            const char *name;
            bool raw;
            uint32_t fill;  // bytes of the fill element; 0: none
        };
        std::vector<int16_t> plain[2];  // without a fill: ADTS, headerless
        for (const Case &c : {Case{"raw", true, 0}, Case{"raw, short fill", true, 3},
                              Case{"raw, long fill", true, 40}, Case{"adts", false, 0},
                              Case{"adts, fill", false, 5}}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << c.name);
            CADECFaad decoder(2);
            decoder.SetRawAac(c.raw);
            ASSERT_EQ(decoder.Open(), 1);
            std::vector<int16_t> decoded, out(4096);
            for (size_t n = 0; n < frames.size(); ++n) {
                std::vector<uint8_t> block = RawBlock(frames[n]);
                if (c.fill) block = WithFillFirst(block, c.fill);
                const std::vector<uint8_t> input = c.raw ? block : AdtsAround(frames[n], block);
                uint16_t count = 8192;
                decoder.Decode(input.data(), int(input.size()), out.data(), &count);
                if (n > 0) {
                    EXPECT_EQ(count, 1024 * channels) << "frame " << n;
                }
                decoded.insert(decoded.end(), out.begin(), out.begin() + count);
            }
            if (c.fill == 0)
                plain[c.raw] = decoded;
            else
                EXPECT_EQ(decoded, plain[c.raw]);
        }
    }
}

// Voice frames through CADECHis: the writer's G.726-32 frames (codec 2, parameter 5) decode
// 160 samples each; frames whose header disagrees with their length are refused.
TEST(AudioVoice, DecodesAndRefusesFrames) {
    auto decoder = MakeAudioDecoder(2, 5, false);
    auto *his = dynamic_cast<CADECHis *>(decoder.get());
    ASSERT_NE(his, nullptr);
    EXPECT_EQ(his->EngineMode(), 6);
    EXPECT_EQ(decoder->BlockSize(), 88);

    CVoiceEncoder encoder(6);
    std::vector<int16_t> pcm(160);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * ((i / 10) % 2 ? 1 : -1));
    std::vector<uint8_t> frame(200);
    frame.resize(encoder.EncodeFrame(pcm.data(), pcm.size(), frame.data(), frame.size()));
    ASSERT_EQ(frame.size(), 84u);

    std::vector<int16_t> out(400, 0x5A5A);
    uint16_t count = 800;
    EXPECT_EQ(decoder->Decode(frame.data(), 84, out.data(), &count), 1);
    EXPECT_EQ(count, 160);
    count = 100;  // the capacity bounds the output
    EXPECT_EQ(decoder->Decode(frame.data(), 84, out.data(), &count), 1);
    EXPECT_EQ(count, 50);

    for (int length : {83, 85, 3, 0}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> copy(frame);
        copy.resize(size_t(std::max(length, 4)));
        count = 800;
        EXPECT_EQ(decoder->Decode(copy.data(), length, out.data(), &count), 0);
        EXPECT_EQ(count, 0);
    }
}

// The factory by type: which decoder, codec type, parameter and engine mode.
TEST(AudioFactory, ByType) {
    struct Case {
        int type, parameter;
        const char *kind;
        int codecType, mode, openResult;
    };
    const Case cases[] = {
        {4, 3, "faad", 0, 0, 1},  {5, 0, "g711", 5, 0, 0},  {6, 0, "g711", 6, 0, 0},
        {0, 9, "his", 0, 7, 1},   {1, 0, "his", 1, 3, 1},   {2, 2, "his", 2, 4, 1},
        {2, 4, "his", 2, 5, 1},   {2, 5, "his", 2, 6, 1},   {2, 1, "his", 2, 7, 1},
        {3, 2, "his", 3, 36, 1},  {3, 5, "his", 3, 38, 1},  {3, 0, "his", 3, 39, 1},
        {7, 0, "his", 7, 2, 1},   {8, 0, "his", 8, 1, 1},   {9, 0, "his", 9, 35, 1},
        {-1, 0, "his", -1, 0, 0}, {10, 0, "his", 10, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " parameter " << c.parameter);
        auto decoder = MakeAudioDecoder(c.type, c.parameter, true);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->Open(), c.openResult);
        if (std::string(c.kind) == "faad") {
            ASSERT_NE(dynamic_cast<CADECFaad *>(decoder.get()), nullptr);
            EXPECT_EQ(decoder->Parameter(), c.parameter);
            EXPECT_TRUE(decoder->RawAac());
        } else if (std::string(c.kind) == "g711") {
            ASSERT_NE(dynamic_cast<CADECG711 *>(decoder.get()), nullptr);
            EXPECT_EQ(decoder->CodecType(), c.codecType);
        } else {
            auto *his = dynamic_cast<CADECHis *>(decoder.get());
            ASSERT_NE(his, nullptr);
            EXPECT_EQ(his->CodecType(), c.codecType);
            EXPECT_EQ(his->Parameter(), c.parameter);
            EXPECT_EQ(his->EngineMode(), c.mode);
        }
    }
    EXPECT_EQ(MakeAudioDecoder(-2, 0, false), nullptr);
    // An engine decoder without a usable mode decodes nothing.
    auto none = MakeAudioDecoder(-1, 0, false);
    const uint8_t frame[] = {0, 1, 1, 0, 0x55, 0x55};
    int16_t out[8];
    uint16_t count = sizeof(out);
    EXPECT_EQ(none->Decode(frame, sizeof(frame), out, &count), 0);
    EXPECT_EQ(count, 0);
}

// The factory by frame: the length a voice header announces picks the engine decoder.
TEST(AudioFactory, ByFirstFrame) {
    struct Case {
        int type;
        int thirdByte;
        int length;
        const char *kind;
        int mode;
    };
    const Case cases[] = {
        {0, 42, 88, "his", 3},   {0, 82, 168, "his", 3},  {0, 50, 104, "his", 7},
        {0, 100, 204, "his", 7}, {0, 10, 24, "faad", 0},  {0, 0, 2, "faad", 0},
        {1, 7, 18, "his", 3},    {2, 50, 104, "his", 7},  {2, 40, 84, "his", 4},
        {3, 40, 84, "his", 38},  {4, 50, 104, "faad", 0}, {5, 0, 10, "none", 0},
        {-1, 0, 10, "none", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " third byte " << c.thirdByte);
        std::vector<uint8_t> frame(size_t(c.length), 0);
        if (c.length >= 3) {
            frame[1] = 1;
            frame[2] = uint8_t(c.thirdByte);
        }
        auto decoder = MakeAudioDecoderForFrame(c.type, frame.data(), c.length, true);
        const std::string kind = c.kind;
        if (kind == "none") {
            EXPECT_EQ(decoder, nullptr);
        } else if (kind == "faad") {
            auto *faad = dynamic_cast<CADECFaad *>(decoder.get());
            ASSERT_NE(faad, nullptr);
            EXPECT_EQ(faad->Parameter(), c.type == 4 ? 2 : 3);
            EXPECT_EQ(faad->RawAac(), c.type == 0);  // type 4 never takes the raw flag
        } else {
            auto *his = dynamic_cast<CADECHis *>(decoder.get());
            ASSERT_NE(his, nullptr);
            EXPECT_EQ(his->EngineMode(), c.mode);
        }
    }
    EXPECT_NE(dynamic_cast<CADECFaad *>(MakeAudioDecoderForFrame(0, nullptr, 0, false).get()),
              nullptr);
}
