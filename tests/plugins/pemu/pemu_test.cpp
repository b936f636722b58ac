// The pemu plugin through its exported functions, on raw streams made by ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plugins/common/annexb_splitter.h"
#include "plugins/media_tool.h"
#include "support/nmea_sentence.h"

using folix::CAnnexBSplitter;
using folix::VideoCodec;
using trimel_test::Frame;
using trimel_test::Plugin;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t kMtime = 1700000000;  // the files' modification time, seconds

std::string MakeStream(const std::string &name, const std::vector<std::string> &codecArgs,
                       int frames, int rate) {
    std::vector<std::string> args = {
        "-f",        "lavfi",
        "-i",        "testsrc=size=160x120:rate=" + std::to_string(rate),
        "-frames:v", std::to_string(frames)};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    const std::string path = trimel_test::Make(name, args);
    if (!path.empty()) {
        utimbuf times{static_cast<time_t>(kMtime), static_cast<time_t>(kMtime)};
        utime(path.c_str(), &times);
    }
    return path;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-g", "10", "-bf", "2"};
const std::vector<std::string> kH265 = {"-c:v", "libx265",      "-g",
                                        "8",    "-x265-params", "log-level=none"};

Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint8_t ParamKinds(VideoCodec codec, const Bytes &data) {
    return trimel_test::ParamKinds(codec == VideoCodec::H265, data);
}

class PemuTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(plugin.module, nullptr) << plugin.error; }
    FOLIX_HANDLE Open(const std::string &path, std::vector<std::string> params = {},
                      int *rc = nullptr) {
        std::vector<FOLIX_OPENPARAM> records(params.size());
        for (size_t i = 0; i < params.size(); ++i)
            std::snprintf(records[i].text, sizeof records[i].text, "%s", params[i].c_str());
        FOLIX_HANDLE handle = 0;
        const int result =
            plugin.FEOpenFile(path.c_str(), 0, records.data(), int(records.size()), 0, &handle);
        if (rc) *rc = result;
        return result == 0 ? handle : 0;
    }
    Plugin plugin{"pemu"};
};

}  // namespace

// Frames equal ffprobe's packets in count, key flags and order; timestamps step by the
// stream's frame rate and the last frame ends at the file's modification time.
TEST_F(PemuTest, FramesMatchFfprobe) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        VideoCodec codec;
        int rate;
        uint8_t codecByte;
    } cases[] = {
        {"pemu_b.h264", kH264, VideoCodec::H264, 30, FOLIX_VCODEC_H264},
        {"pemu_hevc.265", kH265, VideoCodec::H265, 25, FOLIX_VCODEC_HEVC_AV},
        {"pemu_hevc_named.264", kH265, VideoCodec::H265, 15, FOLIX_VCODEC_HEVC_AV},  // mislabelled
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeStream(c.name, c.args, 45, c.rate);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(plugin.CheckFileName(path.c_str()), 0);
        const FOLIX_HANDLE h = Open(path);
        ASSERT_NE(h, 0u);

        FOLIX_FILEINFO info{};
        ASSERT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(info.frameRate, c.rate);
        EXPECT_EQ(info.videoCodec, c.codecByte);
        EXPECT_EQ(uint64_t(info.endTimestamp), kMtime * 1000000);
        EXPECT_EQ(info.durationMs, 45 * 1000 / c.rate);
        EXPECT_EQ(uint64_t(info.beginTimestamp) + uint64_t(info.durationMs) * 1000,
                  uint64_t(info.endTimestamp));
        int32_t codec = 0;
        ASSERT_EQ(plugin.FEGetVideoDecode(h, &codec), 0);
        EXPECT_EQ(codec, c.codecByte);

        const auto frames = trimel_test::ReadAll(plugin, h);
        const auto packets = trimel_test::Probe(path, "v:0");
        ASSERT_EQ(frames.size(), packets.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].type, packets[i].key ? 0u : 1u) << "frame " << i;
            EXPECT_LE(std::llabs(int64_t(frames[i].data.size()) - packets[i].size), 1)
                << "frame " << i;
            EXPECT_EQ(frames[i].timestamp,
                      uint64_t(info.beginTimestamp) + uint64_t(std::llround(i * 1e6 / c.rate)));
            if (frames[i].type == 0) {
                const uint8_t all = c.codec == VideoCodec::H264
                                        ? folix::kParamSps | folix::kParamPps
                                        : folix::kParamVps | folix::kParamSps | folix::kParamPps;
                EXPECT_EQ(ParamKinds(c.codec, frames[i].data), all) << "frame " << i;
            }
        }
        EXPECT_EQ(plugin.FECloseFile(h), 0);
        EXPECT_NE(plugin.FECloseFile(h), 0) << "a closed handle is unknown";
    }
}

