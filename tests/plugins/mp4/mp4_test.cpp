// The mp4 plugin through its exported functions, on recordings made by ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "plugins/common/annexb_splitter.h"
#include "plugins/media_tool.h"

using folix::CAnnexBSplitter;
using folix::VideoCodec;
using media_tool::Frame;
using media_tool::Plugin;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t kCreated = 1700000000ULL * 1000000ULL;  // 2023-11-14 22:13:20 UTC
const std::vector<std::string> kVideoIn = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"};
const std::vector<std::string> kAudioIn = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000"};

std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint8_t ParamKinds(VideoCodec codec, const Bytes &data) {
    uint8_t kinds = 0;
    CAnnexBSplitter splitter(codec);
    splitter.SetNalSink([&kinds](const CAnnexBSplitter::NalUnit &nal) { kinds |= nal.paramSet; });
    splitter.Feed(data.data(), data.size());
    splitter.Finish();
    return kinds;
}

bool IsVideo(const Frame &f) { return f.type == 0 || f.type == 1; }

class Mp4Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(plugin.module, nullptr) << plugin.error; }
    FOLIX_HANDLE Open(const std::string &path, int channel = 0, int *rc = nullptr) {
        FOLIX_HANDLE handle = 0;
        const int result = plugin.FEOpenFile(path.c_str(), channel, nullptr, 0, 0, &handle);
        if (rc) *rc = result;
        return result == 0 ? handle : 0;
    }
    uint64_t Begin(FOLIX_HANDLE h) {
        FOLIX_FILEINFO info{};
        EXPECT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        return info.beginTimestamp;
    }
    Plugin plugin{"mp4"};
};

}  // namespace

