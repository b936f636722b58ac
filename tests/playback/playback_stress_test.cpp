// Two handles under random control: a four-channel one and a two-channel one with B-frames.
// Three host threads make random control calls on either (steps of every kind, trick modes
// with seeks right after them), captures, queries and callback swaps for about 20 s from a
// fixed seed, while the callbacks query their handle or control the other one (so each
// handle's callbacks control the other while the other's control it). Afterwards play must
// settle (pictures flow again on both) and close must return; a watchdog ends the program when
// a call hangs, pictures stop after the settle or close does not return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "playback/playback_media.h"
#include "support/test_scratch.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
// Each host thread adds its index, so the three draw from seeds 20261216 to 20261218. The draws
// repeat from run to run, but how the threads interleave does not.
constexpr unsigned kSeed = 20261215;
constexpr int kHostThreads = 3;
constexpr auto kRunTime = std::chrono::seconds(20);
// A single call (or the close) taking longer than this is taken for a hang.
constexpr int64_t kHangMs = 20000;

// Taken from the steady clock, so a change of the system time cannot look like a hang.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr int kHandles = 2;
std::atomic<int> g_pictures[kHandles] = {};
std::atomic<int> g_infos{0};
// Controls each handle's callbacks made on the other one.
std::atomic<int> g_crossCalls[kHandles] = {};
std::atomic<TRIMEL_HANDLE> g_handles[kHandles] = {};

// The callbacks' user value is the index of their handle.
int Index(TRIMEL_USER user) { return int(user) % kHandles; }

void Probe(int index, int32_t channel) {
    TRIMEL_HANDLE h = g_handles[index];
    int32_t ms = 0, w = 0, hgt = 0;
    TRIMEL_GetPlayTime(h, &ms);
    TRIMEL_GetVideoSize(h, (channel + 1) % 4, &w, &hgt);
    TRIMEL_IsPause(h);
}

void OnPictureA(int32_t channel, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER user) {
    ++g_pictures[Index(user)];
    Probe(Index(user), channel);
}
void OnPictureB(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *, int32_t,
                int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER user) {
    ++g_pictures[Index(user)];
    TRIMEL_SetPlayTime(g_handles[Index(user)], 0);  // refused from inside a callback
}
// Controls the other handle: every call works or is refused at once (when the other handle's
// callbacks wait for this one, through any chain), never waits for its own caller.
void OnPictureCross(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *, int32_t,
                    int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER user) {
    const int n = ++g_pictures[Index(user)];
    if (n % 3 != 0) return;
    ++g_crossCalls[Index(user)];
    TRIMEL_HANDLE other = g_handles[(Index(user) + 1) % kHandles];
    switch (n / 3 % 9) {
        case 0:
            TRIMEL_SetPlayTime(other, n * 37 % 5000);
            break;
        case 1:
            TRIMEL_Stop(other);
            TRIMEL_Play(other);
            break;
        case 2:
            TRIMEL_PlayOneFrame(other, n % 3, 0);  // forward, back by key frames, one picture back
            break;
        case 3:
            TRIMEL_SetFrameMode(other, n % 3);
            TRIMEL_SetPlayTime(other, n * 53 % 5000);
            break;
        case 4:
            TRIMEL_Pause(other, n % 2);
            break;
        case 5:
            TRIMEL_SetPlayRate(other, n % 2 ? 20 : -2);
            break;
        case 6:
            TRIMEL_PlayOneFrame(other, TRIMEL_STEP_BACK_PICTURE, 0);
            TRIMEL_PlayOneFrame(other, TRIMEL_STEP_BACK_PICTURE, 0);
            break;
        case 7:
            TRIMEL_SetFrameMode(other, 0);
            TRIMEL_SetPlayRate(other, 0);
            TRIMEL_Pause(other, 0);
            break;
        default:
            Probe((Index(user) + 1) % kHandles, 0);
            break;
    }
}
void OnInfo(int32_t channel, const uint8_t *, uint32_t, uint64_t, TRIMEL_USER user) {
    ++g_infos;
    Probe(Index(user), channel);
}
void OnEnd(int32_t, TRIMEL_USER user) { Probe(Index(user), 0); }
TRIMEL_DecCallBack PictureCallback(unsigned choice) {
    switch (choice % 3) {
        case 0:
            return &OnPictureA;
        case 1:
            return &OnPictureB;
        default:
            return &OnPictureCross;
    }
}