TEST_F(PemuTest, FrameRateFromParameterSetsDefaultAndOpenParam) {
    const std::string timed = MakeStream("pemu_rate.h264", kH264, 20, 50);
    const std::string untimed =
        MakeStream("pemu_untimed.h265",
                   {"-c:v", "libx265", "-x265-params", "log-level=none:vui-timing-info=0"}, 20, 50);
    ASSERT_FALSE(timed.empty());
    ASSERT_FALSE(untimed.empty());
    struct Case {
        std::string path;
        std::vector<std::string> params;
        int rate;
    } cases[] = {
        {timed, {}, 50},           {untimed, {}, 25},
        {untimed, {"fps=10"}, 10}, {timed, {"other=1", " FPS = 20 "}, 20},
        {timed, {"fps=abc"}, 50},  {timed, {"fps=0"}, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + (c.params.empty() ? "" : " " + c.params.back()));
        const FOLIX_HANDLE h = Open(c.path, c.params);
        ASSERT_NE(h, 0u);
        FOLIX_FILEINFO info{};
        ASSERT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(info.frameRate, c.rate);
        EXPECT_EQ(info.durationMs, 20 * 1000 / c.rate);
        const auto frames = trimel_test::ReadAll(plugin, h, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].timestamp - frames[0].timestamp, uint64_t(1000000 / c.rate));
        plugin.FECloseFile(h);
    }
}

// A stream whose parameter sets come only once, at its start: every key frame still comes
// out with them, in front of its slices.
TEST_F(PemuTest, KeyFramesGetParameterSetsTheStreamSentOnce) {
    const std::string source = MakeStream("pemu_once_src.h264", kH264, 30, 25);
    ASSERT_FALSE(source.empty());
    const Bytes stream = ReadBytes(source);
    Bytes stripped, firstSets;
    size_t unitCount = 0;
    CAnnexBSplitter splitter(VideoCodec::H264);
    splitter.SetNalSink([&](const CAnnexBSplitter::NalUnit &nal) {
        if (nal.paramSet && nal.offset > 64) return;  // drop all but the first SPS and PPS
        const uint8_t *begin = stream.data() + nal.offset;
        if (nal.paramSet) firstSets.insert(firstSets.end(), begin, begin + nal.size);
        stripped.insert(stripped.end(), begin, begin + nal.size);
    });
    splitter.SetUnitSink([&](const CAnnexBSplitter::AccessUnit &) { ++unitCount; });
    splitter.Feed(stream.data(), stream.size());
    splitter.Finish();
    const std::string path = trimel_test::TmpPath("pemu_once.h264");
    ASSERT_TRUE(trimel_test::WriteFile(path, std::string(stripped.begin(), stripped.end())));

    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    const auto frames = trimel_test::ReadAll(plugin, h);
    ASSERT_EQ(frames.size(), unitCount);
    size_t keys = 0;
    for (const Frame &f : frames) {
        if (f.type != 0) continue;
        ++keys;
        ASSERT_GE(f.data.size(), firstSets.size());
        EXPECT_TRUE(std::equal(firstSets.begin(), firstSets.end(), f.data.begin()));
    }
    EXPECT_EQ(keys, 3u);
    plugin.FECloseFile(h);
}

