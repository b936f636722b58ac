// Host callbacks of a playback handle run with no library lock held: from inside them every
// query works (on any channel), control calls return 1 at once, and a Set...CallBack returns
// only once the callback it replaced has stopped running. A watchdog ends the program when
// pictures stop or a call does not return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "playback/playback_media.h"
#include "support/test_scratch.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";

// Ends the whole program when not dismissed in time: a deadlock would otherwise hang it.
class Watchdog {
  public:
    Watchdog(const char *what, int limitMs) : what_(what) {
        thread_ = std::thread([this, limitMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return over_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish in %d ms\n", what_, limitMs);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    const char *what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

TRIMEL_HANDLE OpenGrec(const std::string &rec) {
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", rec.c_str());
    std::snprintf(names[1], TRIMEL_PATH_SIZE, "%s", rec.c_str());
    int32_t inFile[2] = {0, 1};
    TRIMEL_WINDOW windows[2] = {0, 0};
    TRIMEL_HANDLE h = nullptr;
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 2, nullptr, 0, 0, &h), 0);
    return h;
}

// What the callbacks did with the handle.
struct Prober {
    TRIMEL_HANDLE handle = nullptr;
    std::string capturePath;
    std::atomic<int> pictures{0}, infos{0}, ends{0};
    std::atomic<int> queriesFailed{0}, captures{0};
    std::atomic<int> controlsAccepted{0};

    // Every query of the handle, of the other channel where one is named.
    void Query(int32_t channel, bool capture) {
        const int32_t other = 1 - channel;
        int32_t ms = 0, w = 0, hgt = 0;
        TRIMEL_FILEINFO info{};
        TRIMEL_TERMINALINFO terminal{};
        char text[TRIMEL_FILEINFO_TEXT_SIZE] = {};
        if (TRIMEL_GetPlayTime(handle, &ms) != 0) ++queriesFailed;
        TRIMEL_IsPause(handle);
        if (TRIMEL_GetVideoSize(handle, other, &w, &hgt) != 0) ++queriesFailed;
        if (TRIMEL_GetFileInfo(handle, &info) != 0) ++queriesFailed;
        if (TRIMEL_GetFileInfoEx(handle, text) != 0) ++queriesFailed;
        TRIMEL_GetTerminalInfo(handle, &terminal);
        if (capture) {
            // 1 only while the other channel has no picture yet.
            if (TRIMEL_CaptureBMP(handle, other, (capturePath + ".bmp").c_str()) == 0) ++captures;
            if (TRIMEL_CaptureJPEG(handle, channel, (capturePath + ".jpg").c_str()) == 0)
                ++captures;
        }
    }
    // Control calls from inside a callback: each must return 1 at once, changing nothing.
    void Control() {
        const int results[] = {TRIMEL_SetPlayTime(handle, 0),
                               TRIMEL_Pause(handle, 1),
                               TRIMEL_SetPlayRate(handle, 3),
                               TRIMEL_Stop(handle),
                               TRIMEL_SetDecCallBack(handle, 0, nullptr),
                               TRIMEL_SetEndCallBack(handle, 0, nullptr),
                               TRIMEL_CloseFile(handle)};
        for (int r : results)
            if (r != 1) ++controlsAccepted;
    }
    static void OnPicture(int32_t channel, const uint8_t *, int32_t, const uint8_t *,
                          const uint8_t *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                          TRIMEL_USER user) {
        auto *self = reinterpret_cast<Prober *>(user);
        const int n = ++self->pictures;
        self->Query(channel, n % 10 == 0);
        if (n % 25 == 0) self->Control();
    }
    static void OnInfo(int32_t channel, const uint8_t *, uint32_t, uint64_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Prober *>(user);
        ++self->infos;
        self->Query(channel, true);
        self->Control();
    }
    static void OnEnd(int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Prober *>(user);
        self->Query(0, true);
        self->Control();
        ++self->ends;
    }
};

class PlaybackCallbacks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }
};

TEST_F(PlaybackCallbacks, QueriesWorkAndControlsAreRefusedFromInsideCallbacks) {
    const std::string rec = MakeGrec("callbacks.grec", 3, kBegin);
    ASSERT_FALSE(rec.empty());
    Watchdog watchdog("play with querying callbacks", 60000);
    Prober prober;
    prober.capturePath = (ScratchFolder("playback") / "from_callback").string();
    prober.handle = OpenGrec(rec);
    ASSERT_NE(prober.handle, nullptr);
    TRIMEL_HANDLE h = prober.handle;
    ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&prober), &Prober::OnPicture), 0);
    ASSERT_EQ(TRIMEL_SetBFrameCallBack(h, TRIMEL_USER(&prober), &Prober::OnInfo), 0);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&prober), &Prober::OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    // Pictures keep coming on both channels to the end of play.
    EXPECT_TRUE(WaitFor([&] { return prober.ends > 0; }, 30000));
    EXPECT_EQ(prober.pictures, 150);  // every frame of both cameras
    EXPECT_EQ(prober.infos, 3);
    EXPECT_EQ(prober.queriesFailed, 0);
    EXPECT_GT(prober.captures, 0);
    EXPECT_EQ(prober.controlsAccepted, 0);
    EXPECT_EQ(TRIMEL_IsPause(h), 0);  // the refused Pause changed nothing
    ASSERT_EQ(TRIMEL_CloseFile(h), 0);
}

