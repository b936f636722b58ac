// The playback engine on real recordings (MP4 made by ffmpeg, .grec made by trimel mkrec)
// through the real plugins and the display library drawing to memory (window 0).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "access/folix_mgr.h"
#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/player.h"
#include "support/test_scratch.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
constexpr const char *kBeginLater = "2026-12-15T06:00:05Z";

// Everything the host's callbacks received.
struct Host {
    struct Picture {
        int32_t channel;
        uint64_t timestamp;
        std::string md5;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Picture> pictures;
    std::vector<std::pair<int32_t, uint64_t>> infos;
    std::atomic<int> ends{0};
    std::atomic<int32_t> endReason{-1};
    std::atomic<TRIMEL_USER> endUser{0};
    bool hashPictures = true;
    // Pictures from this time on take a while to reach the list, as a slow host's would.
    uint64_t slowFrom = UINT64_MAX;

    static void OnPicture(int32_t channel, const uint8_t *y, int32_t yPitch, const uint8_t *u,
                          const uint8_t *v, int32_t uvPitch, int32_t width, int32_t height,
                          uint32_t low, uint32_t high, int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        Picture p{channel, uint64_t(high) << 32 | low, "", Clock::now()};
        if (self->hashPictures) p.md5 = PictureMd5(y, yPitch, u, v, uvPitch, width, height);
        if (p.timestamp >= self->slowFrom) Sleep(300);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pictures.push_back(p);
    }
    static void OnEnd(int32_t reason, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        self->endReason = reason;
        self->endUser = user;
        ++self->ends;
    }
    static void OnInfo(int32_t channel, const uint8_t *, uint32_t, uint64_t timestamp,
                       TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->infos.push_back({channel, timestamp});
    }
    void Attach(TRIMEL_HANDLE h) {
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(this), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetBFrameCallBack(h, TRIMEL_USER(this), &Host::OnInfo), 0);
    }
    std::vector<Picture> Pictures(int channel = -1) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Picture> out;
        for (const auto &p : pictures)
            if (channel < 0 || p.channel == channel) out.push_back(p);
        return out;
    }
    std::vector<std::pair<int32_t, uint64_t>> Infos() {
        std::lock_guard<std::mutex> lock(mutex);
        return infos;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.clear();
        infos.clear();
    }
};

class Playback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }

    // Opens the files as channels 0.. with window 0 (or the given windows).
    TRIMEL_HANDLE Open(const std::vector<std::string> &files, std::vector<int32_t> inFile = {},
                       std::vector<TRIMEL_WINDOW> windows = {}) {
        char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
        inFile.resize(files.size(), 0);
        windows.resize(files.size(), 0);
        for (size_t i = 0; i < files.size(); ++i)
            std::snprintf(names[i], TRIMEL_PATH_SIZE, "%s", files[i].c_str());
        TRIMEL_HANDLE h = nullptr;
        const int result = TRIMEL_OpenFile(nullptr, names, inFile.data(), windows.data(),
                                           int32_t(files.size()), nullptr, 0, 0, &h);
        EXPECT_EQ(result, 0);
        return result == 0 ? h : nullptr;
    }
    static CMulPlay &Play(TRIMEL_HANDLE h) { return *static_cast<CMulPlay *>(h); }
    static int32_t PlayTime(TRIMEL_HANDLE h) {
        int32_t ms = -1;
        EXPECT_EQ(TRIMEL_GetPlayTime(h, &ms), 0);
        return ms;
    }
};

