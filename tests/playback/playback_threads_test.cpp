// Four channels playing while two host threads change pause, rate, position, single steps,
// sound, on-screen text and captures at random for a bounded time; then the handle closes.
// Run under ThreadSanitizer in CI: no deadlock, no race, nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "playback/playback_media.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;

// Callbacks boil each delivery down to a counter increment, while HostThread makes randomly chosen
// calls on one shared handle until a deadline. The test opens the handle, registers the callbacks,
// starts playback, runs two HostThreads and joins both before closing, so neither can use a closed
// handle. Results of the random calls are ignored, since any order of them may occur.
constexpr const char *kBegin = "2026-12-15T06:00:00Z";

// The user value carries the address of a std::atomic<int>, so registering any other type with
// this callback would corrupt memory.
void CountPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *, int32_t,
                  int32_t, int32_t, uint32_t, uint32_t, int32_t, TRIMEL_USER user) {
    ++*reinterpret_cast<std::atomic<int> *>(user);
}

void CountInfo(int32_t, const uint8_t *, uint32_t, uint64_t, TRIMEL_USER user) {
    ++*reinterpret_cast<std::atomic<int> *>(user);
}

void CountEnd(int32_t, TRIMEL_USER user) { ++*reinterpret_cast<std::atomic<int> *>(user); }

// Fixed seeds repeat each thread's sequence of choices, though how the two threads interleave
// still varies. The deadline is tested only between calls, so a call that never returns hangs the
// join.
void HostThread(TRIMEL_HANDLE h, unsigned seed, std::chrono::steady_clock::time_point until,
                const std::string &capture) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Zero is listed twice, giving it a 2 in 8 chance; the pick(8) below must match the length of
    // this table.
    static const int32_t kRates[] = {0, 0, 1, 2, 12, -1, -2, 6};
    int32_t ms = 0, w = 0, hgt = 0;
    while (std::chrono::steady_clock::now() < until) {
        switch (pick(12)) {
            case 0:
                TRIMEL_Pause(h, pick(2));
                break;
            case 1:
                TRIMEL_SetPlayRate(h, kRates[pick(8)]);
                break;
            case 2:
                // Ranges from -500 to 3499, so negative positions are tried too.
                TRIMEL_SetPlayTime(h, pick(4000) - 500);
                break;
            case 3:
                TRIMEL_PlayOneFrame(h, pick(2), pick(2));
                break;
            case 4:
                TRIMEL_PlaySound(h, pick(5));
                break;
            case 5:
                TRIMEL_StopSound(h);
                break;
            case 6:
                // Gives -1 to 3, one value below the four channel indexes.
                TRIMEL_ShowOSDText(h, pick(5) - 1, 1, "stress", 4, 4, 0, 0xFFFFFF);
                break;
            case 7:
                TRIMEL_CaptureBMP(h, pick(4), capture.c_str());
                break;
            case 8:
                TRIMEL_GetPlayTime(h, &ms);
                break;
            case 9:
                TRIMEL_GetVideoSize(h, pick(4), &w, &hgt);
                break;
            case 10:
                TRIMEL_SetFrameMode(h, pick(4) == 0 ? 1 : 0);
                break;
            // Only 11 lands here. With case 0 split evenly, Pause gets 0 three times as often as
            // 1, which keeps pauses short.
            default:
                TRIMEL_Pause(h, 0);
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(30)));
    }
}

