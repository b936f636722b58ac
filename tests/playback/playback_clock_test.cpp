// The handle's timing on a tick source the test moves by hand: the clock's advance at each
// rate code, the skip of frames that fell far behind, and the end of play, all exact and
// without waiting for the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/tick_source.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";

class ManualTicks : public CTickSource {
  public:
    uint32_t Now() const override { return now_.load(); }
    void Advance(uint32_t ms) { now_ += ms; }

  private:
    std::atomic<uint32_t> now_{5000};
};

struct Host {
    std::mutex mutex;
    std::vector<uint64_t> pictures;
    std::atomic<int> ends{0};
    static void OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                          int32_t, int32_t, int32_t, uint32_t low, uint32_t high, int32_t,
                          TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pictures.push_back((uint64_t(high) << 32 | low) - UtcUs(kBegin));
    }
    static void OnEnd(int32_t, TRIMEL_USER user) { ++reinterpret_cast<Host *>(user)->ends; }
    std::vector<uint64_t> Pictures() {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures;
    }
};

class PlaybackClock : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }
    void SetUp() override {
        const std::string clip = MakeMp4({"manual_clock.mp4", 2, 160, 120, 25, kBegin});
        ASSERT_FALSE(clip.empty());
        char names[1][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip.c_str());
        int32_t inFile[1] = {0};
        TRIMEL_WINDOW windows[1] = {0};
        ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h_), 0);
        play_ = static_cast<CMulPlay *>(h_);
        play_->SetTickSource(&ticks_);
        ASSERT_EQ(TRIMEL_SetDecCallBack(h_, TRIMEL_USER(&host_), &Host::OnPicture), 0);
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(TRIMEL_CloseFile(h_), 0);
        }
    }
    // Moves the tick source on and waits until the clock thread has taken the step.
    uint64_t Step(uint32_t ms) {
        const uint64_t before = play_->MediaTime();
        ticks_.Advance(ms);
        EXPECT_TRUE(WaitFor([&] { return play_->MediaTime() != before; }, 5000));
        return play_->MediaTime() - before;
    }

    ManualTicks ticks_;
    Host host_;
    TRIMEL_HANDLE h_ = nullptr;
    CMulPlay *play_ = nullptr;
};

// The advance of one tick at every rate code: 2^code for 1-10 and 20-31 (in 64 bits: at 2^31
// a 10 ms tick is 2.1e13 µs), tenths for 11-19, divisors for negative codes.
TEST_F(PlaybackClock, ClockAdvancesByTheScaledTicks) {
    ASSERT_EQ(TRIMEL_Play(h_), 0);
    struct Case {
        int32_t rate;
        uint32_t ticks;
        uint64_t advanceUs;
    };
    std::vector<Case> cases = {{0, 40, 40000},  {12, 50, 60000}, {19, 10, 19000},
                               {11, 10, 11000}, {-1, 40, 20000}, {-3, 40, 10000},
                               {-9, 50, 5000},  {32, 10, 10000}, {33, 10, 20000}};
    for (int32_t rate = 1; rate <= 31; ++rate)
        if (rate < 11 || rate > 19) cases.push_back({rate, 10, uint64_t{10000} << rate});
    for (const Case &c : cases) {
        ASSERT_EQ(TRIMEL_SetPlayRate(h_, c.rate), 0);
        EXPECT_EQ(Step(c.ticks), c.advanceUs) << "rate code " << c.rate;
    }
}

