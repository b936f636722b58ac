// The voice engine (libtrimel_voice.so) and the voice encoder against ffmpeg's decoders.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/media_tools.h"
#include "hi_voice.h"
#include "voice_encoder.h"

using namespace trimel_test;

namespace {

constexpr size_t kFrameSamples = 160;

// Two seconds of 8 kHz speech-band test signal: a tone, a chirp and an amplitude-modulated
// tone, so that every quantizer step is used.
const std::vector<int16_t> &SourceSignal() {
    static const std::vector<int16_t> pcm = [] {
        const std::string path = ScratchPath("voice_source.pcm");
        EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                            "aevalsrc=0.35*sin(2*PI*440*t)+0.3*sin(2*PI*(200+800*t)*t)+"
                            "0.2*sin(2*PI*1234*t)*sin(2*PI*3*t):s=8000:d=2",
                            "-ac", "1", "-f", "s16le", path}));
        return ReadPcm(path);
    }();
    return pcm;
}

struct EngineState {
    alignas(8) uint8_t bytes[HI_VOICE_STATE_BYTES_G726] = {};
};

std::vector<uint8_t> Frame(const uint8_t *payload, size_t bytes) {
    std::vector<uint8_t> frame(4 + bytes);
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(bytes / 2);
    if (bytes != 0) std::memcpy(frame.data() + 4, payload, bytes);
    return frame;
}

// Decodes payload, cut into frames of payloadBytes, in mode; fails the test on an error.
std::vector<int16_t> DecodeStream(int mode, const std::vector<uint8_t> &stream,
                                  size_t payloadBytes) {
    EngineState state;
    EXPECT_EQ(HI_VOICE_DecReset(state.bytes, mode), HI_VOICE_OK);
    std::vector<int16_t> out;
    for (size_t at = 0; at + payloadBytes <= stream.size(); at += payloadBytes) {
        const std::vector<uint8_t> frame = Frame(stream.data() + at, payloadBytes);
        int16_t pcm[HI_VOICE_MAX_FRAME_SAMPLES + 1];
        uint16_t count = sizeof(pcm);
        EXPECT_EQ(HI_VOICE_DecodeFrame(state.bytes, frame.data(), pcm, &count), HI_VOICE_OK);
        out.insert(out.end(), pcm, pcm + count);
    }
    return out;
}

std::string SourcePath() {
    const std::string path = ScratchPath("voice_source_in.pcm");
    const auto &pcm = SourceSignal();
    WriteBytes(path,
               std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(pcm.data()),
                                    reinterpret_cast<const uint8_t *>(pcm.data() + pcm.size())));
    return path;
}

// Two G.726 decodings of one stream agree when they differ from each other less than either
// differs from the source, and ours reproduces the source nearly as well (within 3 dB; each
// decoder does best on its own encoder's streams). A wrong packing, rate or frame cut makes
// the difference as large as the signal itself.
void ExpectCloseDecodes(const std::vector<int16_t> &source, const std::vector<int16_t> &reference,
                        const std::vector<int16_t> &ours) {
    const double theirs = SnrDb(source, reference), mine = SnrDb(source, ours);
    EXPECT_GE(SnrDb(reference, ours), std::min(theirs, mine));
    EXPECT_GE(mine, theirs - 3.0);
}

struct G726Case {
    int bits;
    const char *format;  // ffmpeg's raw format: "g726" (high bits first) or "g726le"
    int mode;
};

}  // namespace

// G.726 streams encoded by ffmpeg decode like ffmpeg decodes them. The two decoders are not
// bit-exact: their reconstruction differs by one 14-bit step at times (e.g. 584 against
// 588) and the adaptive predictor carries such differences on, so the test asks for a close
// match (ExpectCloseDecodes).
TEST(VoiceEngine, G726AgreesWithFfmpeg) {
    const std::string source = SourcePath();
    const G726Case cases[] = {{2, "g726", 4},    {3, "g726", 5},    {4, "g726", 6},
                              {2, "g726le", 36}, {3, "g726le", 37}, {4, "g726le", 38}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.bits << " bits, mode " << c.mode);
        const std::string tag = std::string(c.format) + std::to_string(c.bits);
        const std::string raw = ScratchPath(tag + ".raw"), ref = ScratchPath(tag + ".pcm");
        const std::string bits = std::to_string(c.bits);
        ASSERT_TRUE(Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", source, "-c:a",
                            c.format, "-code_size", bits, "-f", c.format, raw}));
        ASSERT_TRUE(Ffmpeg({"-f", c.format, "-code_size", bits, "-sample_rate", "8000", "-i", raw,
                            "-f", "s16le", ref}));
        const std::vector<int16_t> reference = ReadPcm(ref);
        const std::vector<int16_t> ours =
            DecodeStream(c.mode, ReadBytes(raw), kFrameSamples * c.bits / 8);
        ASSERT_EQ(ours.size(), reference.size());
        ExpectCloseDecodes(SourceSignal(), reference, ours);
    }
}