// A slow callback of each kind is running while the host replaces it with nothing: the
// replacement returns only when the callback has finished, and it is never called again.
TEST_F(PlaybackCallbacks, ReplacingACallbackWaitsForTheRunningOne) {
    const std::string clip = MakeMp4({"replace.mp4", 1, 160, 120, 25, kBegin});
    ASSERT_FALSE(clip.empty());
    Watchdog watchdog("replacing running callbacks", 60000);
    struct Slow {
        std::atomic<int> running{0}, calls{0};
        void Run() {
            ++calls;
            running = 1;
            Sleep(300);
            running = 0;
        }
        static void OnEnd(int32_t, TRIMEL_USER user) { reinterpret_cast<Slow *>(user)->Run(); }
        static void OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                              int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                              TRIMEL_USER user) {
            reinterpret_cast<Slow *>(user)->Run();
        }
    };
    for (bool endCallback : {true, false}) {
        SCOPED_TRACE(endCallback ? "end callback" : "picture callback");
        char names[1][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip.c_str());
        int32_t inFile[1] = {0};
        TRIMEL_WINDOW windows[1] = {0};
        TRIMEL_HANDLE h = nullptr;
        ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h), 0);
        Slow slow;
        auto set = [&](bool on) {
            return endCallback
                       ? TRIMEL_SetEndCallBack(h, TRIMEL_USER(&slow), on ? &Slow::OnEnd : nullptr)
                       : TRIMEL_SetDecCallBack(h, TRIMEL_USER(&slow),
                                               on ? &Slow::OnPicture : nullptr);
        };
        ASSERT_EQ(set(true), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_TRUE(WaitFor([&] { return slow.running == 1; }, 10000));
        ASSERT_EQ(set(false), 0);
        EXPECT_EQ(slow.running, 0);
        const int calls = slow.calls;
        // Play once more to the end: the old callback stays silent.
        ASSERT_EQ(TRIMEL_SetPlayTime(h, 0), 0);
        Sleep(1500);
        EXPECT_EQ(slow.calls, calls);
        ASSERT_EQ(TRIMEL_CloseFile(h), 0);
    }
}

// Two handles whose picture callbacks stop and play each other, and whose end callbacks
// seek each other: every call either works or returns 1 at once (one of two calls that would
// wait for each other is refused), and neither handle hangs.
struct CrossHost {
    TRIMEL_HANDLE other = nullptr;
    std::atomic<int> pictures{0}, worked{0}, refused{0};
    void Count(int result) { ++(result == 0 ? worked : refused); }
    static void OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                          int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                          TRIMEL_USER user) {
        auto *self = reinterpret_cast<CrossHost *>(user);
        if (++self->pictures % 5 != 0) return;
        self->Count(TRIMEL_Stop(self->other));
        self->Count(TRIMEL_Play(self->other));
        self->Count(TRIMEL_SetPlayTime(self->other, 500));
        self->Count(TRIMEL_SetFrameMode(self->other, 0));
    }
    static void OnEnd(int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<CrossHost *>(user);
        self->Count(TRIMEL_SetPlayTime(self->other, 0));
    }
};

TEST_F(PlaybackCallbacks, HandlesControllingEachOtherFromCallbacksDoNotDeadlock) {
    const std::string rec = MakeGrec("cross.grec", 3, kBegin);
    ASSERT_FALSE(rec.empty());
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Watchdog watchdog("two handles controlling each other", 60000);
        TRIMEL_HANDLE a = OpenGrec(rec), b = OpenGrec(rec);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        CrossHost hostA, hostB;
        hostA.other = b;
        hostB.other = a;
        ASSERT_EQ(TRIMEL_SetDecCallBack(a, TRIMEL_USER(&hostA), &CrossHost::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetDecCallBack(b, TRIMEL_USER(&hostB), &CrossHost::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(a, TRIMEL_USER(&hostA), &CrossHost::OnEnd), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(b, TRIMEL_USER(&hostB), &CrossHost::OnEnd), 0);
        ASSERT_EQ(TRIMEL_Play(a), 0);
        ASSERT_EQ(TRIMEL_Play(b), 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(a, 2), 0);
        EXPECT_TRUE(WaitFor([&] { return hostA.pictures > 100 && hostB.pictures > 100; }, 30000));
        // The callbacks' calls keep working; only those that would close a circle are refused.
        EXPECT_GT(hostA.worked + hostB.worked, 0);
        // Unregistering waits for the running callbacks, which may be inside the other
        // handle's calls: both go, then the handles close.
        ASSERT_EQ(TRIMEL_SetDecCallBack(a, 0, nullptr), 0);
        ASSERT_EQ(TRIMEL_SetDecCallBack(b, 0, nullptr), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(a, 0, nullptr), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(b, 0, nullptr), 0);
        EXPECT_EQ(TRIMEL_CloseFile(a), 0);
        EXPECT_EQ(TRIMEL_CloseFile(b), 0);
    }
}

}  // namespace