// Every fast and slow rate code plays the recording to its end: the clock stops at the end
// (never beyond the end time, however large one tick's step), the last key picture was shown
// and the end callback comes once.
TEST_F(PlaybackClock, EveryRateCodeReachesTheEndOnce) {
    std::vector<int32_t> rates = {-1};
    for (int32_t rate = 1; rate <= 31; ++rate) rates.push_back(rate);
    for (int32_t rate : rates) {
        SCOPED_TRACE("rate code " + std::to_string(rate));
        ASSERT_EQ(TRIMEL_Stop(h_), 0);
        ASSERT_EQ(TRIMEL_SetPlayTime(h_, 0), 0);
        Host host;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h_, TRIMEL_USER(&host), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(h_, TRIMEL_USER(&host), &Host::OnEnd), 0);
        ASSERT_EQ(TRIMEL_Play(h_), 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(h_, rate), 0);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (host.ends == 0 && Clock::now() < until) {
            const uint64_t before = play_->MediaTime();
            ticks_.Advance(100);
            WaitFor([&] { return play_->MediaTime() != before || host.ends > 0; }, 200);
        }
        ASSERT_EQ(host.ends, 1);
        const uint64_t atEnd = play_->MediaTime();
        EXPECT_LE(atEnd, play_->EndTime());
        int32_t ms = 0;
        ASSERT_EQ(TRIMEL_GetPlayTime(h_, &ms), 0);
        EXPECT_LE(ms, play_->TotalLength());
        EXPECT_GE(ms, play_->TotalLength() - 100);
        const auto pictures = host.Pictures();
        ASSERT_FALSE(pictures.empty());
        EXPECT_GE(*std::max_element(pictures.begin(), pictures.end()), 1000000u);
        for (int i = 0; i < 5; ++i) ticks_.Advance(100);
        EXPECT_FALSE(WaitFor([&] { return host.ends > 1; }, 100));
        EXPECT_EQ(play_->MediaTime(), atEnd);
    }
}

TEST_F(PlaybackClock, FramesFarBehindAreSkippedToTheNextKeyFrame) {
    ASSERT_EQ(TRIMEL_Play(h_), 0);
    // The clock stands: the first picture and those due within 50 ms come, no more.
    ASSERT_TRUE(WaitFor([&] { return host_.Pictures().size() >= 2; }, 5000));
    EXPECT_EQ(host_.Pictures(), (std::vector<uint64_t>{0, 40000}));
    // 3.3 s on: every frame is more than 2 s behind; the channel skips to the key frame at
    // 1 s and shows it, the frames before it are never decoded.
    Step(3300);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (uint64_t t : host_.Pictures())
                if (t >= 1000000) return true;
            return false;
        },
        5000));
    const auto pictures = host_.Pictures();
    ASSERT_GE(pictures.size(), 3u);
    EXPECT_EQ(pictures[2], 1000000u);  // nothing between 40 ms and the key frame
}

// A channel thread sleeps until its next frame is due: the clock's tick wakes it when the
// media time got there (not before), and a seek wakes it to show the new position at once.
TEST_F(PlaybackClock, WaitingChannelsWakeWhenTheirFrameFallsDueOrTheyAreSeeked) {
    ASSERT_EQ(TRIMEL_Play(h_), 0);
    ASSERT_TRUE(WaitFor([&] { return host_.Pictures().size() >= 2; }, 5000));
    // 40 ms on: the frame at 80 ms is due (50 ms early at most), the one at 120 ms not yet.
    Step(40);
    ASSERT_TRUE(WaitFor([&] { return host_.Pictures().size() >= 3; }, 5000));
    EXPECT_FALSE(WaitFor([&] { return host_.Pictures().size() > 3; }, 200));
    EXPECT_EQ(host_.Pictures(), (std::vector<uint64_t>{0, 40000, 80000}));
    // The key frame at 1 s and the frame due with it, with the ticks standing still.
    ASSERT_EQ(TRIMEL_SetPlayTime(h_, 1000), 0);
    ASSERT_TRUE(WaitFor([&] { return host_.Pictures().size() >= 5; }, 5000));
    EXPECT_FALSE(WaitFor([&] { return host_.Pictures().size() > 5; }, 200));
    const auto pictures = host_.Pictures();
    EXPECT_EQ(std::vector<uint64_t>(pictures.begin() + 3, pictures.end()),
              (std::vector<uint64_t>{1000000, 1040000}));
}

TEST_F(PlaybackClock, EndComesWhenTheClockPassesTheLastFrame) {
    ASSERT_EQ(TRIMEL_SetEndCallBack(h_, TRIMEL_USER(&host_), &Host::OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h_), 0);
    ASSERT_TRUE(WaitFor([&] { return host_.Pictures().size() >= 2; }, 5000));
    EXPECT_EQ(host_.ends, 0);
    // The clock stops at the end time, not where the ticks would carry it.
    EXPECT_EQ(Step(2500), play_->EndTime() - UtcUs(kBegin));
    ASSERT_TRUE(WaitFor([&] { return host_.ends > 0; }, 5000));
    int32_t ms = 0;
    ASSERT_EQ(TRIMEL_GetPlayTime(h_, &ms), 0);
    EXPECT_EQ(ms, play_->TotalLength());
    // At the end the clock stands, however far the ticks move.
    ticks_.Advance(1000);
    EXPECT_FALSE(WaitFor([&] { return play_->MediaTime() != play_->EndTime(); }, 200));
    EXPECT_EQ(host_.ends, 1);
}

}  // namespace