// Video and audio frames equal ffprobe's packet lists (count, key flags, order, sizes),
// merged in time order; video in Annex-B with parameter sets in every key frame; AAC as
// ADTS; presentation times, or decode times for streams with B-frames.
TEST_F(Mp4Test, FramesMatchFfprobe) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        VideoCodec codec;
        bool bframes;
        int32_t audioCodec;
    } cases[] = {
        {"clip_h264_aac.mp4",
         Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "2", "-c:a", "aac", "-ac", "1",
                                    "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, true, FOLIX_ACODEC_AAC},
        {"clip_h265_ulaw.mov",
         Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx265", "-g", "8", "-bf", "0", "-x265-params", "log-level=none",
                                    "-c:a", "pcm_mulaw", "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H265, false, FOLIX_ACODEC_G711_ULAW},
        {"clip_h264_pcm.mov",
         Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "0", "-c:a", "pcm_s16be",
                                    "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, false, FOLIX_ACODEC_NONE},
        {"clip_h264_alaw.mkv",
         Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "2", "-c:a", "pcm_alaw",
                                    "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, true, FOLIX_ACODEC_G711_ALAW},
        {"clip_h265_aac.ts",
         Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx265", "-g", "8", "-x265-params", "log-level=none", "-c:a",
                                    "aac", "-ac", "1"}}),
         VideoCodec::H265, true, FOLIX_ACODEC_AAC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = media_tool::Make(c.name, c.args);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(plugin.CheckFileName(path.c_str()), 0);
        const FOLIX_HANDLE h = Open(path);
        ASSERT_NE(h, 0u);

        FOLIX_FILEINFO info{};
        ASSERT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(info.videoCodec, c.codec == VideoCodec::H264 ? 1 : 4);
        EXPECT_EQ(info.frameRate, 25);
        EXPECT_NEAR(info.durationMs, 2000, 100);
        EXPECT_NEAR(double(info.endTimestamp - info.beginTimestamp) / 1000, info.durationMs, 1);
        if (c.name.find(".ts") == std::string::npos) {
            EXPECT_EQ(info.beginTimestamp, kCreated);
            EXPECT_EQ(info.beginTime.wYear, 2023);
            EXPECT_EQ(info.beginTime.wMonth, 11);
            EXPECT_EQ(info.beginTime.wDay, 14);
            EXPECT_EQ(info.beginTime.wHour, 22);
            EXPECT_EQ(info.beginTime.wMinute, 13);
        }
        FOLIX_WAVEFORMATEX wave{};
        uint32_t extra = 1;
        int32_t acodec = 0, aparam = 0;
        ASSERT_EQ(plugin.FEGetWaveFormat(h, &wave, &extra, &acodec, &aparam), 0);
        EXPECT_EQ(acodec, c.audioCodec);
        EXPECT_EQ(wave.nChannels, 1);
        EXPECT_EQ(wave.nSamplesPerSec, 16000u);
        EXPECT_EQ(wave.wBitsPerSample, 16);

        const auto frames = media_tool::ReadAll(plugin, h);
        std::vector<Frame> video, audio;
        for (size_t i = 0; i < frames.size(); ++i) {
            (IsVideo(frames[i]) ? video : audio).push_back(frames[i]);
            if (i > 0) {
                EXPECT_GE(frames[i].timestamp, frames[i - 1].timestamp) << "frame " << i;
            }
        }
        const auto vp = media_tool::Probe(path, "v:0");
        const auto ap = media_tool::Probe(path, "a:0");
        ASSERT_EQ(video.size(), vp.size());
        ASSERT_EQ(audio.size(), ap.size());
        // With B-frames the n-th frame in file order has the n-th presentation time in time
        // order (its decode time, whether or not the container stores decode times).
        std::vector<double> times;
        for (const auto &p : vp) times.push_back(p.ptsTime);
        if (c.bframes) std::sort(times.begin(), times.end());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].type, vp[i].key ? 0u : 1u) << "video " << i;
            const double expected = times[i] - times[0];
            EXPECT_NEAR(double(video[i].timestamp - video[0].timestamp), expected * 1e6, 2) << "video " << i;
            EXPECT_TRUE(video[i].data.size() >= 4 && video[i].data[0] == 0 && video[i].data[1] == 0)
                << "Annex-B start code, video " << i;
            if (video[i].type == 0) {
                EXPECT_EQ(ParamKinds(c.codec, video[i].data),
                          c.codec == VideoCodec::H264 ? folix::kParamSps | folix::kParamPps
                                                      : folix::kParamVps | folix::kParamSps | folix::kParamPps);
            }
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            ASSERT_EQ(audio[i].type, 2u);
            if (c.audioCodec == FOLIX_ACODEC_AAC) {
                ASSERT_GE(audio[i].data.size(), 7u);
                EXPECT_EQ(audio[i].data[0], 0xFF) << "ADTS, audio " << i;
                EXPECT_EQ(audio[i].data[1] & 0xF6, 0xF0) << "ADTS, audio " << i;
                const size_t adtsLength = ((audio[i].data[3] & 3) << 11) | (audio[i].data[4] << 3) | (audio[i].data[5] >> 5);
                EXPECT_EQ(adtsLength, audio[i].data.size());
            } else {
                EXPECT_EQ(int64_t(audio[i].data.size()), ap[i].size) << "audio " << i;
            }
        }
        EXPECT_EQ(plugin.FECloseFile(h), 0);
    }
}

TEST_F(Mp4Test, TerminalInfoNamesAndSixteenBitOrder) {
    const std::string path = media_tool::Make(
        "clip_names.mov", Args({kVideoIn, {"-f", "lavfi", "-i", "aevalsrc=0.25:s=8000", "-t", "1", "-c:v", "libx264",
                                           "-c:a", "pcm_s16be", "-metadata", "make=AcmeCam", "-metadata",
                                           "model=DC-9 with a model name longer than the field"}}));
    ASSERT_FALSE(path.empty());
    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    FOLIX_TERMINALINFO t;
    std::memset(&t, 0x5A, sizeof t);
    ASSERT_EQ(plugin.FEGetTerminalInfo(h, &t), 0);
    EXPECT_STREQ(t.deviceName, "AcmeCam");
    EXPECT_EQ(std::string(t.model), std::string("DC-9 with a model name longer than the field").substr(0, 31));
    EXPECT_EQ(t.watermark, 0);
    EXPECT_EQ(t.serial[0], 0);
    // Big-endian PCM comes out little-endian: 0.25 full scale = 8192 = 0x2000.
    for (const Frame &f : media_tool::ReadAll(plugin, h)) {
        if (f.type != 2) continue;
        ASSERT_GE(f.data.size(), 2u);
        EXPECT_EQ(f.data[0] | (f.data[1] << 8), 8192);
        break;
    }
    plugin.FECloseFile(h);
}
