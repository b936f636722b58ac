// The play position under control sequences, through the exports on real MP4 recordings:
// seeks on one and four channels, playing and paused; Play after SetPlayTime, after Stop and
// twice; frames large enough to fill the video ring; B-frame streams to their end and
// captures at a time of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/player.h"
#include "support/run_program.h"
#include "support/test_scratch.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
constexpr uint64_t kFrameUs = 40000;  // 25 fps
constexpr uint64_t kKeyUs = 1000000;  // a key frame every 25 frames

// The pictures and ends the host's callbacks received.
struct Host {
    struct Picture {
        int32_t channel;
        uint64_t timestamp;  // from the recordings' begin
        std::string md5;
    };
    uint64_t begin = UtcUs(kBegin);
    bool hash = false;
    std::mutex mutex;
    std::vector<Picture> pictures;
    size_t picturesAtEnd = 0;
    int ends = 0;

    static void OnPicture(int32_t channel, const uint8_t *y, int32_t yPitch, const uint8_t *u,
                          const uint8_t *v, int32_t uvPitch, int32_t width, int32_t height,
                          uint32_t low, uint32_t high, int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        Picture p{channel, (uint64_t(high) << 32 | low) - self->begin, ""};
        if (self->hash) p.md5 = PictureMd5(y, yPitch, u, v, uvPitch, width, height);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pictures.push_back(p);
    }
    static void OnEnd(int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->picturesAtEnd = self->pictures.size();
        ++self->ends;
    }
    std::vector<Picture> Pictures(int channel = -1) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Picture> out;
        for (const auto &p : pictures)
            if (channel < 0 || p.channel == channel) out.push_back(p);
        return out;
    }
    int Ends() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.clear();
    }
    // The newest picture timestamp of a channel (0 when none).
    uint64_t Newest(int channel) {
        uint64_t newest = 0;
        for (const auto &p : Pictures(channel)) newest = std::max(newest, p.timestamp);
        return newest;
    }
};

TRIMEL_HANDLE OpenChannels(const std::string &file, int count) {
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    int32_t inFile[TRIMEL_MAX_CHANNELS] = {};
    TRIMEL_WINDOW windows[TRIMEL_MAX_CHANNELS] = {};
    for (int i = 0; i < count; ++i) std::snprintf(names[i], TRIMEL_PATH_SIZE, "%s", file.c_str());
    TRIMEL_HANDLE h = nullptr;
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, count, nullptr, 0, 0, &h), 0);
    return h;
}

int32_t PlayTime(TRIMEL_HANDLE h) {
    int32_t ms = -1;
    TRIMEL_GetPlayTime(h, &ms);
    return ms;
}

class PlaybackControl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }
};