namespace {

// Pictures of a two-camera trip with the playback clock's time at each one's showing.
struct TripHost {
    struct Shown {
        uint64_t pictureUs, clockUs;
    };
    std::mutex mutex;
    std::vector<Shown> shown[2];
    const CMulPlay *play = nullptr;
    static void OnPicture(int32_t channel, const uint8_t *, int32_t, const uint8_t *,
                          const uint8_t *, int32_t, int32_t, int32_t, uint32_t low, uint32_t high,
                          int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<TripHost *>(user);
        if (channel < 0 || channel > 1) return;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->shown[channel].push_back({uint64_t(high) << 32 | low, self->play->MediaTime()});
    }
    // True when every picture due at or before dueUs has been shown on both cameras.
    bool Caught(uint64_t dueUs, uint64_t firstUs, uint64_t frameUs, size_t total) {
        const size_t due =
            dueUs < firstUs ? 0 : std::min<size_t>(total, (dueUs - firstUs) / frameUs + 1);
        std::lock_guard<std::mutex> lock(mutex);
        return shown[0].size() >= due && shown[1].size() >= due;
    }
};

std::string WriteTripList(const std::string &path, const std::vector<std::string> &parts) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return {};
    std::fprintf(out, "#trimel-trip\n");
    for (const std::string &part : parts) std::fprintf(out, "%s\n", part.c_str());
    return std::fclose(out) == 0 ? path : std::string();
}

// Two trip lists played as the two channels of one handle on the hand-moved clock. The handle
// is closed before the host and the ticks it calls go, also when an assertion ends the test.
struct TripPlayback {
    ManualTicks ticks;
    TripHost host;
    std::unique_ptr<void, int (*)(TRIMEL_HANDLE)> closer{nullptr, &TRIMEL_CloseFile};
    CMulPlay *play = nullptr;

    void Start(const std::string &first, const std::string &second) {
        ASSERT_FALSE(first.empty() || second.empty());
        char names[2][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", first.c_str());
        std::snprintf(names[1], TRIMEL_PATH_SIZE, "%s", second.c_str());
        int32_t inFile[2] = {0, 0};
        TRIMEL_WINDOW windows[2] = {};
        TRIMEL_HANDLE h = nullptr;
        ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 2, nullptr, 0, 0, &h), 0);
        closer.reset(h);
        play = static_cast<CMulPlay *>(h);
        play->SetTickSource(&ticks);
        host.play = play;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &TripHost::OnPicture), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
    }
};

}  // namespace