TEST_F(Playback, TwoRecordingsFiveSecondsApartShareOneTimeLine) {
    const std::string early = MakeMp4({"early.mp4", 4, 352, 288, 25, kBegin});
    const std::string late = MakeMp4({"late.mp4", 4, 352, 288, 25, kBeginLater});
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(late.empty());
    TRIMEL_HANDLE h = Open({late, early});
    ASSERT_NE(h, nullptr);

    TRIMEL_FILEINFO info{};
    ASSERT_EQ(TRIMEL_GetFileInfo(h, &info), 0);
    EXPECT_EQ(uint64_t{info.beginTimestamp}, UtcUs(kBegin));
    EXPECT_EQ(info.durationMs, 9000);  // the later one's 5 s offset plus its 4 s
    EXPECT_EQ(uint64_t{info.endTimestamp}, UtcUs(kBegin) + 9000000);
    char text[TRIMEL_FILEINFO_TEXT_SIZE] = {};
    ASSERT_EQ(TRIMEL_GetFileInfoEx(h, text), 0);
    EXPECT_NE(std::string(text).find(",9000,0,0," + std::to_string(UtcUs(kBegin)) + "," +
                                     std::to_string(UtcUs(kBegin) + 9000000)),
              std::string::npos)
        << text;

    Host host;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    // The clock starts at the earlier recording's begin, not 5 s on at the later one's.
    EXPECT_LT(PlayTime(h), 1000);
    // The later channel shows its first picture at once, then waits for the clock.
    ASSERT_TRUE(WaitFor([&] { return !host.Pictures(0).empty(); }, 2000));
    EXPECT_EQ(host.Pictures(0).front().timestamp, UtcUs(kBeginLater));
    Sleep(1500);
    EXPECT_EQ(host.Pictures(0).size(), 1u);
    EXPECT_GT(host.Pictures(1).size(), 20u);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// These tests check that every picture and info frame arrives, intact and once; keeping up
// with the clock is measured by bench_playback. A frame that comes late is skipped by design,
// so the clips play slower than they could: the suite runs two programs at once, and other
// tests may take both processor cores (the conversion tests encode on a thread of their own).
// Sanitizer builds run several times slower still, so there the clips play at a quarter speed.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int32_t kNoLossRate = -3;
constexpr int32_t kNoLossFastRate = -3;
constexpr int kNoLossWaitMs = 40000;
#else
constexpr int32_t kNoLossRate = -1;     // half speed
constexpr int32_t kNoLossFastRate = 0;  // normal speed, two cameras
constexpr int kNoLossWaitMs = 20000;
#endif

TEST_F(Playback, EveryPictureMatchesFfmpegAndNoneIsLost) {
    const std::string clip = MakeMp4({"md5.mp4", 3, 352, 288, 25, kBegin});
    const auto reference = FrameMd5(clip);
    ASSERT_EQ(reference.size(), 75u);
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    Host host;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);  // Play starts at normal speed
    // Slowing down once pictures flow, with frames queued ahead of the clock: none of those
    // may be lost, nor may any later picture be decoded without its references.
    ASSERT_TRUE(WaitFor([&] { return host.Pictures().size() >= 5; }, 5000));
    ASSERT_EQ(TRIMEL_SetPlayRate(h, kNoLossRate), 0);
    ASSERT_TRUE(WaitFor([&] { return host.ends > 0; }, kNoLossWaitMs));
    const auto pictures = host.Pictures();
    EXPECT_EQ(pictures.size(), reference.size());
    const uint64_t begin = UtcUs(kBegin);
    for (const auto &p : pictures) {
        const auto it = reference.find(int64_t(p.timestamp - begin));
        ASSERT_NE(it, reference.end()) << p.timestamp - begin;
        EXPECT_EQ(p.md5, it->second) << "picture at " << p.timestamp - begin;
    }
    // The end came after the last picture and only once, with (0, user).
    Sleep(300);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.endReason, 0);
    EXPECT_EQ(host.endUser, TRIMEL_USER(&host));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, ClockFollowsRateCodesPauseAndFrameMode) {
    const std::string clip = MakeMp4({"clock.mp4", 4, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    struct Case {
        int32_t rate;
        double speed;
    } cases[] = {{12, 1.2}, {2, 4.0}, {-1, 0.5}};
    for (const auto &c : cases) {
        ASSERT_EQ(TRIMEL_SetPlayRate(h, c.rate), 0);
        const int32_t before = PlayTime(h);
        const auto start = Clock::now();
        Sleep(2000);
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double media = PlayTime(h) - before;
        EXPECT_NEAR(media / wall, c.speed, c.speed * 0.1) << "rate code " << c.rate;
    }
    ASSERT_EQ(TRIMEL_SetPlayRate(h, 0), 0);

    // A pause leaves the clock where it was and resumes without a jump.
    ASSERT_EQ(TRIMEL_Pause(h, 1), 0);
    EXPECT_EQ(TRIMEL_IsPause(h), 1);
    const int32_t paused = PlayTime(h);
    Sleep(2000);
    EXPECT_EQ(PlayTime(h), paused);
    const auto resumed = Clock::now();
    ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
    Sleep(300);
    const double since = std::chrono::duration<double, std::milli>(Clock::now() - resumed).count();
    EXPECT_NEAR(PlayTime(h) - paused, since, 150);

    // Frame mode 1 runs the clock back to the time base and stops there.
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 800), 0);
    ASSERT_EQ(TRIMEL_SetFrameMode(h, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return PlayTime(h) == 0; }, 3000));
    Sleep(200);
    EXPECT_EQ(PlayTime(h), 0);
    TRIMEL_FILEINFO info{};
    TRIMEL_GetFileInfo(h, &info);
    EXPECT_EQ(Play(h).MediaTime(), uint64_t{info.beginTimestamp});
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, RateChangeAcrossZeroDropsQueuedSoundOnly) {
    ClipSpec spec{"rings_sound.mp4", 2, 160, 120, 25, kBegin};
    spec.sound = true;
    const std::string clip = MakeMp4(spec);
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    CPlayer &channel = *Play(h).Channel(0);  // no thread runs: the rings stay as filled
    channel.ClearRings();
    channel.ReadFrames(
        30, ReadFilter::kFromKey);  // the muxer interleaves sound about every half second
    struct Case {
        int32_t rate;
        bool soundDropped;
    } cases[] = {{1, false}, {2, false}, {-1, true}, {-2, false}, {0, true}};
    for (const auto &c : cases) {
        const int32_t pictures = channel.VideoRing().Count();
        const int32_t sound = channel.AudioRing().Count();
        ASSERT_GT(pictures, 0);
        ASSERT_GT(sound, 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(h, c.rate), 0);
        EXPECT_EQ(channel.AudioRing().Count(), c.soundDropped ? 0 : sound) << c.rate;
        EXPECT_EQ(channel.VideoRing().Count(), pictures) << c.rate;
        if (c.soundDropped) channel.ReadFrames(15, ReadFilter::kEvery);
    }
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, SeekShowsTheKeyFrameBeforeTheTarget) {
    const std::string clip = MakeMp4({"seek.mp4", 4, 352, 288, 25, kBegin});
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    Host host;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_TRUE(WaitFor([&] { return !host.Pictures().empty(); }, 2000));
    ASSERT_EQ(TRIMEL_Pause(h, 1), 0);
    Sleep(100);
    host.Clear();
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 2500), 0);
    EXPECT_EQ(PlayTime(h), 2500);
    ASSERT_TRUE(WaitFor([&] { return !host.Pictures().empty(); }, 2000));
    EXPECT_EQ(host.Pictures().front().timestamp, UtcUs(kBegin) + 2000000);
    EXPECT_EQ(PlayTime(h), 2500);

    ASSERT_EQ(TRIMEL_SetPlayTime(h, -1000), 0);
    EXPECT_EQ(PlayTime(h), 0);
    EXPECT_EQ(Play(h).MediaTime(), UtcUs(kBegin) - 1000000);  // not clamped
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, EndCallbackOnlyAfterEveryChannelShowedItsLastPicture) {
    const std::string shorter = MakeMp4({"end_short.mp4", 1, 160, 120, 25, kBegin});
    const std::string longer = MakeMp4({"end_long.mp4", 2, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = Open({shorter, longer});
    ASSERT_NE(h, nullptr);
    Host host;
    host.hashPictures = false;
    // The last picture of the longer one is slow to reach the host: the end must wait for it.
    host.slowFrom = UtcUs(kBegin) + 1960000;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
    std::atomic<size_t> atEnd{0};
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_TRUE(WaitFor([&] { return host.ends > 0; }, 8000));
    atEnd = host.Pictures().size();
    EXPECT_EQ(atEnd, 25u + 50u);
    const int32_t frozen = PlayTime(h);
    Sleep(500);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(PlayTime(h), frozen);  // the clock stands at the end

    // After a seek back the end can come again.
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 1500), 0);
    EXPECT_TRUE(WaitFor([&] { return host.ends == 2; }, 5000));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);

    // Without an end callback the clock runs on past the end.
    h = Open({shorter});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    EXPECT_TRUE(WaitFor([&] { return PlayTime(h) > 1500; }, 4000));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, InfoFramesReachTheHostOncePerTimestamp) {
    const std::string rec = MakeGrec("gps.grec", 4, kBegin);
    ASSERT_FALSE(rec.empty());
    TRIMEL_HANDLE h = Open({rec, rec}, {0, 1});
    ASSERT_NE(h, nullptr);
    TRIMEL_FILEINFO info{};
    ASSERT_EQ(TRIMEL_GetFileInfo(h, &info), 0);
    const uint64_t base = info.beginTimestamp;
    EXPECT_EQ(base, UtcUs(kBegin));
    TRIMEL_GPSRECORD gps{};
    EXPECT_EQ(TRIMEL_ReadFirstGPSInfo(h, 1, 50, &gps), 0);
    EXPECT_NE(gps.fix, 0);
    EXPECT_DOUBLE_EQ(gps.latitude, 22.5);

    Host host;
    host.hashPictures = false;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_EQ(TRIMEL_SetPlayRate(h, kNoLossFastRate), 0);
    ASSERT_TRUE(WaitFor([&] { return host.ends > 0; }, kNoLossWaitMs));
    std::vector<uint64_t> times;
    for (const auto &i : host.Infos()) times.push_back(i.second);
    const std::vector<uint64_t> expected = {base, base + 1000000, base + 2000000, base + 3000000};
    EXPECT_EQ(times, expected);
    EXPECT_EQ(host.Pictures(0).size(), 100u);  // every frame of both cameras
    EXPECT_EQ(host.Pictures(1).size(), 100u);

    // A seek back delivers the later ones again.
    host.Clear();
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 1500), 0);
    ASSERT_TRUE(WaitFor([&] { return host.ends > 1; }, kNoLossWaitMs));
    times.clear();
    for (const auto &i : host.Infos()) times.push_back(i.second);
    EXPECT_EQ(times, (std::vector<uint64_t>{base + 2000000, base + 3000000}));

    // The whole scan on the host's thread, from where the recordings stand now.
    host.Clear();
    ASSERT_EQ(TRIMEL_Stop(h), 0);
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 0), 0);
    ASSERT_EQ(TRIMEL_ReadInfoFrame(h), 0);
    times.clear();
    for (const auto &i : host.Infos()) times.push_back(i.second);
    EXPECT_EQ(times, (std::vector<uint64_t>{base + 1000000, base + 2000000, base + 3000000}));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// The first picture shown by PlayFirstFrame brings its GPS record; the Play that follows