TEST(PlaybackThreads, HostThreadsControlFourPlayingChannels) {
    InitLibrary();
    const std::string rec = MakeGrec("stress.grec", 4, kBegin);
    const std::string clip = MakeMp4({"stress.mp4", 4, 160, 120, 10, kBegin, true});
    ASSERT_FALSE(rec.empty());
    ASSERT_FALSE(clip.empty());
    char names[4][TRIMEL_PATH_SIZE] = {};
    const std::string files[4] = {rec, rec, clip, clip};
    for (int i = 0; i < 4; ++i) std::snprintf(names[i], TRIMEL_PATH_SIZE, "%s", files[i].c_str());
    int32_t inFile[4] = {0, 1, 0, 0};
    TRIMEL_WINDOW windows[4] = {};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 4, nullptr, 0, 0, &h), 0);
    // The library holds these addresses, so the counters must outlive the close.
    std::atomic<int> pictures{0}, infos{0}, ends{0};
    ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&pictures), &CountPicture), 0);
    ASSERT_EQ(TRIMEL_SetBFrameCallBack(h, TRIMEL_USER(&infos), &CountInfo), 0);
    ASSERT_EQ(TRIMEL_SetEndCallBack(h, TRIMEL_USER(&ends), &CountEnd), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    const std::string capture = rec + ".capture.bmp";
    // std::thread copies the string, but both threads capture to the same path.
    std::thread a(HostThread, h, 1u, until, capture);
    std::thread b(HostThread, h, 2u, until, capture);
    a.join();
    b.join();
    EXPECT_GT(pictures.load(), 0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// Two channels each playing a trip of three files (trip list files) while host threads change
// the position, rate and mode at random and another asks for the recordings' information: the
// part being read changes under the queries without a race, and the handle closes cleanly.
TEST(PlaybackThreads, TripsPlayWhileTheHostQueriesAndMovesThePosition) {
    InitLibrary();
    std::vector<std::string> parts;
    for (const char *begin :
         {"2026-12-15T06:00:00Z", "2026-12-15T06:00:02Z", "2026-12-15T06:00:04Z"}) {
        const std::string name =
            std::string("trip_part_") + std::string(begin).substr(17, 2) + ".mp4";
        parts.push_back(MakeMp4({name, 2, 160, 120, 10, begin, true}));
        ASSERT_FALSE(parts.back().empty());
    }
    const std::string list = parts.front() + ".trip";
    FILE *out = std::fopen(list.c_str(), "w");
    ASSERT_TRUE(out);
    std::fprintf(out, "#trimel-trip\n%s\n%s\n%s\n", parts[0].c_str(), parts[1].c_str(),
                 parts[2].c_str());
    ASSERT_EQ(std::fclose(out), 0);
    char names[2][TRIMEL_PATH_SIZE] = {};
    for (auto &name : names) std::snprintf(name, TRIMEL_PATH_SIZE, "%s", list.c_str());
    int32_t inFile[2] = {0, 0};
    TRIMEL_WINDOW windows[2] = {};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 2, nullptr, 0, 0, &h), 0);
    TRIMEL_FILEINFO info{};
    ASSERT_EQ(TRIMEL_GetFileInfo(h, &info), 0);
    EXPECT_EQ(info.durationMs, 6000);
    std::atomic<int> pictures{0};
    ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&pictures), &CountPicture), 0);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::thread control(HostThread, h, 3u, until, list + ".capture.bmp");
    std::thread queries([&] {
        TRIMEL_TERMINALINFO terminal{};
        TRIMEL_FILEINFO file{};
        while (std::chrono::steady_clock::now() < until) {
            TRIMEL_GetTerminalInfo(h, &terminal);
            TRIMEL_GetFileInfo(h, &file);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    control.join();
    queries.join();
    EXPECT_GT(pictures.load(), 0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// A host whose picture callback is slow: a seek, a frame mode change or a stop made while a
// picture of the old position is being handed over returns only after that callback, and no
// picture of the old position comes after it returned.
struct SlowHost {
    uint64_t slowFrom = 0;  // pictures from this time on take 150 ms in the callback
    std::atomic<bool> inSlowPicture{false};
    std::atomic<bool> changed{false};  // the control under test has returned
    std::atomic<int> late{0};          // old pictures that arrived after it returned
    uint64_t oldFrom = 0;              // pictures at or after this time are the old position's

    static void OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                          int32_t, int32_t, int32_t, uint32_t low, uint32_t high, int32_t,
                          TRIMEL_USER user) {
        auto *self = reinterpret_cast<SlowHost *>(user);
        const uint64_t t = uint64_t(high) << 32 | low;
        if (self->changed && t >= self->oldFrom) ++self->late;
        if (t >= self->slowFrom && !self->changed) {
            self->inSlowPicture = true;
            Sleep(150);
            if (self->changed) ++self->late;  // still running when the control returned
        }
    }
};

TEST(PlaybackThreads, NoOldPictureAfterAPositionChangeReturned) {
    InitLibrary();
    const std::string clip = MakeMp4({"slow_host.mp4", 4, 160, 120, 25, kBegin});
    ASSERT_FALSE(clip.empty());
    enum Change { kSeek, kFrameMode, kStop };
    for (Change change : {kSeek, kFrameMode, kStop}) {
        SCOPED_TRACE("change " + std::to_string(change));
        char names[1][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip.c_str());
        int32_t inFile[1] = {0};
        TRIMEL_WINDOW windows[1] = {0};
        TRIMEL_HANDLE h = nullptr;
        ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h), 0);
        SlowHost host;
        host.slowFrom = UtcUs(kBegin) + 2000000;
        host.oldFrom = host.slowFrom;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h, TRIMEL_USER(&host), &SlowHost::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetPlayTime(h, 2000), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        ASSERT_TRUE(WaitFor([&] { return host.inSlowPicture.load(); }, 5000));
        switch (change) {
            case kSeek:
                ASSERT_EQ(TRIMEL_SetPlayTime(h, 0), 0);
                break;
            case kFrameMode:
                ASSERT_EQ(TRIMEL_SetFrameMode(h, 1), 0);
                host.oldFrom = host.slowFrom + 40000;  // reverse play may show the key at 2 s
                break;
            case kStop:
                ASSERT_EQ(TRIMEL_Stop(h), 0);
                break;
        }
        host.changed = true;
        Sleep(300);
        EXPECT_EQ(host.late.load(), 0);
        EXPECT_EQ(TRIMEL_CloseFile(h), 0);
    }
}

}  // namespace