// At 40 kbit/s spandsp and ffmpeg do not decode each other's streams (see
// docs/voice-engine.md); the engine must still reproduce what its own encoder made.
TEST(VoiceEngine, G726At40kRoundTrips) {
    for (int mode : {HI_VOICE_MODE_G726_40, HI_VOICE_MODE_G726_40_LE}) {
        SCOPED_TRACE(mode);
        CVoiceEncoder encoder(mode);
        const auto &source = SourceSignal();
        std::vector<uint8_t> payloads;
        uint8_t frame[600];
        for (size_t at = 0; at + kFrameSamples <= source.size(); at += kFrameSamples) {
            const size_t bytes =
                encoder.EncodeFrame(source.data() + at, kFrameSamples, frame, sizeof(frame));
            ASSERT_EQ(bytes, 104u);  // the 104-byte frames the library recognises as G.726-40
            payloads.insert(payloads.end(), frame + 4, frame + bytes);
        }
        EXPECT_GE(SnrDb(source, DecodeStream(mode, payloads, 100)), 25.0);
    }
}

// ffmpeg's IMA ADPCM stream (high nibble first, no headers) cut into frames whose headers
// carry the predictor and step index at each cut: both frame layouts decode bit-exactly
// like ffmpeg's own decoder.
TEST(VoiceEngine, AdpcmMatchesFfmpegBitExactly) {
    const std::string kvag = ScratchPath("ima.kvag"), ref = ScratchPath("ima.pcm");
    ASSERT_TRUE(Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", SourcePath(), "-c:a",
                        "adpcm_ima_ssi", "-f", "kvag", kvag}));
    ASSERT_TRUE(Ffmpeg({"-i", kvag, "-f", "s16le", ref}));
    const std::vector<uint8_t> file = ReadBytes(kvag);
    ASSERT_GT(file.size(), 14u);
    const std::vector<uint8_t> codes(file.begin() + 14, file.end());  // after the KVAG header
    const std::vector<int16_t> reference = ReadPcm(ref);
    ASSERT_EQ(reference.size(), codes.size() * 2);

    std::vector<int> nibbles, stepIndex;  // step index after each nibble
    static const int kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    int index = 0;
    for (uint8_t byte : codes)
        for (int nibble : {byte >> 4, byte & 15}) {
            index = std::clamp(index + kIndexStep[nibble & 7], 0, 88);
            nibbles.push_back(nibble);
            stepIndex.push_back(index);
        }

    EngineState dvi4, ima;
    ASSERT_EQ(HI_VOICE_DecReset(dvi4.bytes, HI_VOICE_MODE_DVI4), HI_VOICE_OK);
    ASSERT_EQ(HI_VOICE_DecReset(ima.bytes, HI_VOICE_MODE_IMA), HI_VOICE_OK);
    for (size_t first = 1; first + kFrameSamples < nibbles.size(); first += kFrameSamples) {
        SCOPED_TRACE(first);
        const int16_t predictor = reference[first - 1];
        const int step = stepIndex[first - 1];
        // DVI4: big-endian predictor before the first sample, then nibbles high first.
        std::vector<uint8_t> payload = {uint8_t(uint16_t(predictor) >> 8), uint8_t(predictor),
                                        uint8_t(step), 0};
        for (size_t i = first; i < first + kFrameSamples; i += 2)
            payload.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
        int16_t pcm[1100];
        uint16_t count = sizeof(pcm);
        ASSERT_EQ(HI_VOICE_DecodeFrame(dvi4.bytes, Frame(payload.data(), payload.size()).data(),
                                       pcm, &count),
                  HI_VOICE_OK);
        ASSERT_EQ(count, kFrameSamples);
        ASSERT_EQ(0, std::memcmp(pcm, &reference[first], kFrameSamples * 2));

        // IMA: the header holds the sample before (little-endian) and is output itself;
        // nibbles low first.
        payload = {uint8_t(predictor), uint8_t(uint16_t(predictor) >> 8), uint8_t(step), 0};
        for (size_t i = first; i < first + kFrameSamples; i += 2)
            payload.push_back(uint8_t(nibbles[i + 1] << 4 | nibbles[i]));
        count = sizeof(pcm);
        ASSERT_EQ(HI_VOICE_DecodeFrame(ima.bytes, Frame(payload.data(), payload.size()).data(), pcm,
                                       &count),
                  HI_VOICE_OK);
        ASSERT_EQ(count, kFrameSamples + 1);
        ASSERT_EQ(0, std::memcmp(pcm, &reference[first - 1], (kFrameSamples + 1) * 2));
    }
}

