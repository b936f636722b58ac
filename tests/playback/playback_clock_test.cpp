// The handle's timing on a tick source the test moves by hand: the clock's advance at each
// rate code, the skip of frames that fell far behind, and the end of play, all exact and
// without waiting for the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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

TEST_F(PlaybackClock, ClockAdvancesByTheScaledTicks) {
    ASSERT_EQ(TRIMEL_Play(h_), 0);
    struct Case {
        int32_t rate;
        uint32_t ticks;
        uint64_t advanceUs;
    } cases[] = {{0, 40, 40000}, {12, 50, 60000}, {2, 10, 40000}, {-1, 40, 20000}, {-3, 40, 10000}};
    for (const Case &c : cases) {
        ASSERT_EQ(TRIMEL_SetPlayRate(h_, c.rate), 0);
        EXPECT_EQ(Step(c.ticks), c.advanceUs) << "rate code " << c.rate;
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
    EXPECT_EQ(Step(2500), 2500000u);
    ASSERT_TRUE(WaitFor([&] { return host_.ends > 0; }, 5000));
    int32_t ms = 0;
    ASSERT_EQ(TRIMEL_GetPlayTime(h_, &ms), 0);
    EXPECT_EQ(ms, 2500);
    // At the end the clock stands, however far the ticks move.
    ticks_.Advance(1000);
    EXPECT_FALSE(WaitFor([&] { return play_->MediaTime() != UtcUs(kBegin) + 2500000; }, 200));
    EXPECT_EQ(host_.ends, 1);
}

}  // namespace
