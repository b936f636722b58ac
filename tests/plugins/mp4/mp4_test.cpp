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
using trimel_test::Frame;
using trimel_test::Plugin;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t kCreated = 1700000000ULL * 1000000ULL;  // 2023-11-14 22:13:20 UTC
const std::vector<std::string> kVideoIn = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"};
const std::vector<std::string> kAudioIn = {"-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=16000"};

std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint8_t ParamKinds(VideoCodec codec, const Bytes &data) {
    return trimel_test::ParamKinds(codec == VideoCodec::H265, data);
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
        return uint64_t(info.beginTimestamp);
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
         Args({kVideoIn,
               kAudioIn,
               {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "2", "-c:a", "aac", "-ac", "1",
                "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, true, FOLIX_ACODEC_AAC},
        {"clip_h265_ulaw.mov",
         Args({kVideoIn,
               kAudioIn,
               {"-t", "2", "-c:v", "libx265", "-g", "8", "-bf", "0", "-x265-params",
                "log-level=none", "-c:a", "pcm_mulaw", "-metadata",
                "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H265, false, FOLIX_ACODEC_G711_ULAW},
        {"clip_h264_pcm.mov",
         Args({kVideoIn,
               kAudioIn,
               {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "0", "-c:a", "pcm_s16be",
                "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, false, FOLIX_ACODEC_NONE},
        {"clip_h264_alaw.mkv",
         Args({kVideoIn,
               kAudioIn,
               {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "2", "-c:a", "pcm_alaw",
                "-metadata", "creation_time=2023-11-14T22:13:20Z"}}),
         VideoCodec::H264, true, FOLIX_ACODEC_G711_ALAW},
        {"clip_h265_aac.ts",
         Args({kVideoIn,
               kAudioIn,
               {"-t", "2", "-c:v", "libx265", "-g", "8", "-x265-params",
                "log-level=none:open-gop=0", "-c:a", "aac", "-ac", "1"}}),
         VideoCodec::H265, true, FOLIX_ACODEC_AAC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = trimel_test::Make(c.name, c.args);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(plugin.CheckFileName(path.c_str()), 0);
        const FOLIX_HANDLE h = Open(path);
        ASSERT_NE(h, 0u);

        FOLIX_FILEINFO info{};
        ASSERT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(info.videoCodec, c.codec == VideoCodec::H264 ? 1 : 4);
        EXPECT_EQ(info.frameRate, 25);
        EXPECT_NEAR(info.durationMs, 2000, 100);
        EXPECT_NEAR(double(uint64_t(info.endTimestamp) - uint64_t(info.beginTimestamp)) / 1000,
                    info.durationMs, 1);
        if (c.name.find(".ts") == std::string::npos) {
            EXPECT_EQ(uint64_t(info.beginTimestamp), kCreated);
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

        const auto frames = trimel_test::ReadAll(plugin, h);
        std::vector<Frame> video, audio;
        for (size_t i = 0; i < frames.size(); ++i) {
            (IsVideo(frames[i]) ? video : audio).push_back(frames[i]);
            if (i > 0) {
                EXPECT_GE(frames[i].timestamp, frames[i - 1].timestamp) << "frame " << i;
            }
        }
        const auto vp = trimel_test::Probe(path, "v:0");
        const auto ap = trimel_test::Probe(path, "a:0");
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
            EXPECT_NEAR(double(video[i].timestamp - video[0].timestamp), expected * 1e6, 2)
                << "video " << i;
            EXPECT_TRUE(video[i].data.size() >= 4 && video[i].data[0] == 0 && video[i].data[1] == 0)
                << "Annex-B start code, video " << i;
            if (video[i].type == 0) {
                EXPECT_EQ(ParamKinds(c.codec, video[i].data),
                          c.codec == VideoCodec::H264
                              ? folix::kParamSps | folix::kParamPps
                              : folix::kParamVps | folix::kParamSps | folix::kParamPps);
            }
        }
        // From the second key frame on, the video alone is a stream a decoder takes without
        // error, and AAC frames are a valid ADTS stream.
        std::string stream, adts;
        size_t keysSeen = 0, streamFrames = 0;
        for (const Frame &f : video) {
            keysSeen += f.type == 0;
            if (keysSeen < 2) continue;
            stream.append(f.data.begin(), f.data.end());
            ++streamFrames;
        }
        for (const Frame &f : audio) adts.append(f.data.begin(), f.data.end());
        const std::string streamPath =
            trimel_test::TmpPath(c.name + (c.codec == VideoCodec::H264 ? ".h264" : ".h265"));
        ASSERT_TRUE(trimel_test::WriteFile(streamPath, stream));
        EXPECT_EQ(trimel_test::DecodeErrors(streamPath), "");
        EXPECT_EQ(int64_t(trimel_test::Probe(streamPath, "v:0").size()), int64_t(streamFrames));
        if (c.audioCodec == FOLIX_ACODEC_AAC) {
            const std::string adtsPath = trimel_test::TmpPath(c.name + ".aac");
            ASSERT_TRUE(trimel_test::WriteFile(adtsPath, adts));
            EXPECT_EQ(trimel_test::DecodeErrors(adtsPath), "");
            EXPECT_EQ(trimel_test::Probe(adtsPath, "a:0").size(), audio.size());
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            ASSERT_EQ(audio[i].type, 2u);
            if (c.audioCodec == FOLIX_ACODEC_AAC) {
                ASSERT_GE(audio[i].data.size(), 7u);
                EXPECT_EQ(audio[i].data[0], 0xFF) << "ADTS, audio " << i;
                EXPECT_EQ(audio[i].data[1] & 0xF6, 0xF0) << "ADTS, audio " << i;
                const size_t adtsLength = ((audio[i].data[3] & 3) << 11) | (audio[i].data[4] << 3) |
                                          (audio[i].data[5] >> 5);
                EXPECT_EQ(adtsLength, audio[i].data.size());
            } else {
                EXPECT_EQ(int64_t(audio[i].data.size()), ap[i].size) << "audio " << i;
            }
        }
        EXPECT_EQ(plugin.FECloseFile(h), 0);
    }
}

// Reads that want only sound and info frames give exactly the sound and info frames of a full
// read, in its order, without one picture (MP4 leaves the pictures unread, TS drops them); a
// seek still lands on its key frame, and 0 brings the pictures back.
TEST_F(Mp4Test, FrameTypesLeaveThePicturesOut) {
    const std::string sidecarLog =
        trimel_test::NmeaSentence(
            "GPRMC,221320.00,A,4722.6147,N,00832.5016,E,24.0,87.0,141123,,,A") +
        trimel_test::NmeaSentence(
            "GPRMC,221321.00,A,4722.6148,N,00832.5017,E,24.0,87.0,141123,,,A");
    const struct Case {
        std::string name, extension;
    } cases[] = {{"types_h264_aac", ".mp4"}, {"types_h264_aac", ".ts"}};
    constexpr uint32_t kSoundAndInfo = 1u << FOLIX_FRAME_AUDIO | 1u << FOLIX_FRAME_INFO;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string path = trimel_test::Make(
            c.name + c.extension,
            Args({kVideoIn,
                  kAudioIn,
                  {"-t", "2", "-c:v", "libx264", "-g", "10", "-bf", "0", "-c:a", "aac", "-ac", "1",
                   "-metadata", "creation_time=2023-11-14T22:13:20Z"}}));
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(trimel_test::WriteFile(trimel_test::TmpPath(c.name + ".nmea"), sidecarLog));
        const FOLIX_HANDLE h = Open(path);
        ASSERT_NE(h, 0u);
        std::vector<Frame> wanted;
        for (Frame &f : trimel_test::ReadAll(plugin, h))
            if (!IsVideo(f)) wanted.push_back(std::move(f));
        ASSERT_FALSE(wanted.empty());

        ASSERT_EQ(plugin.FESeekBegin(h), 0);
        ASSERT_EQ(plugin.FESetFrameTypes(h, kSoundAndInfo), 0);
        const std::vector<Frame> got = trimel_test::ReadAll(plugin, h);
        ASSERT_EQ(got.size(), wanted.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, wanted[i].type) << i;
            EXPECT_EQ(got[i].timestamp, wanted[i].timestamp) << i;
            EXPECT_EQ(got[i].data, wanted[i].data) << i;
        }

        // A seek to the second key frame gives what it gives with the pictures, less them.
        const uint64_t key = Begin(h) + 400000;
        auto seekAndRead = [&](uint32_t types) {
            EXPECT_EQ(plugin.FESetFrameTypes(h, types), 0);
            EXPECT_EQ(plugin.FESeekIFrame(h, uint32_t(key), uint32_t(key >> 32)), 0);
            std::vector<std::pair<uint32_t, uint64_t>> read;
            for (const Frame &f : trimel_test::ReadAll(plugin, h))
                if (!IsVideo(f)) read.emplace_back(f.type, f.timestamp);
            return read;
        };
        const auto withPictures = seekAndRead(0);
        ASSERT_FALSE(withPictures.empty());
        EXPECT_EQ(seekAndRead(kSoundAndInfo), withPictures);

        ASSERT_EQ(plugin.FESetFrameTypes(h, 0), 0);
        ASSERT_EQ(plugin.FESeekBegin(h), 0);
        size_t pictures = 0;
        for (const Frame &f : trimel_test::ReadAll(plugin, h)) pictures += IsVideo(f);
        EXPECT_EQ(pictures, 50u);
        plugin.FECloseFile(h);
    }
}

TEST_F(Mp4Test, TerminalInfoNamesAndSixteenBitOrder) {
    const std::string path = trimel_test::Make(
        "clip_names.mov",
        Args({kVideoIn,
              {"-f", "lavfi", "-i", "aevalsrc=0.25:s=8000", "-t", "1", "-c:v", "libx264", "-c:a",
               "pcm_s16be", "-metadata", "make=AcmeCam", "-metadata",
               "model=DC-9 with a model name longer than the field"}}));
    ASSERT_FALSE(path.empty());
    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    FOLIX_TERMINALINFO t;
    std::memset(&t, 0x5A, sizeof t);
    ASSERT_EQ(plugin.FEGetTerminalInfo(h, &t), 0);
    EXPECT_STREQ(t.deviceName, "AcmeCam");
    EXPECT_EQ(std::string(t.model),
              std::string("DC-9 with a model name longer than the field").substr(0, 31));
    EXPECT_EQ(t.watermark, 0);
    EXPECT_EQ(t.serial[0], 0);
    // Big-endian PCM comes out little-endian: 0.25 full scale = 8192 = 0x2000.
    for (const Frame &f : trimel_test::ReadAll(plugin, h)) {
        if (f.type != 2) continue;
        ASSERT_GE(f.data.size(), 2u);
        EXPECT_EQ(f.data[0] | (f.data[1] << 8), 8192);
        break;
    }
    plugin.FECloseFile(h);
}

// In every container: a seek lands on the key frame at or before the time (the first for
// earlier times, the last for later ones); backward steps walk the key frames back to the
// first and then end; after a rewind the file reads as it did after the open.
TEST_F(Mp4Test, SeekBackwardAndRewind) {
    const auto base = Args({kVideoIn,
                            kAudioIn,
                            {"-t", "4", "-c:v", "libx264", "-g", "25", "-bf", "2", "-sc_threshold",
                             "0", "-c:a", "aac", "-ac", "1"}});
    for (const std::string name : {"seek.mp4", "seek.mkv", "seek.ts"}) {
        SCOPED_TRACE(name);
        const std::string path = trimel_test::Make(name, base);  // key frames every second
        ASSERT_FALSE(path.empty());
        const FOLIX_HANDLE h = Open(path);
        ASSERT_NE(h, 0u);
        const std::vector<Frame> all = trimel_test::ReadAll(plugin, h);
        std::vector<uint64_t> keys;
        for (const Frame &f : all) {
            if (f.type == 0) keys.push_back(f.timestamp);
        }
        ASSERT_EQ(keys.size(), 4u);

        auto seekThenRead = [&](uint64_t t) {
            EXPECT_EQ(plugin.FESeekIFrame(h, uint32_t(t), uint32_t(t >> 32)), 0);
            std::vector<Frame> f;
            for (int reads = 0; reads < 100; ++reads) {
                if (trimel_test::ReadOnce(plugin.FEReadFrame, h, f) != 0) break;
                for (const Frame &frame : f) {
                    if (IsVideo(frame)) return frame;
                }
            }
            return Frame{};
        };
        struct Case {
            uint64_t time, expected;
        } cases[] = {{keys[2] + 500000, keys[2]},
                     {keys[1], keys[1]},
                     {keys[1] - 1, keys[0]},
                     {0, keys[0]},
                     {keys[3] + 60000000, keys[3]}};
        for (const Case &c : cases) {
            const Frame f = seekThenRead(c.time);
            EXPECT_EQ(f.type, 0u) << "seek to " << c.time;
            EXPECT_EQ(f.timestamp, c.expected) << "seek to " << c.time;
        }

        // Into the group of key 2, then backwards: 2, 1, 0, end.
        seekThenRead(keys[2]);
        std::vector<Frame> more;
        trimel_test::ReadOnce(plugin.FEReadFrame, h, more);
        trimel_test::ReadOnce(plugin.FEReadFrame, h, more);
        std::vector<uint64_t> back;
        std::vector<Frame> f;
        while (trimel_test::ReadOnce(plugin.FEForwardIFrame, h, f) == 0 && back.size() < 10) {
            EXPECT_EQ(f.back().type, 0u);
            back.push_back(f.back().timestamp);
        }
        EXPECT_EQ(back, (std::vector<uint64_t>{keys[2], keys[1], keys[0]}));

        ASSERT_EQ(plugin.FESeekBegin(h), 0);
        const std::vector<Frame> again = trimel_test::ReadAll(plugin, h);
        ASSERT_EQ(again.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(again[i].timestamp, all[i].timestamp) << "frame " << i;
            EXPECT_EQ(again[i].type, all[i].type) << "frame " << i;
            EXPECT_EQ(again[i].data, all[i].data) << "frame " << i;
        }
        plugin.FECloseFile(h);
    }
}

namespace {

std::string Sentence(const std::string &body) { return trimel_test::NmeaSentence(body); }

FOLIX_GPSRECORD GpsOf(const Frame &f) {
    FOLIX_GPSRECORD r{};
    if (f.data.size() >= 4 + sizeof r) std::memcpy(&r, f.data.data() + 4, sizeof r);
    return r;
}

}  // namespace

// A log beside the recording becomes info frames at their UTC times, merged by time; with
// no creation time in the container the first fix gives the begin.
TEST_F(Mp4Test, SidecarNmeaLog) {
    const std::string path = trimel_test::Make(
        "gps_clip.mp4", Args({kVideoIn, {"-t", "3", "-c:v", "libx264", "-g", "25"}}));
    ASSERT_FALSE(path.empty());
    // 2023-11-14 22:13:19 no fix yet, then fixes at :20, :21, :22 (the last with GGA quality 2).
    const std::string log =
        Sentence("GPRMC,221319,V,,,,,,,141123,,,N") +
        Sentence("GPRMC,221320,A,2230.0000,N,11315.0000,E,10.0,90.0,141123,,,A") +
        "junk that is no sentence\r\n" +
        Sentence("GNRMC,221321,A,2230.0100,N,11315.0200,E,20.0,91.0,141123,,,A") +
        Sentence("GPGGA,221322,2230.0200,N,11315.0400,E,2,09,0.9,10.0,M,,M,,") +
        Sentence("GPRMC,221322,A,2230.0200,N,11315.0400,E,30.0,92.0,141123,,,D");
    const std::string logPath = trimel_test::TmpPath("gps_clip.NMEA");
    ASSERT_TRUE(trimel_test::WriteFile(logPath, log));
    const FOLIX_HANDLE h = Open(path);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Begin(h), kCreated) << "begin = the first fix";

    const std::vector<Frame> frames = trimel_test::ReadAll(plugin, h);
    std::vector<Frame> info;
    size_t videoBeforeFirstFix = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(frames[i].timestamp, frames[i - 1].timestamp);
        }
        if (frames[i].type == 3) info.push_back(frames[i]);
        if (IsVideo(frames[i]) && frames[i].timestamp < kCreated) ++videoBeforeFirstFix;
    }
    EXPECT_EQ(videoBeforeFirstFix, 0u);
    struct Expected {
        uint64_t time;
        int32_t fix;
        double lat, lon;
        uint16_t speed100, course;
    } expected[] = {
        {kCreated - 1000000, 0, 0, 0, 0, 0},
        {kCreated, 1, 22.5, 113.25, 1852, 90},
        {kCreated + 1000000, 1, 22.5 + 0.01 / 60, 113.25 + 0.02 / 60, 3704, 91},
        {kCreated + 2000000, 2, 22.5 + 0.02 / 60, 113.25 + 0.04 / 60, 5556, 92},
    };
    ASSERT_EQ(info.size(), std::size(expected));
    for (size_t i = 0; i < info.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(info[i].data.size(), 48u);
        EXPECT_EQ(info[i].data[0] | (info[i].data[1] << 8), 1) << "flags: a GPS record follows";
        EXPECT_EQ(info[i].timestamp, expected[i].time);
        const FOLIX_GPSRECORD r = GpsOf(info[i]);
        EXPECT_EQ(r.fix, expected[i].fix);
        EXPECT_EQ(r.speedUnit, 1);
        EXPECT_DOUBLE_EQ(double(r.latitude), expected[i].lat);
        EXPECT_DOUBLE_EQ(double(r.longitude), expected[i].lon);
        EXPECT_EQ(r.speed100, expected[i].speed100);
        EXPECT_EQ(r.course, expected[i].course);
    }

    // The info-frame pass gets the info frames alone, then the end.
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    std::vector<Frame> only;
    while (trimel_test::ReadOnce(plugin.FEReadFrame, h, only, FOLIX_REQUEST_INFO_ONLY) == 0 &&
           only.size() < 100) {
    }
    ASSERT_EQ(only.size(), info.size());
    for (size_t i = 0; i < only.size(); ++i) EXPECT_EQ(only[i].data, info[i].data);
    plugin.FECloseFile(h);

    // The container's creation time, when it has one, comes before the log's first fix.
    const std::string dated = trimel_test::Make(
        "gps_dated.mkv",
        Args({kVideoIn,
              {"-t", "1", "-c:v", "libx264", "-metadata", "creation_time=2024-01-02T03:04:05Z"}}));
    ASSERT_FALSE(dated.empty());
    ASSERT_TRUE(trimel_test::WriteFile(trimel_test::TmpPath("gps_dated.nmea"), log));
    const FOLIX_HANDLE d = Open(dated);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(Begin(d), 1704164645ULL * 1000000ULL);
    size_t infoCount = 0;
    for (const Frame &f : trimel_test::ReadAll(plugin, d)) infoCount += f.type == 3;
    EXPECT_EQ(infoCount, 4u);
    plugin.FECloseFile(d);
}

TEST_F(Mp4Test, ChannelSelectsTheVideoStream) {
    const std::string path = trimel_test::Make(
        "two_cameras.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                            "-i", "testsrc2=size=320x240:rate=25", "-map", "0:v", "-map", "1:v",
                            "-t", "1", "-c:v", "libx264", "-bf", "0"});
    ASSERT_FALSE(path.empty());
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        FOLIX_HANDLE h = 0;
        ASSERT_EQ(plugin.FEOpenFile(path.c_str(), channel, nullptr, 0, 0, &h), 0);
        const auto frames = trimel_test::ReadAll(plugin, h);
        const auto packets = trimel_test::Probe(path, "v:" + std::to_string(channel));
        ASSERT_EQ(frames.size(), packets.size());
        // Length prefixes become start codes of the same size: non-key frames keep their size.
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].type == 1) {
                EXPECT_EQ(int64_t(frames[i].data.size()), packets[i].size) << i;
            }
        }
        plugin.FECloseFile(h);
    }
    FOLIX_HANDLE h = 0;
    EXPECT_EQ(plugin.FEOpenFile(path.c_str(), 2, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(plugin.FEOpenFile(path.c_str(), -1, nullptr, 0, 0, &h), 1);
}

// Files that are not ours, ours but unreadable, damaged or cut short.
TEST_F(Mp4Test, BadInput) {
    const auto clip =
        Args({kVideoIn, kAudioIn, {"-t", "2", "-c:v", "libx264", "-g", "10", "-c:a", "aac"}});
    const std::string whole = trimel_test::Make("bad_src.mp4", clip);
    const std::string fast =
        trimel_test::Make("bad_src_fast.mp4", Args({clip, {"-movflags", "+faststart"}}));
    const std::string ts = trimel_test::Make("bad_src.ts", clip);
    const std::string raw =
        trimel_test::Make("bad_raw.h264", Args({kVideoIn, {"-t", "1", "-c:v", "libx264"}}));
    const std::string part2 =
        trimel_test::Make("bad_part2.mp4", Args({kVideoIn, {"-t", "1", "-c:v", "mpeg4"}}));
    const std::string audioOnly =
        trimel_test::Make("bad_audio_only.mp4", Args({kAudioIn, {"-t", "1", "-c:a", "aac"}}));
    for (const std::string *p : {&whole, &fast, &ts, &raw, &part2, &audioOnly})
        ASSERT_FALSE(p->empty());

    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto write = [](const std::string &name, const std::string &data) {
        const std::string path = trimel_test::TmpPath(name);
        EXPECT_TRUE(trimel_test::WriteFile(path, data));
        return path;
    };
    std::string noise(100000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    std::string damaged = bytes(fast);
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 4000 && i < damaged.size(); ++i)
        damaged[i] = char(i * 7);
    const std::string folder = trimel_test::TmpPath("bad_folder.mp4");
    mkdir(folder.c_str(), 0755);

    struct Case {
        std::string path;
        int check, open;
        bool shortRead;  // opens, and reading ends before the whole recording
    } cases[] = {
        {write("bad_text.mp4", "not a recording at all\n"), 1, 1, false},
        {write("bad_noise.ts", noise), 1, 1, false},
        {write("bad_empty.mkv", ""), 1, 1, false},
        {raw, 1, 1, false},  // left to the raw-stream plugin
        {folder, 1, 1, false},
        {whole + ".missing", 1, 1, false},
        {write("bad_no_index.mp4", bytes(whole).substr(0, bytes(whole).size() / 2)), 1, 2, false},
        {part2, 1, 2, false},
        {audioOnly, 1, 2, false},
        {write("bad_cut.mp4", bytes(fast).substr(0, bytes(fast).size() / 2)), 0, 0, true},
        {write("bad_cut.ts", bytes(ts).substr(0, bytes(ts).size() / 2)), 0, 0, true},
        {write("bad_damaged.mp4", damaged), 0, 0, false},
    };
    const size_t fullFrames = [&] {
        const FOLIX_HANDLE h = Open(fast);
        const size_t n = trimel_test::ReadAll(plugin, h).size();
        plugin.FECloseFile(h);
        return n;
    }();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plugin.CheckFileName(c.path.c_str()), c.check);
        int rc = -1;
        const FOLIX_HANDLE h = Open(c.path, 0, &rc);
        EXPECT_EQ(rc, c.open);
        if (!h) continue;
        const auto frames = trimel_test::ReadAll(plugin, h);
        EXPECT_GT(frames.size(), 0u);
        if (c.shortRead) {
            EXPECT_LT(frames.size(), fullFrames);
        }
        std::vector<Frame> f;
        EXPECT_NE(trimel_test::ReadOnce(plugin.FEReadFrame, h, f), 0) << "the end stays the end";
        plugin.FECloseFile(h);
    }

    FOLIX_FILEINFO info{};
    std::vector<Frame> f;
    EXPECT_EQ(plugin.FEGetFileInfo(0, &info), 1);
    EXPECT_EQ(trimel_test::ReadOnce(plugin.FEReadFrame, 0xDEAD, f), 1);
    EXPECT_EQ(plugin.FEOpenFile(nullptr, 0, nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(plugin.CheckFileName(nullptr), 1);
}
