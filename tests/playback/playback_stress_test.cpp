// Four channels under random control: three host threads make random control calls, captures,
// queries and callback swaps for about 20 s from a fixed seed, while the callbacks themselves
// query the handle. Afterwards play must settle (pictures flow again) and close must return;
// a watchdog ends the program when a call hangs, pictures stop after the settle or close does
// not return.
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
constexpr unsigned kSeed = 20261215;
constexpr int kHostThreads = 3;
constexpr auto kRunTime = std::chrono::seconds(20);
// A single call (or the close) taking longer than this is taken for a hang.
constexpr int64_t kHangMs = 20000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::atomic<int> g_pictures{0};
std::atomic<int> g_infos{0};
std::atomic<TRIMEL_HANDLE> g_handle{nullptr};

void Probe(int32_t channel) {
    TRIMEL_HANDLE h = g_handle;
    int32_t ms = 0, w = 0, hgt = 0;
    TRIMEL_GetPlayTime(h, &ms);
    TRIMEL_GetVideoSize(h, (channel + 1) % 4, &w, &hgt);
    TRIMEL_IsPause(h);
}

void OnPictureA(int32_t channel, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER) {
    ++g_pictures;
    Probe(channel);
}
void OnPictureB(int32_t channel, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER) {
    ++g_pictures;
    TRIMEL_SetPlayTime(g_handle, 0);  // refused from inside a callback
    (void)channel;
}
void OnInfo(int32_t channel, const uint8_t *, uint32_t, uint64_t, TRIMEL_USER) {
    ++g_infos;
    Probe(channel);
}
void OnEnd(int32_t, TRIMEL_USER) { Probe(0); }

// Ends the program when the watched phase does not move on in time.
class Watchdog {
  public:
    explicit Watchdog(std::vector<std::atomic<int64_t>> &beats) : beats_(beats) {
        thread_ = std::thread([this] {
            while (!over_) {
                Sleep(200);
                for (size_t i = 0; i < beats_.size(); ++i) {
                    const int64_t beat = beats_[i];
                    if (beat != 0 && NowMs() - beat > kHangMs) {
                        std::fprintf(stderr, "watchdog: %s %zu stuck for %lld ms\n",
                                     i == 0 ? "the main thread" : "host thread", i,
                                     static_cast<long long>(NowMs() - beat));
                        std::_Exit(1);
                    }
                }
            }
        });
    }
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
    TRIMEL_HANDLE h = g_handle;
    const std::string bmp = scratch + "/stress" + std::to_string(index) + ".bmp";
    const std::string jpg = scratch + "/stress" + std::to_string(index) + ".jpg";
    const int32_t rates[] = {-3, -1, 0, 0, 0, 1, 2, 12, 20, 31};
    while (Clock::now() < end) {
        beat = NowMs();
        const int32_t channel = int32_t(random() % 5);  // 4: an empty slot
        switch (random() % 20) {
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
                TRIMEL_PlayOneFrame(h, int32_t(random() % 2), int32_t(random() % 2));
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
                Probe(channel % 4);
                break;
            }
            case 11:
                TRIMEL_SetDecCallBack(h, 0, random() % 2 ? &OnPictureA : &OnPictureB);
                break;
            case 12:
                TRIMEL_SetBFrameCallBack(h, 0, random() % 4 ? &OnInfo : nullptr);
                break;
            case 13:
                TRIMEL_SetEndCallBack(h, 0, random() % 2 ? &OnEnd : nullptr);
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
            default:
                if (random() % 8 == 0) TRIMEL_SetDecCallBack(h, 0, nullptr);
                break;
        }
        Sleep(int(random() % 30));
    }
    beat = 0;
}

TEST(PlaybackStress, RandomControlFromThreeThreadsThenSettleAndClose) {
    InitLibrary();
    const std::string grec = MakeGrec("stress.grec", 5, kBegin);
    ClipSpec spec{"stress.mp4", 5, 160, 120, 25, kBegin};
    spec.sound = true;
    const std::string mp4 = MakeMp4(spec);
    ASSERT_FALSE(grec.empty());
    ASSERT_FALSE(mp4.empty());
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", grec.c_str());
    std::snprintf(names[1], TRIMEL_PATH_SIZE, "%s", grec.c_str());
    std::snprintf(names[2], TRIMEL_PATH_SIZE, "%s", mp4.c_str());
    std::snprintf(names[3], TRIMEL_PATH_SIZE, "%s", mp4.c_str());
    int32_t inFile[4] = {0, 1, 0, 0};
    TRIMEL_WINDOW windows[4] = {};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 4, nullptr, 0, 0, &h), 0);
    g_handle = h;
    ASSERT_EQ(TRIMEL_SetDecCallBack(h, 0, &OnPictureA), 0);
    ASSERT_EQ(TRIMEL_SetBFrameCallBack(h, 0, &OnInfo), 0);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, 0, &OnEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);

    std::vector<std::atomic<int64_t>> beats(kHostThreads + 1);
    Watchdog watchdog(beats);
    const std::string scratch = ScratchFolder("playback").string();
    const auto end = Clock::now() + kRunTime;
    std::vector<std::thread> hosts;
    for (int i = 1; i <= kHostThreads; ++i)
        hosts.emplace_back(RandomCalls, i, std::ref(beats[i]), end, scratch);
    for (auto &t : hosts) t.join();

    // Settle: normal play from the start; pictures must come again.
    beats[0] = NowMs();
    ASSERT_EQ(TRIMEL_SetDecCallBack(h, 0, &OnPictureA), 0);
    ASSERT_EQ(TRIMEL_SetFrameMode(h, 0), 0);
    ASSERT_EQ(TRIMEL_SetPlayMode(h, 0, 0), 0);
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 0), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
    const int before = g_pictures;
    const auto settleEnd = Clock::now() + std::chrono::seconds(10);
    while (g_pictures < before + 20 && Clock::now() < settleEnd) Sleep(10);
    EXPECT_GE(g_pictures, before + 20) << "pictures stopped after the settle";
    beats[0] = NowMs();
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
    beats[0] = 0;
    g_handle = nullptr;
}

}  // namespace