// Two cameras of different sizes, each a trip of 30 one-second files, played in real time on
// the hand-moved clock: across every file boundary each picture comes within one frame period
// of its time on the clock, none is shown twice or left out, and after the 30th file both
// cameras show the same moment.
TEST(PlaybackTripClock, ThirtyFilesPlayOnTimeWithTheCamerasInStep) {
    InitLibrary();
    constexpr int kFiles = 30, kFps = 25;
    constexpr uint64_t kFrameUs = 1000000 / kFps, kTickMs = 20;
    std::vector<std::string> front, rear;
    for (int s = 0; s < kFiles; ++s) {
        char begin[32];
        std::snprintf(begin, sizeof begin, "2026-12-15T06:00:%02dZ", s);
        const std::string tag = std::to_string(s);
        front.push_back(MakeMp4({"trip_front_" + tag + ".mp4", 1, 160, 120, kFps, begin}));
        rear.push_back(MakeMp4({"trip_rear_" + tag + ".mp4", 1, 128, 96, kFps, begin}));
        ASSERT_FALSE(front.back().empty() || rear.back().empty());
    }
    TripPlayback trip;
    ASSERT_NO_FATAL_FAILURE(trip.Start(WriteTripList(front[0] + ".front.trip", front),
                                       WriteTripList(rear[0] + ".rear.trip", rear)));
    CMulPlay *play = trip.play;
    ManualTicks &ticks = trip.ticks;
    TripHost &host = trip.host;

    const uint64_t first = UtcUs(kBegin);
    const size_t total = size_t(kFiles) * kFps;
    // The clock moves on only when every picture due one frame period (less one tick) before
    // it was shown: a picture held back at a boundary stops the test here.
    while (play->MediaTime() < first + uint64_t(kFiles) * 1000000 - kFrameUs) {
        const uint64_t now = play->MediaTime();
        ASSERT_TRUE(WaitFor(
            [&] { return host.Caught(now + kTickMs * 1000 - kFrameUs, first, kFrameUs, total); },
            5000))
            << "pictures held back at " << (now - first) << " us";
        ticks.Advance(kTickMs);
        ASSERT_TRUE(WaitFor([&] { return play->MediaTime() != now; }, 5000));
    }
    ASSERT_TRUE(
        WaitFor([&] { return host.Caught(~uint64_t{0} / 2, first, kFrameUs, total); }, 5000));
    ASSERT_EQ(TRIMEL_CloseFile(trip.closer.release()), 0);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("camera " + std::to_string(channel));
        const auto &shown = host.shown[channel];
        ASSERT_EQ(shown.size(), total);
        for (size_t n = 0; n < total; ++n) {
            ASSERT_EQ(shown[n].pictureUs, first + n * kFrameUs) << "picture " << n;
            ASSERT_LE(shown[n].clockUs, shown[n].pictureUs + kFrameUs) << "picture " << n;
        }
    }
    EXPECT_EQ(host.shown[0].back().pictureUs, host.shown[1].back().pictureUs);
}

// A trip whose middle recording cannot be read: in real-time play the clock does not stand
// through the missing 8 s but goes on at the next recording's first picture, and every picture
// of the two readable recordings is shown once.
TEST(PlaybackTripClock, TheClockJumpsOverAnUnreadableRecording) {
    InitLibrary();
    constexpr uint64_t kFrameUs = 40000, kTickMs = 20;
    const std::string a = MakeMp4({"trip_gap_a.mp4", 1, 160, 120, 25, "2026-12-15T06:00:00Z"});
    const std::string b = MakeMp4({"trip_gap_b.mp4", 1, 160, 120, 25, "2026-12-15T06:00:10Z"});
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string list = WriteTripList(a + ".gap.trip", {a, a + ".damaged.mp4", b});
    ASSERT_FALSE(list.empty());
    TripPlayback trip;
    ASSERT_NO_FATAL_FAILURE(trip.Start(list, list));
    CMulPlay *play = trip.play;
    ManualTicks &ticks = trip.ticks;
    TripHost &host = trip.host;
    const uint64_t first = UtcUs(kBegin);
    std::vector<uint64_t> want;
    for (uint64_t n = 0; n < 50; ++n) want.push_back(first + (n < 25 ? 0 : 9000000) + n * kFrameUs);
    // Both cameras have shown every picture due one frame period before the clock.
    const auto caughtUp = [&](uint64_t clockUs) {
        const size_t due =
            size_t(std::upper_bound(want.begin(), want.end(), clockUs - kFrameUs) - want.begin());
        std::lock_guard<std::mutex> lock(host.mutex);
        return host.shown[0].size() >= due && host.shown[1].size() >= due;
    };
    uint64_t ticked = 0;
    while (!caughtUp(want.back() + kFrameUs) && ticked < 20000) {
        const uint64_t now = play->MediaTime();
        ASSERT_TRUE(WaitFor([&] { return caughtUp(now); }, 5000));
        ticks.Advance(kTickMs);
        ticked += kTickMs;
        ASSERT_TRUE(WaitFor([&] { return play->MediaTime() != now; }, 5000));
    }
    // 2 s of ticks for 2 s of pictures and no standing through the gap.
    EXPECT_LT(ticked, 3000u);
    ASSERT_EQ(TRIMEL_CloseFile(trip.closer.release()), 0);
    for (int channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(host.shown[channel].size(), 50u);
        for (size_t n = 0; n < 50; ++n)
            ASSERT_EQ(host.shown[channel][n].pictureUs, want[n]) << "picture " << n;
    }
}
