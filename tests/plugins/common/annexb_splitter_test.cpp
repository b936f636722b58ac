// Cutting Annex-B streams into access units, and completing key frames with parameter sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "plugins/common/annexb_splitter.h"
#include "plugins/common/param_set_cache.h"
#include "plugins/media_tool.h"

using folix::CAnnexBSplitter;
using folix::CParamSetCache;
using folix::VideoCodec;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A NAL unit with a 4-byte start code; payload bytes after the header are 0x55.
Bytes Nal(std::initializer_list<uint8_t> header, size_t payload = 4, bool shortStartCode = false) {
    Bytes out = shortStartCode ? Bytes{0, 0, 1} : Bytes{0, 0, 0, 1};
    out.insert(out.end(), header);
    out.insert(out.end(), payload, 0x55);
    return out;
}

std::vector<CAnnexBSplitter::AccessUnit> Split(VideoCodec codec, const Bytes &stream,
                                               size_t chunk) {
    std::vector<CAnnexBSplitter::AccessUnit> units;
    CAnnexBSplitter splitter(codec);
    splitter.SetUnitSink([&units](const CAnnexBSplitter::AccessUnit &u) { units.push_back(u); });
    for (size_t at = 0; at < stream.size(); at += chunk)
        splitter.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
    splitter.Finish();
    return units;
}

// H.264 units: AUD, SPS, PPS, SEI, IDR and P slices (0x80 after the header: first_mb_in_slice 0).
const Bytes kAud264 = Nal({0x09, 0xF0}, 0), kSps264 = Nal({0x67, 0x42}),
            kPps264 = Nal({0x68, 0xCE}), kSei264 = Nal({0x06, 0x05}), kIdr = Nal({0x65, 0x88}),
            kIdr2 = Nal({0x65, 0x40}), kP = Nal({0x41, 0x9A}, 4, true), kP2 = Nal({0x41, 0x20});
// H.265 units: VPS, SPS, PPS, IDR_W_RADL, TRAIL_R, suffix SEI; 0x80 = first slice segment.
const Bytes kVps = Nal({0x40, 0x01, 0x0C}), kSps265 = Nal({0x42, 0x01, 0x01}),
            kPps265 = Nal({0x44, 0x01, 0xC1}), kIdr265 = Nal({0x26, 0x01, 0xAF}),
            kTrail = Nal({0x02, 0x01, 0xD0}), kTrail2 = Nal({0x02, 0x01, 0x50}),
            kSuffixSei = Nal({0x50, 0x01, 0x05});

}  // namespace

TEST(AnnexBSplitter, AccessUnitBoundaries) {
    struct Case {
        const char *name;
        VideoCodec codec;
        Bytes stream;
        std::vector<std::vector<Bytes>> units;  // expected units, as lists of NAL units
        std::vector<bool> keys;
        std::vector<uint8_t> params;
    } cases[] = {
        {"h264 two-slice IDR then P frames",
         VideoCodec::H264,
         Cat({kAud264, kSps264, kPps264, kSei264, kIdr, kIdr2, kAud264, kP, kP2, kSei264, kP}),
         {{kAud264, kSps264, kPps264, kSei264, kIdr, kIdr2}, {kAud264, kP, kP2}, {kSei264, kP}},
         {true, false, false},
         {folix::kParamSps | folix::kParamPps, 0, 0}},
        {"h264 without delimiters",
         VideoCodec::H264,
         Cat({kSps264, kPps264, kIdr, kP, kP, kIdr}),
         {{kSps264, kPps264, kIdr}, {kP}, {kP}, {kIdr}},
         {true, false, false, true},
         {folix::kParamSps | folix::kParamPps, 0, 0, 0}},
        {"h265 IRAP with parameter sets, suffix SEI stays",
         VideoCodec::H265,
         Cat({kVps, kSps265, kPps265, kIdr265, kSuffixSei, kTrail, kTrail2, kSuffixSei, kTrail}),
         {{kVps, kSps265, kPps265, kIdr265, kSuffixSei}, {kTrail, kTrail2, kSuffixSei}, {kTrail}},
         {true, false, false},
         {folix::kParamVps | folix::kParamSps | folix::kParamPps, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t(1), size_t(3), c.stream.size()}) {
            const auto units = Split(c.codec, c.stream, chunk);
            ASSERT_EQ(units.size(), c.units.size()) << "chunk " << chunk;
            uint64_t offset = 0;
            for (size_t i = 0; i < units.size(); ++i) {
                Bytes expected;
                for (const Bytes &nal : c.units[i])
                    expected.insert(expected.end(), nal.begin(), nal.end());
                EXPECT_EQ(units[i].offset, offset) << "unit " << i;
                EXPECT_EQ(units[i].size, expected.size()) << "unit " << i;
                EXPECT_EQ(units[i].key, c.keys[i]) << "unit " << i;
                EXPECT_EQ(units[i].paramSets, c.params[i]) << "unit " << i;
                offset += expected.size();
            }
        }
    }
}