// starts at the same moment and does not deliver it a second time.
TEST_F(Playback, FirstInfoFrameReachesTheHostOnceAfterPlayFirstFrame) {
    const std::string rec = MakeGrec("gps.grec", 4, kBegin);
    ASSERT_FALSE(rec.empty());
    TRIMEL_HANDLE h = Open({rec});
    ASSERT_NE(h, nullptr);
    Host host;
    host.hashPictures = false;
    host.Attach(h);
    const uint64_t base = UtcUs(kBegin);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    ASSERT_EQ(host.Infos().size(), 1u);
    EXPECT_EQ(host.Infos()[0].second, base);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_TRUE(WaitFor([&] { return host.Infos().size() >= 2; }, 5000));
    std::vector<uint64_t> times;
    for (const auto &i : host.Infos()) times.push_back(i.second);
    EXPECT_EQ(times, (std::vector<uint64_t>{base, base + 1000000}));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, SingleStepsForwardAndBackward) {
    const std::string clip = MakeMp4({"steps.mp4", 4, 160, 120, 10, kBegin});
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    Host host;
    host.hashPictures = false;
    host.Attach(h);
    const uint64_t base = UtcUs(kBegin);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    ASSERT_EQ(host.Pictures().size(), 1u);
    EXPECT_EQ(host.Pictures().back().timestamp, base);

    // Forward: the following frames one by one; key only: the next key frames.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
        EXPECT_EQ(host.Pictures().back().timestamp, base + uint64_t(i) * 40000);
    }
    EXPECT_EQ(TRIMEL_PlayOneFrame(h, 0, 1), 1);
    EXPECT_EQ(host.Pictures().back().timestamp, base + 400000);
    EXPECT_EQ(TRIMEL_PlayOneFrame(h, 0, 1), 1);
    EXPECT_EQ(host.Pictures().back().timestamp, base + 800000);
    EXPECT_EQ(PlayTime(h), 800);

    // Backward by key frames from the one at or before 3.3 s.
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 3300), 0);
    std::vector<uint64_t> back;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TRIMEL_PlayOneFrame(h, 1, 1), 1);
        back.push_back(host.Pictures().back().timestamp - base);
    }
    EXPECT_EQ(back, (std::vector<uint64_t>{3200000, 2800000, 2400000, 2000000}));

    // Play does not resume single stepping; Pause(0) does.
    const size_t count = host.Pictures().size();
    ASSERT_EQ(TRIMEL_Play(h), 0);
    Sleep(400);
    EXPECT_EQ(host.Pictures().size(), count);
    ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return host.Pictures().size() > count + 5; }, 3000));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, BadInputGivesClearResults) {
    const std::string clip = MakeMp4({"bad.mp4", 1, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = nullptr;
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    int32_t inFile[TRIMEL_MAX_CHANNELS] = {};
    TRIMEL_WINDOW windows[TRIMEL_MAX_CHANNELS] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip.c_str());
    std::snprintf(names[1], TRIMEL_PATH_SIZE, "%s", (clip + ".missing").c_str());
    EXPECT_NE(TRIMEL_OpenFile(nullptr, names, inFile, windows, 2, nullptr, 0, 0, &h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 0, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 11, nullptr, 0, 0, &h), 1);
    // A name that fills its whole slot is no name.
    std::memset(names[0], 'a', TRIMEL_PATH_SIZE);
    EXPECT_NE(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h), 0);
    // A list item too long for a slot is refused rather than cut to another file's name.
    const std::string longName = clip + std::string(300, '/');
    EXPECT_NE(TRIMEL_OpenFileEx(nullptr, longName.c_str(), "0", "0", 1, &h), 0);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(TRIMEL_OpenFileEx(nullptr, clip.c_str(), "0", "0", 1, &h), 0);

    int32_t w = -5, hgt = -5;
    const int32_t outside[] = {-1, 10, 100};
    for (int32_t c : outside) {
        EXPECT_EQ(TRIMEL_GetVideoSize(h, c, &w, &hgt), 1) << c;
        EXPECT_EQ(TRIMEL_SetMirrorMode(h, c, 1), 1) << c;
        EXPECT_EQ(TRIMEL_CaptureBMP(h, c, "x.bmp"), 1) << c;
    }
    EXPECT_EQ(TRIMEL_GetVideoSize(h, 3, &w, &hgt), 0);  // empty slot: outputs untouched
    EXPECT_EQ(w, -5);
    EXPECT_EQ(TRIMEL_SetZoom(h, 3, 0, 0, 0), 1);
    EXPECT_EQ(TRIMEL_ReadFirstGPSInfo(h, 3, 10, nullptr), 1);
    EXPECT_EQ(TRIMEL_ShowOSDText(h, -1, 1, "all", 0, 0, 0, 0), 0);
    EXPECT_EQ(TRIMEL_ShowOSDText(h, 10, 1, "none", 0, 0, 0, 0), 1);
    EXPECT_EQ(TRIMEL_SetVolume(h, 101), 1);
    EXPECT_EQ(TRIMEL_SetVolume(h, -1), 1);
    EXPECT_EQ(TRIMEL_SetVolume(h, 60), 0);
    // Before any picture the size is 0 x 0.
    EXPECT_EQ(TRIMEL_GetVideoSize(h, 0, &w, &hgt), 0);
    EXPECT_EQ(w, 0);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    EXPECT_EQ(TRIMEL_GetVideoSize(h, 0, &w, &hgt), 0);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(hgt, 120);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// Captures reach the channel's decoder through the handle and say whether a file was written.
TEST_F(Playback, CaptureThroughTheHandleWritesTheShownPicture) {
    auto Scratch = [](const std::string &name) {
        return (ScratchFolder("playback") / name).string();
    };
    const std::string clip = MakeMp4({"capture.mp4", 1, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = Open({clip});
    ASSERT_NE(h, nullptr);
    const std::string bmp = Scratch("capture.bmp"), jpg = Scratch("capture.jpg");
    std::remove(bmp.c_str());
    std::remove(jpg.c_str());
    // No picture yet: nothing is written and the host is told so.
    EXPECT_EQ(TRIMEL_CaptureBMP(h, 0, bmp.c_str()), 1);
    EXPECT_FALSE(std::ifstream(bmp).good());

    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    EXPECT_EQ(TRIMEL_CaptureBMP(h, 0, bmp.c_str()), 0);
    EXPECT_EQ(TRIMEL_CaptureJPEG(h, 0, jpg.c_str()), 0);
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 54u + 160u * 120u * 3u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    std::ifstream jin(jpg, std::ios::binary);
    const std::vector<unsigned char> jbytes{std::istreambuf_iterator<char>(jin), {}};
    ASSERT_GT(jbytes.size(), 2u);
    EXPECT_EQ(jbytes[0], 0xFF);
    EXPECT_EQ(jbytes[1], 0xD8);

    // A folder that does not exist, an empty slot, a null path: 1.
    EXPECT_EQ(TRIMEL_CaptureBMP(h, 0, Scratch("missing/dir/x.bmp").c_str()), 1);
    EXPECT_EQ(TRIMEL_CaptureJPEG(h, 3, jpg.c_str()), 1);
    EXPECT_EQ(TRIMEL_CaptureBMP(h, 0, nullptr), 1);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, PluginHandingOutNonsenseIsPlayedWithoutHarm) {
    CFolixMgr::Get()->LoadFolder(std::string(PLAYBACK_GARBAGE_DIR) + "/");
    ASSERT_NE(CFolixMgr::Get()->FindPlugin("libfolix_garbage.so"), nullptr);
    char names[1][TRIMEL_PATH_SIZE] = {"nothing.garbage"};
    int32_t inFile[1] = {0};
    TRIMEL_WINDOW windows[1] = {0};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile("libfolix_garbage.so", names, inFile, windows, 1, nullptr, 0, 0, &h),
              0);
    Host host;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    EXPECT_EQ(TRIMEL_PlayOneFrame(h, 0, 1), 1);
    EXPECT_EQ(TRIMEL_PlayOneFrame(h, 1, 0), 1);
    TRIMEL_GPSRECORD gps{};
    EXPECT_EQ(TRIMEL_ReadFirstGPSInfo(h, 0, 100, &gps), 1);
    EXPECT_EQ(TRIMEL_ReadInfoFrame(h), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
    ASSERT_EQ(TRIMEL_PlaySound(h, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return host.ends > 0; }, 8000));
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(Playback, RecordingCutMidFramePlaysToItsEnd) {
    const std::string rec = MakeGrec("cut.grec", 2, kBegin);
    ASSERT_FALSE(rec.empty());
    const std::string cut = rec + ".cut.grec";
    {
        std::ifstream in(rec, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(cut, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size() * 2 / 3));
    }
    TRIMEL_HANDLE h = nullptr;
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", cut.c_str());
    int32_t inFile[1] = {0};
    TRIMEL_WINDOW windows[1] = {0};
    if (TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h) != 0) {
        EXPECT_EQ(h, nullptr);  // refused as a whole: nothing held either
        return;
    }
    Host host;
    host.hashPictures = false;
    host.Attach(h);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&host), &Host::OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_EQ(TRIMEL_SetPlayRate(h, 2), 0);
    EXPECT_TRUE(WaitFor([&] { return host.ends > 0; }, 10000));
    EXPECT_FALSE(host.Pictures().empty());
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

}  // namespace