// What the encoder writes is what ffmpeg reads: the G.726-32 frames the recording writer
// stores (engine mode 6) and the other packing, and DVI4 frames whose headers carry the
// decoder's state at each cut.
TEST(VoiceEngine, EncoderFramesReadByFfmpeg) {
    const auto &source = SourceSignal();
    const std::pair<int, const char *> g726[] = {{HI_VOICE_MODE_G726_32, "g726"},
                                                 {HI_VOICE_MODE_G726_32_LE, "g726le"}};
    for (const auto &[mode, format] : g726) {
        SCOPED_TRACE(format);
        CVoiceEncoder encoder(mode);
        ASSERT_TRUE(encoder.IsValid());
        std::vector<uint8_t> payloads;
        uint8_t frame[600];
        for (size_t at = 0; at + kFrameSamples <= source.size(); at += kFrameSamples) {
            const size_t bytes =
                encoder.EncodeFrame(source.data() + at, kFrameSamples, frame, sizeof(frame));
            ASSERT_EQ(bytes, 84u);
            ASSERT_TRUE(frame[0] == 0 && frame[1] == 1 && frame[2] == 40 && frame[3] == 0);
            payloads.insert(payloads.end(), frame + 4, frame + bytes);
        }
        const std::string raw = ScratchPath(std::string("enc_") + format + ".raw");
        const std::string ref = ScratchPath(std::string("enc_") + format + ".pcm");
        WriteBytes(raw, payloads);
        ASSERT_TRUE(Ffmpeg({"-f", format, "-code_size", "4", "-sample_rate", "8000", "-i", raw,
                            "-f", "s16le", ref}));
        ExpectCloseDecodes(source, ReadPcm(ref), DecodeStream(mode, payloads, 80));
    }

    CVoiceEncoder dvi4(HI_VOICE_MODE_DVI4);
    EngineState state;
    ASSERT_EQ(HI_VOICE_DecReset(state.bytes, HI_VOICE_MODE_DVI4), HI_VOICE_OK);
    std::vector<int16_t> decoded;
    for (size_t at = 0; at + kFrameSamples <= source.size(); at += kFrameSamples) {
        uint8_t frame[600];
        ASSERT_EQ(dvi4.EncodeFrame(source.data() + at, kFrameSamples, frame, sizeof(frame)), 88u);
        if (!decoded.empty()) {  // the header predictor is the last sample of the frame before
            EXPECT_EQ(int16_t(frame[4] << 8 | frame[5]), decoded.back());
        }
        int16_t pcm[400];
        uint16_t count = sizeof(pcm);
        ASSERT_EQ(HI_VOICE_DecodeFrame(state.bytes, frame, pcm, &count), HI_VOICE_OK);
        ASSERT_EQ(count, kFrameSamples);
        decoded.insert(decoded.end(), pcm, pcm + count);
    }
    EXPECT_GE(SnrDb(source, decoded), 20.0);
}