// Every frame from the key frame at or before the seek target to 2 s after the target arrives
// exactly once on every channel, whether the handle played or was paused at the seek.
TEST_F(PlaybackControl, SeekLandsOnTheKeyFrameAndShowsEveryFrameFromThere) {
    const std::string clip = MakeMp4({"position.mp4", 6, 160, 120, 25, kBegin});
    ASSERT_FALSE(clip.empty());
    struct Case {
        int channels;
        int32_t fromMs, toMs;
        bool paused;
    } cases[] = {{1, 4000, 1500, false}, {1, 500, 3500, false},  {1, 4000, 1500, true},
                 {1, 500, 3500, true},   {4, 4000, 1500, false}, {4, 500, 3500, false},
                 {4, 4000, 1500, true},  {4, 500, 3500, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.fromMs) +
                     " -> " + std::to_string(c.toMs) + (c.paused ? " ms, paused" : " ms"));
        TRIMEL_HANDLE h = OpenChannels(clip, c.channels);
        ASSERT_NE(h, nullptr);
        Host host;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetPlayTime(h, c.fromMs), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_TRUE(WaitFor([&] { return PlayTime(h) >= c.fromMs + 300; }, 5000));
        if (c.paused) {
            ASSERT_EQ(TRIMEL_Pause(h, 1), 0);
        }
        host.Clear();
        ASSERT_EQ(TRIMEL_SetPlayTime(h, c.toMs), 0);
        EXPECT_EQ(PlayTime(h), c.toMs);
        if (c.paused) {
            ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
        }
        const uint64_t target = uint64_t(c.toMs) * 1000;
        const uint64_t landing = target / kKeyUs * kKeyUs;
        const uint64_t until = target + 2000000;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (int ch = 0; ch < c.channels; ++ch)
                    if (host.Newest(ch) < until) return false;
                return true;
            },
            10000));
        ASSERT_EQ(TRIMEL_CloseFile(h), 0);
        for (int ch = 0; ch < c.channels; ++ch) {
            std::map<uint64_t, int> seen;
            for (const auto &p : host.Pictures(ch))
                if (p.timestamp >= landing && p.timestamp < until) ++seen[p.timestamp];
            int missing = 0, repeated = 0;
            for (uint64_t t = landing; t < until; t += kFrameUs) {
                if (seen[t] == 0) ++missing;
                if (seen[t] > 1) ++repeated;
            }
            EXPECT_EQ(missing, 0) << "channel " << ch;
            EXPECT_EQ(repeated, 0) << "channel " << ch;
        }
    }
}

// Play goes on from the position (never from the file start) and turns the selected sound on.
TEST_F(PlaybackControl, PlayContinuesFromThePositionWithItsSound) {
    ClipSpec spec{"continue.mp4", 5, 160, 120, 25, kBegin};
    spec.sound = true;
    const std::string clip = MakeMp4(spec);
    ASSERT_FALSE(clip.empty());
    enum Sequence { kSeekThenPlay, kStopThenPlay, kPlayTwice };
    for (Sequence sequence : {kSeekThenPlay, kStopThenPlay, kPlayTwice}) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        TRIMEL_HANDLE h = OpenChannels(clip, 2);
        ASSERT_NE(h, nullptr);
        Host host;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_PlaySound(h, 1), 0);
        if (sequence == kSeekThenPlay) {
            ASSERT_EQ(TRIMEL_SetPlayTime(h, 2500), 0);
        } else {
            ASSERT_EQ(TRIMEL_Play(h), 0);
            ASSERT_TRUE(WaitFor([&] { return PlayTime(h) >= 2500; }, 6000));
            if (sequence == kStopThenPlay) {
                ASSERT_EQ(TRIMEL_Stop(h), 0);
            }
        }
        const uint64_t position = uint64_t(PlayTime(h)) * 1000;
        host.Clear();
        ASSERT_EQ(TRIMEL_Play(h), 0);
        EXPECT_GE(PlayTime(h), int32_t(position / 1000));
        ASSERT_TRUE(WaitFor([&] { return host.Pictures().size() >= 20; }, 5000));
        for (const auto &p : host.Pictures())
            EXPECT_GE(p.timestamp + kKeyUs, position) << "channel " << p.channel;
        CMulPlay &play = *static_cast<CMulPlay *>(h);
        EXPECT_TRUE(play.Channel(1)->SoundPlaying());
        EXPECT_FALSE(play.Channel(0)->SoundPlaying());
        ASSERT_EQ(TRIMEL_CloseFile(h), 0);
    }
}