// Ends the program when the watched phase does not move on in time.
class Watchdog {
  public:
    // Slot 0 belongs to the main thread and slots 1 to 3 to the host threads; each holds the time
    // of its last sign of life, or 0 while it is not watched. The vector is held by reference and
    // must outlive this object.
    explicit Watchdog(std::vector<std::atomic<int64_t>> &beats) : beats_(beats) {
        thread_ = std::thread([this] {
            while (!over_) {
                Sleep(200);
                for (size_t i = 0; i < beats_.size(); ++i) {
                    // Read once, so the test for 0 and the age use the same value even if the
                    // owner clears the slot in between.
                    const int64_t beat = beats_[i];
                    if (beat != 0 && NowMs() - beat > kHangMs) {
                        std::fprintf(stderr, "watchdog: %s %zu stuck for %lld ms\n",
                                     i == 0 ? "the main thread" : "host thread", i,
                                     static_cast<long long>(NowMs() - beat));
                        // Leaves without running destructors or joining threads, since either
                        // could block on the very call that hangs.
                        std::_Exit(1);
                    }
                }
            }
        });
    }
    // The join waits for the current sleep to finish, about 200 ms at most.
    ~Watchdog() {
        over_ = true;
        thread_.join();
    }

  private:
    std::vector<std::atomic<int64_t>> &beats_;
    std::atomic<bool> over_{false};
    std::thread thread_;
};

void RandomCalls(int index, std::atomic<int64_t> &beat, Clock::time_point end,
                 const std::string &scratch) {
    std::mt19937 random(kSeed + unsigned(index));
    const std::string bmp = scratch + "/stress" + std::to_string(index) + ".bmp";
    const std::string jpg = scratch + "/stress" + std::to_string(index) + ".jpg";
    const int32_t rates[] = {-3, -1, 0, 0, 0, 1, 2, 12, 20, 31};
    while (Clock::now() < end) {
        beat = NowMs();
        const int which = int(random() % kHandles);
        const TRIMEL_USER user = TRIMEL_USER(which);
        TRIMEL_HANDLE h = g_handles[which];
        const int32_t channel = int32_t(random() % 5);  // 4 (and 2, 3 on the second): empty
        switch (random() % 21) {
            case 0:
            case 1:
                TRIMEL_SetPlayTime(h, int32_t(random() % 6000) - 500);
                break;
            case 2:
            case 3:
                TRIMEL_SetPlayRate(h, rates[random() % 10]);
                break;
            case 4:
                TRIMEL_Pause(h, int32_t(random() % 2));
                break;
            case 5:
                // Forward, back by key frames and one picture back, several in a row.
                for (int steps = int(random() % 4); steps >= 0; --steps)
                    TRIMEL_PlayOneFrame(h, int32_t(random() % 3), int32_t(random() % 2));
                break;
            case 6:
                TRIMEL_Play(h);
                break;
            case 7:
                if (random() % 3 == 0) TRIMEL_Stop(h);
                break;
            case 8:
                TRIMEL_CaptureBMP(h, channel, bmp.c_str());
                break;
            case 9:
                TRIMEL_CaptureJPEG(h, channel, jpg.c_str());
                break;
            case 10: {
                TRIMEL_FILEINFO info{};
                char text[TRIMEL_FILEINFO_TEXT_SIZE];
                TRIMEL_GetFileInfo(h, &info);
                TRIMEL_GetFileInfoEx(h, text);
                Probe(which, channel % 4);
                break;
            }
            case 11:
                TRIMEL_SetDecCallBack(h, user, PictureCallback(random()));
                break;
            case 12:
                TRIMEL_SetBFrameCallBack(h, user, random() % 4 ? &OnInfo : nullptr);
                break;
            case 13:
                TRIMEL_SetEndCallBack(h, user, random() % 2 ? &OnEnd : nullptr);
                break;
            case 14:
                // Backward and forward by key frames, seeks during both (cases 0 and 1).
                TRIMEL_SetFrameMode(h, int32_t(random() % 4 % 3));
                break;
            case 15:
                TRIMEL_PlaySound(h, channel);
                break;
            case 16:
                TRIMEL_StopSound(h);
                break;
            case 17:
                if (random() % 4 == 0) TRIMEL_PlayFirstFrame(h);
                break;
            case 18:
                TRIMEL_SetPlayMode(h, channel, int32_t(random() % 2));
                break;
            case 19:
                // A trick mode (reverse, key frames forward, a fast or a slow rate) and a seek
                // while it runs, from the picture shown or from the frames read for it.
                if (random() % 2)
                    TRIMEL_SetFrameMode(h, int32_t(1 + random() % 2));
                else
                    TRIMEL_SetPlayRate(h, rates[random() % 10]);
                Sleep(int(random() % 3 * 40));
                TRIMEL_SetPlayTime(h, int32_t(random() % 5000));
                break;
            default:
                if (random() % 8 == 0) TRIMEL_SetDecCallBack(h, user, nullptr);
                break;
        }
        Sleep(int(random() % 30));
    }
    beat = 0;
}