// Seeks land on the key frame at or before the time; backward steps walk the key frames
// back to the first and then report the end.
TEST_F(PemuTest, SeekAndBackwardKeyFrames) {
    const std::string path = MakeStream("pemu_seek.h264", kH264, 50, 25);  // keys at 0,10,...,40
    ASSERT_FALSE(path.empty());
    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    FOLIX_FILEINFO info{};
    plugin.FEGetFileInfo(h, &info);
    const uint64_t begin = uint64_t(info.beginTimestamp), period = 40000;
    auto seek = [&](uint64_t t) { return plugin.FESeekIFrame(h, uint32_t(t), uint32_t(t >> 32)); };
    auto next = [&]() {
        std::vector<Frame> f;
        EXPECT_EQ(trimel_test::ReadOnce(plugin.FEReadFrame, h, f), 0);
        return f.empty() ? Frame{} : f[0];
    };
    struct Case {
        uint64_t time;
        uint64_t expected;
    } cases[] = {{begin + 25 * period, begin + 20 * period},
                 {begin + 20 * period, begin + 20 * period},
                 {0, begin},
                 {begin + 1000 * period, begin + 40 * period}};
    for (const Case &c : cases) {
        ASSERT_EQ(seek(c.time), 0);
        const Frame f = next();
        EXPECT_EQ(f.timestamp, c.expected);
        EXPECT_EQ(f.type, 0u);
    }

    // After reading into the group of frame 30, backward play gives 30, 20, 10, 0, then ends.
    ASSERT_EQ(seek(begin + 30 * period), 0);
    next();
    next();
    std::vector<uint64_t> back;
    std::vector<Frame> f;
    while (trimel_test::ReadOnce(plugin.FEForwardIFrame, h, f) == 0 && back.size() < 10) {
        EXPECT_EQ(f.back().type, 0u);
        back.push_back((f.back().timestamp - begin) / period);
    }
    EXPECT_EQ(back, (std::vector<uint64_t>{30, 20, 10, 0}));
    // Reading on continues after the key frame given last.
    EXPECT_EQ(next().timestamp, begin + period);
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    EXPECT_EQ(next().timestamp, begin);
    plugin.FECloseFile(h);
}

TEST_F(PemuTest, GpsLogBesideTheStream) {
    // 2 s at 25 fps, keys every 10 frames; fixes at 0.5 s steps from the begin, the one at
    // 1 s without a fix.
    const std::string path = MakeStream("pemu_gps.h264", kH264, 50, 25);
    ASSERT_FALSE(path.empty());
    constexpr uint64_t kBegin = 1797314400000000ull;  // 2026-12-15 06:00:00 UTC
    std::string log;
    for (int i = 0; i < 4; ++i) {
        char body[128];
        std::snprintf(body, sizeof body,
                      "GPRMC,06000%d.%02d,%c,4722.6147,N,00832.5016,E,24.0,87.0,151226,,,A", i / 2,
                      i % 2 * 50, i == 2 ? 'V' : 'A');
        log += trimel_test::NmeaSentence(body);
    }
    ASSERT_TRUE(trimel_test::WriteFile(trimel_test::TmpPath("pemu_gps.GPS"), log));
    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    FOLIX_FILEINFO info{};
    plugin.FEGetFileInfo(h, &info);
    EXPECT_EQ(uint64_t(info.beginTimestamp), kBegin) << "the first fix is the begin";

    const std::vector<Frame> frames = trimel_test::ReadAll(plugin, h);
    std::vector<uint64_t> infoTimes;
    size_t video = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(frames[i].timestamp, frames[i - 1].timestamp) << i;
        }
        if (frames[i].type == 3) {
            infoTimes.push_back(frames[i].timestamp - kBegin);
            int32_t fix = 0;
            std::memcpy(&fix, frames[i].data.data() + 4, sizeof fix);
            EXPECT_EQ(fix, infoTimes.size() == 3 ? 0 : 1);
        } else {
            ++video;
        }
    }
    EXPECT_EQ(video, 50u);
    EXPECT_EQ(infoTimes, (std::vector<uint64_t>{0, 500000, 1000000, 1500000}));

    // The info-frame pass, and a seek: fixes resume at the key frame's time.
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    std::vector<Frame> only;
    while (trimel_test::ReadOnce(plugin.FEReadFrame, h, only, FOLIX_REQUEST_INFO_ONLY) == 0 &&
           only.size() < 10) {
    }
    EXPECT_EQ(only.size(), 4u);
    const uint64_t key30 = kBegin + 30 * 40000;
    ASSERT_EQ(plugin.FESeekIFrame(h, uint32_t(key30), uint32_t(key30 >> 32)), 0);
    std::vector<uint64_t> after;
    for (const Frame &f : trimel_test::ReadAll(plugin, h))
        if (f.type == 3) after.push_back(f.timestamp - kBegin);
    EXPECT_EQ(after, (std::vector<uint64_t>{1500000}));

    // Reads that want sound and info frames pass over the stream's units: the log alone.
    ASSERT_EQ(plugin.FESetFrameTypes(h, 1u << FOLIX_FRAME_AUDIO | 1u << FOLIX_FRAME_INFO), 0);
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    std::vector<uint64_t> logOnly;
    for (const Frame &f : trimel_test::ReadAll(plugin, h)) logOnly.push_back(f.timestamp - kBegin);
    EXPECT_EQ(logOnly, (std::vector<uint64_t>{0, 500000, 1000000, 1500000}));
    EXPECT_EQ(plugin.FESetFrameTypes(h, 1u << FOLIX_FRAME_KEY), 1) << "the log still comes";
    ASSERT_EQ(plugin.FESetFrameTypes(h, 0), 0);
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    EXPECT_EQ(trimel_test::ReadAll(plugin, h).size(), frames.size());
    plugin.FECloseFile(h);
}