TEST(AnnexBSplitter, LeadingGarbageTrailingZerosAndTruncation) {
    // Bytes before the first start code are skipped; of the four zeros before the P slice's
    // 01, three make its 4-byte start code and one trails the unit before; a unit cut inside its
    // header still ends the stream cleanly.
    const Bytes stream =
        Cat({Bytes{0x12, 0x00, 0x34}, kSps264, kPps264, kIdr, Bytes{0, 0}, kP, Bytes{0, 0, 0, 1}});
    const auto units = Split(VideoCodec::H264, stream, 2);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].offset, 3u);
    EXPECT_EQ(units[0].size, kSps264.size() + kPps264.size() + kIdr.size() + 1);
    EXPECT_EQ(units[1].offset + units[1].size, stream.size());
    EXPECT_TRUE(Split(VideoCodec::H264, Bytes{0, 0, 0, 0, 0}, 1).empty());
}

TEST(AnnexBSplitter, LooksLikeStream) {
    EXPECT_TRUE(CAnnexBSplitter::LooksLikeStream(VideoCodec::H264, kSps264.data(), kSps264.size()));
    EXPECT_TRUE(CAnnexBSplitter::LooksLikeStream(VideoCodec::H264, kP.data(), kP.size()));
    EXPECT_TRUE(CAnnexBSplitter::LooksLikeStream(VideoCodec::H265, kVps.data(), kVps.size()));
    EXPECT_FALSE(
        CAnnexBSplitter::LooksLikeStream(VideoCodec::H265, kSps264.data(), kSps264.size()));
    EXPECT_FALSE(CAnnexBSplitter::LooksLikeStream(VideoCodec::H264, kVps.data(), kVps.size()));
    const Bytes text = {'R', 'I', 'F', 'F', 0, 0, 0, 1};
    EXPECT_FALSE(CAnnexBSplitter::LooksLikeStream(VideoCodec::H264, text.data(), text.size()));
}

TEST(ParamSetCache, KeyFramesGetTheLastParameterSets) {
    CParamSetCache cache(VideoCodec::H264);
    Bytes out;
    EXPECT_FALSE(cache.Complete(kIdr.data(), kIdr.size(), out)) << "nothing remembered yet";
    const Bytes first = Cat({kSps264, kPps264, kIdr});
    cache.Observe(first.data(), first.size());
    EXPECT_FALSE(cache.Complete(first.data(), first.size(), out)) << "already complete";

    const Bytes bare = Cat({kAud264, kIdr});
    ASSERT_TRUE(cache.Complete(bare.data(), bare.size(), out));
    EXPECT_EQ(out, Cat({kAud264, kSps264, kPps264, kIdr})) << "the delimiter stays first";

    // A new SPS replaces the old one; the PPS seen before is kept.
    const Bytes sps2 = Nal({0x67, 0x64}, 6);
    cache.Observe(sps2.data(), sps2.size());
    ASSERT_TRUE(cache.Complete(kIdr.data(), kIdr.size(), out));
    EXPECT_EQ(out, Cat({sps2, kPps264, kIdr}));
}

// A real stream from the encoder splits into ffprobe's packets: count, key flags and sizes.
// FFmpeg's HEVC parser leaves the zero_byte of a 4-byte start code with the unit before, so
// single sizes may differ by one byte there; the total must not.
TEST(AnnexBSplitter, MatchesFfprobeOnEncodedStreams) {
    struct Case {
        const char *name;
        VideoCodec codec;
        std::vector<std::string> args;
    } cases[] = {
        {"split_h264.h264",
         VideoCodec::H264,
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "60", "-c:v", "libx264",
          "-g", "12", "-bf", "2", "-x264-params", "slices=2"}},
        {"split_h265.h265",
         VideoCodec::H265,
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "40", "-c:v", "libx265",
          "-g", "10", "-x265-params", "log-level=none:slices=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = trimel_test::Make(c.name, c.args);
        ASSERT_FALSE(path.empty());
        std::ifstream in(path, std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto units = Split(c.codec, stream, 4096);
        const auto packets = trimel_test::Probe(path, "v:0");
        ASSERT_EQ(units.size(), packets.size());
        int64_t unitBytes = 0, packetBytes = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].key, packets[i].key) << "unit " << i;
            EXPECT_LE(std::abs(int64_t(units[i].size) - packets[i].size), 1) << "unit " << i;
            unitBytes += units[i].size;
            packetBytes += packets[i].size;
        }
        EXPECT_EQ(unitBytes, packetBytes);
        EXPECT_EQ(units.front().offset, 0u);
    }
}