// Frames large enough that ten of them do not fit the video ring: none is dropped.
TEST_F(PlaybackControl, LargeFramesAreAllShown) {
    struct Case {
        int side;  // about side x side bytes per frame
    } cases[] = {{160}, {352}, {480}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " x " + std::to_string(c.side) + " noise");
        ClipSpec spec{"large" + std::to_string(c.side) + ".mp4", 1, c.side, c.side, 25, kBegin};
        spec.noise = true;
        const std::string clip = MakeMp4(spec);
        ASSERT_FALSE(clip.empty());
        TRIMEL_HANDLE h = OpenChannels(clip, 1);
        ASSERT_NE(h, nullptr);
        Host host;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(h, -3), 0);  // a quarter of the normal speed
        EXPECT_TRUE(WaitFor([&] { return host.Ends() > 0; }, 15000));
        ASSERT_EQ(TRIMEL_CloseFile(h), 0);
        std::map<uint64_t, int> seen;
        for (const auto &p : host.Pictures()) ++seen[p.timestamp];
        EXPECT_EQ(seen.size(), 25u);
        EXPECT_EQ(host.Pictures().size(), 25u);
    }
}

// B-frame streams: every picture once with its own timestamp and ffmpeg's pixels, the end
// after the last one; stepping to a time gives ffmpeg's picture of that time.
TEST_F(PlaybackControl, BFrameStreamsShowEveryPictureAndCaptureAtATime) {
    struct Case {
        const char *codec;
        const char *name;
    } cases[] = {{"libx264", "bframes264.mp4"}, {"libx265", "bframes265.mp4"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        ClipSpec spec{c.name, 2, 320, 240, 25, kBegin};
        spec.codec = c.codec;
        spec.bframes = 2;
        const std::string clip = MakeMp4(spec);
        ASSERT_FALSE(clip.empty());
        const auto reference = FrameMd5(clip);
        ASSERT_EQ(reference.size(), 50u);

        TRIMEL_HANDLE h = OpenChannels(clip, 1);
        ASSERT_NE(h, nullptr);
        Host host;
        host.hash = true;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(h, -1), 0);
        ASSERT_TRUE(WaitFor([&] { return host.Ends() > 0; }, 15000));
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            EXPECT_EQ(host.picturesAtEnd, 50u);
        }
        std::map<uint64_t, int> seen;
        for (const auto &p : host.Pictures()) {
            ++seen[p.timestamp];
            const auto it = reference.find(int64_t(p.timestamp));
            ASSERT_NE(it, reference.end()) << p.timestamp;
            EXPECT_EQ(p.md5, it->second) << "picture at " << p.timestamp;
        }
        EXPECT_EQ(seen.size(), 50u);
        EXPECT_EQ(host.Pictures().size(), 50u);

        // Steps from a seek up to the picture due at a time, as trimel capture does (which
        // never plays: a playing channel thread would show pictures of its own meanwhile).
        ASSERT_EQ(TRIMEL_Stop(h), 0);
        for (int32_t at : {0, 1000, 1320, 1880}) {
            ASSERT_EQ(TRIMEL_SetPlayTime(h, at), 0);
            host.Clear();
            for (int i = 0; i < 60; ++i) {
                TRIMEL_PlayOneFrame(h, 0, 0);
                const auto pictures = host.Pictures();
                if (!pictures.empty() && pictures.back().timestamp + kFrameUs > uint64_t(at) * 1000)
                    break;
            }
            const auto pictures = host.Pictures();
            ASSERT_FALSE(pictures.empty()) << "at " << at;
            EXPECT_EQ(pictures.back().timestamp, uint64_t(at) * 1000) << "at " << at;
            EXPECT_EQ(pictures.back().md5, reference.at(int64_t(at) * 1000)) << "at " << at;
            const std::string bmp =
                (ScratchFolder("playback") / ("bframes_at" + std::to_string(at) + ".bmp")).string();
            EXPECT_EQ(TRIMEL_CaptureBMP(h, 0, bmp.c_str()), 0);
        }
        ASSERT_EQ(TRIMEL_CloseFile(h), 0);

        // The command finds the picture too.
        const std::string out = (ScratchFolder("playback") / "bframes_cli.jpg").string();
        EXPECT_EQ(RunProgram({std::string(TRIMEL_BUILD_DIR) + "/bin/trimel", "capture", "--at",
                              "1000", "-y", "-o", out, clip}),
                  0);
    }
}

}  // namespace