TEST_F(PemuTest, BadInputAndQueries) {
    const std::string good = MakeStream("pemu_bad_src.h264", kH264, 20, 25);
    ASSERT_FALSE(good.empty());
    const Bytes stream = ReadBytes(good);
    const std::string text = trimel_test::TmpPath("pemu_text.h264");
    const std::string empty = trimel_test::TmpPath("pemu_empty.h264");
    const std::string headerOnly = trimel_test::TmpPath("pemu_header_only.h264");
    const std::string truncated = trimel_test::TmpPath("pemu_truncated.h264");
    const std::string folder = trimel_test::TmpPath("pemu_folder.h264");
    ASSERT_TRUE(trimel_test::WriteFile(text, "this is not a video stream\n"));
    ASSERT_TRUE(trimel_test::WriteFile(empty, ""));
    ASSERT_TRUE(trimel_test::WriteFile(headerOnly, std::string("\0\0\0\1\x67", 5)));
    ASSERT_TRUE(trimel_test::WriteFile(
        truncated, std::string(stream.begin(), stream.begin() + stream.size() / 2)));
    mkdir(folder.c_str(), 0755);
    struct Case {
        std::string path;
        int check, open;
    } cases[] = {
        {text, 1, 1},
        {empty, 1, 1},
        {folder, 1, 1},
        {headerOnly, 0, 2},  // a raw stream without a single picture
        {good + ".missing", 1, 1},
        {truncated, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plugin.CheckFileName(c.path.c_str()), c.check);
        int rc = -1;
        const FOLIX_HANDLE h = Open(c.path, {}, &rc);
        EXPECT_EQ(rc, c.open);
        if (h) {
            const auto frames = trimel_test::ReadAll(plugin, h);
            EXPECT_GT(frames.size(), 0u);
            EXPECT_LT(frames.size(), 20u);
            plugin.FECloseFile(h);
        }
    }
    FOLIX_HANDLE h = 0;
    EXPECT_EQ(plugin.FEOpenFile(good.c_str(), 1, nullptr, 0, 0, &h), 1) << "one camera only";

    h = Open(good);
    ASSERT_NE(h, 0u);
    std::vector<Frame> f;
    EXPECT_NE(trimel_test::ReadOnce(plugin.FEReadFrame, h, f, FOLIX_REQUEST_INFO_ONLY), 0)
        << "no info frames";
    uint8_t terminal[100];
    std::memset(terminal, 0xAB, sizeof terminal);
    EXPECT_EQ(plugin.FEGetTerminalInfo(h, terminal), 0);
    EXPECT_EQ(terminal[90], 0);
    FOLIX_WAVEFORMATEX wave{};
    uint32_t extra = 0;
    int32_t acodec = 0, aparam = 0;
    EXPECT_EQ(plugin.FEGetWaveFormat(h, &wave, &extra, &acodec, &aparam), 0);
    EXPECT_EQ(acodec, -2);
    int32_t io = -1;
    EXPECT_EQ(plugin.FEGetIOName(h, &io), 0);
    EXPECT_EQ(io, 0);
    plugin.FECloseFile(h);

    FOLIX_FILEINFO info{};
    EXPECT_EQ(plugin.FEGetFileInfo(0, &info), 1);
    EXPECT_EQ(plugin.FEReadFrame(0x1234, nullptr, nullptr), 1);
    EXPECT_EQ(trimel_test::ReadOnce(plugin.FEReadFrame, 0, f), 1);
}