TRIMEL_HANDLE OpenChannels(const std::vector<std::string> &files,
                           const std::vector<int32_t> &inFile) {
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    for (size_t i = 0; i < files.size(); ++i)
        std::snprintf(names[i], TRIMEL_PATH_SIZE, "%s", files[i].c_str());
    TRIMEL_WINDOW windows[TRIMEL_MAX_CHANNELS] = {};
    TRIMEL_HANDLE h = nullptr;
    if (TRIMEL_OpenFile(nullptr, names, inFile.data(), windows, int32_t(files.size()), nullptr, 0,
                        0, &h) != 0)
        return nullptr;
    return h;
}

TEST(PlaybackStress, RandomControlOfTwoHandlesFromThreeThreadsAndTheirCallbacks) {
    InitLibrary();
    const std::string grec = MakeGrec("stress.grec", 5, kBegin);
    ClipSpec spec{"stress.mp4", 5, 160, 120, 25, kBegin};
    spec.sound = true;
    const std::string mp4 = MakeMp4(spec);
    ClipSpec bspec{"stress_b.mp4", 5, 160, 120, 25, kBegin};
    bspec.bframes = 2;
    const std::string bmp4 = MakeMp4(bspec);
    ASSERT_FALSE(grec.empty());
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(bmp4.empty());
    g_handles[0] = OpenChannels({grec, grec, mp4, mp4}, {0, 1, 0, 0});
    g_handles[1] = OpenChannels({bmp4, grec}, {0, 0});
    ASSERT_NE(g_handles[0].load(), nullptr);
    ASSERT_NE(g_handles[1].load(), nullptr);
    for (int i = 0; i < kHandles; ++i) {
        TRIMEL_HANDLE h = g_handles[i];
        // Each handle's pictures control the other one from the start.
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(i), &OnPictureCross), 0);
        ASSERT_EQ(TRIMEL_SetBFrameCallBack(h, TRIMEL_USER(i), &OnInfo), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(i), &OnEnd), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
    }

    std::vector<std::atomic<int64_t>> beats(kHostThreads + 1);
    Watchdog watchdog(beats);
    const std::string scratch = ScratchFolder("playback").string();
    const auto end = Clock::now() + kRunTime;
    std::vector<std::thread> hosts;
    for (int i = 1; i <= kHostThreads; ++i)
        hosts.emplace_back(RandomCalls, i, std::ref(beats[i]), end, scratch);
    for (auto &t : hosts) t.join();
    for (int i = 0; i < kHandles; ++i)
        EXPECT_GT(g_crossCalls[i], 0) << "handle " << i << " never controlled the other";

    // Settle: the callbacks stop controlling, normal play from the start; pictures must come
    // again on both handles.
    beats[0] = NowMs();
    for (int i = 0; i < kHandles; ++i)
        ASSERT_EQ(TRIMEL_SetDecCallBack(g_handles[i], TRIMEL_USER(i), &OnPictureA), 0);
    for (int i = 0; i < kHandles; ++i) {
        SCOPED_TRACE("handle " + std::to_string(i));
        TRIMEL_HANDLE h = g_handles[i];
        ASSERT_EQ(TRIMEL_SetFrameMode(h, 0), 0);
        ASSERT_EQ(TRIMEL_SetPlayRate(h, 0), 0);
        ASSERT_EQ(TRIMEL_SetPlayMode(h, 0, 0), 0);
        ASSERT_EQ(TRIMEL_SetPlayTime(h, 0), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
        const int before = g_pictures[i];
        const auto settleEnd = Clock::now() + std::chrono::seconds(10);
        while (g_pictures[i] < before + 20 && Clock::now() < settleEnd) Sleep(10);
        EXPECT_GE(g_pictures[i], before + 20) << "pictures stopped after the settle";
    }
    beats[0] = NowMs();
    for (int i = 0; i < kHandles; ++i) EXPECT_EQ(TRIMEL_CloseFile(g_handles[i]), 0);
    beats[0] = 0;
    for (auto &h : g_handles) h = nullptr;
}

}  // namespace