TEST(VoiceEngine, EncoderRefusesFramesItCannotMake) {
    const std::pair<int, size_t> refused[] = {
        {HI_VOICE_MODE_G726_24, 8},     // 24 bits: not a whole 16-bit word
        {HI_VOICE_MODE_G726_32, 1024},  // payload over 510 bytes
        {HI_VOICE_MODE_DVI4, 6},        // 4 + 3 bytes: odd payload
        {HI_VOICE_MODE_IMA, 160},       // IMA frames hold 4k + 1 samples
        {HI_VOICE_MODE_G711A, 0}};
    int16_t pcm[2048] = {};
    uint8_t frame[600];
    for (const auto &[mode, samples] : refused) {
        SCOPED_TRACE(testing::Message() << mode << "/" << samples);
        CVoiceEncoder encoder(mode);
        EXPECT_EQ(encoder.EncodeFrame(pcm, samples, frame, sizeof(frame)), 0u);
    }
    EXPECT_FALSE(CVoiceEncoder(8).IsValid());
    CVoiceEncoder g711(HI_VOICE_MODE_G711U);
    EXPECT_EQ(g711.EncodeFrame(pcm, 320, frame, 100), 0u);  // does not fit the caller's buffer
    EXPECT_EQ(g711.EncodeFrame(pcm, 320, frame, sizeof(frame)), 324u);
}

TEST(VoiceEngine, RefusesBadFramesAndStates) {
    EngineState state;
    EXPECT_EQ(HI_VOICE_DecReset(state.bytes, 8), HI_VOICE_ERR_ARGUMENT);
    EXPECT_EQ(HI_VOICE_DecReset(nullptr, HI_VOICE_MODE_G711A), HI_VOICE_ERR_ARGUMENT);

    const uint8_t frame[] = {0, 1, 2, 0, 0xD5, 0xD5, 0x55, 0x55};
    int16_t pcm[8];
    uint16_t count = sizeof(pcm);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.bytes, frame, pcm, &count),
              HI_VOICE_ERR_STATE);  // never reset
    EXPECT_EQ(count, 0);

    ASSERT_EQ(HI_VOICE_DecReset(state.bytes, HI_VOICE_MODE_G711A), HI_VOICE_OK);
    const std::vector<uint8_t> badHeaders[] = {
        {1, 1, 2, 0}, {0, 2, 2, 0}, {0, 1, 2, 1}, {0, 1, 0, 0}};
    for (const auto &header : badHeaders) {
        uint8_t bad[8];
        std::memcpy(bad, frame, sizeof(bad));
        std::memcpy(bad, header.data(), 4);
        count = sizeof(pcm);
        EXPECT_EQ(HI_VOICE_DecodeFrame(state.bytes, bad, pcm, &count), HI_VOICE_ERR_FRAME);
        EXPECT_EQ(count, 0);
    }

    // The capacity bounds the output; the rest of the frame is dropped.
    int16_t guarded[4] = {7, 7, 7, 7};
    count = 4;  // bytes: two samples
    ASSERT_EQ(HI_VOICE_DecodeFrame(state.bytes, frame, guarded, &count), HI_VOICE_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(guarded[0], 8);
    EXPECT_EQ(guarded[2], 7);

    // ADPCM frames whose header names a step index past the step table's last entry (88):
    // refused, whatever follows; the last entry itself decodes.
    for (const int mode : {HI_VOICE_MODE_DVI4, HI_VOICE_MODE_IMA}) {
        for (const uint8_t stepIndex : {uint8_t(89), uint8_t(255), uint8_t(88)}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << ", step index " << int(stepIndex));
            ASSERT_EQ(HI_VOICE_DecReset(state.bytes, mode), HI_VOICE_OK);
            const uint8_t payload[] = {0x12, 0x34, stepIndex, 0, 0x77, 0x88, 0x99, 0xAA};
            const std::vector<uint8_t> adpcm = Frame(payload, sizeof(payload));
            count = sizeof(pcm);
            const int result = HI_VOICE_DecodeFrame(state.bytes, adpcm.data(), pcm, &count);
            EXPECT_EQ(result, stepIndex <= 88 ? HI_VOICE_OK : HI_VOICE_ERR_FRAME);
            EXPECT_EQ(count, stepIndex <= 88 ? 8 : 0);  // as many as pcm holds
        }
    }

    // A DVI4 frame too short for its own state header.
    ASSERT_EQ(HI_VOICE_DecReset(state.bytes, HI_VOICE_MODE_DVI4), HI_VOICE_OK);
    const uint8_t shortAdpcm[] = {0, 1, 1, 0, 0x12, 0x34};
    count = sizeof(pcm);
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.bytes, shortAdpcm, pcm, &count), HI_VOICE_ERR_FRAME);
}
