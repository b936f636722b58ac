// Steps back while paused, headless (window 0) with a picture callback, on 720p25 and 1080p25
// H.264 with a key frame every 1 s and every 2 s: the time of one backward key-frame step, of
// the first step back of one picture from the last picture of a group of pictures (the
// decoding of the whole group from its key frame) and of each further step back of a picture
// (the decoded run) down to the group's key frame. Each round seeks (which drops the run),
// steps forward to the group's last picture untimed, then times the steps. The figures: the
// first round's first step (the run's memory fresh from the system), the median of the later
// rounds' first steps (after a seek, the memory of the run before is used again), the mean and
// the largest of the further ones, and the median key-frame step. The
// goals are printed beside them: under 150 ms for the first step on 1080p with 2 s, under
// 20 ms for each further one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "decode/media_tools.h"
#include "trimel.h"

namespace {

constexpr int kSeconds = 6;
constexpr int kRate = 25;
constexpr int kRounds = 4;

constexpr double kFirstGoalMs = 150;
constexpr double kFurtherGoalMs = 20;

std::string Clip(int height, int keySeconds) {
    const int width = height * 16 / 9;
    const std::string path = trimel_test::ScratchPath("bench_trick_" + std::to_string(height) +
                                                      "p_g" + std::to_string(keySeconds) + ".mp4");
    if (!std::ifstream(path).good())
        trimel_test::Ffmpeg({"-f",
                             "lavfi",
                             "-i",
                             "testsrc2=size=" + std::to_string(width) + "x" +
                                 std::to_string(height) + ":rate=" + std::to_string(kRate) +
                                 ":duration=" + std::to_string(kSeconds),
                             "-c:v",
                             "libx264",
                             "-preset",
                             "veryfast",
                             "-bf",
                             "0",
                             "-g",
                             std::to_string(keySeconds * kRate),
                             "-keyint_min",
                             std::to_string(keySeconds * kRate),
                             "-sc_threshold",
                             "0",
                             "-pix_fmt",
                             "yuv420p",
                             "-metadata",
                             "creation_time=2026-12-15T06:00:00Z",
                             path});
    return path;
}

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    trimel::hooks::SetLibraryFile(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so");
    TRIMEL_Initialize();
}

// The host takes each picture as a viewer would (it reads the planes).
void OnPicture(int32_t, const uint8_t *y, int32_t, const uint8_t *, const uint8_t *, int32_t,
               int32_t width, int32_t height, uint32_t, uint32_t, int32_t, TRIMEL_USER user) {
    auto *sum = reinterpret_cast<uint64_t *>(user);
    *sum += y[0] + y[size_t(width) * size_t(height) - 1];
}

double StepMs(TRIMEL_HANDLE h, int32_t backward) {
    const auto start = std::chrono::steady_clock::now();
    TRIMEL_PlayOneFrame(h, backward, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StepBack(benchmark::State &state) {
    Init();
    const int height = int(state.range(0));
    const int keySeconds = int(state.range(1));
    const std::string clip = Clip(height, keySeconds);
    for (auto _ : state) {
        char names[1][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip.c_str());
        int32_t inFile[1] = {0};
        TRIMEL_WINDOW windows[1] = {0};
        TRIMEL_HANDLE h = nullptr;
        if (TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        uint64_t sum = 0;
        TRIMEL_SetDecCallBack(h, TRIMEL_USER(&sum), &OnPicture);
        // The second group's key frame and its last picture.
        const int32_t key = keySeconds * 1000;
        const int pictures = keySeconds * kRate;
        std::vector<double> first, further, keySteps;
        for (int round = 0; round < kRounds; ++round) {
            TRIMEL_Pause(h, 1);
            TRIMEL_SetPlayTime(h, key);
            for (int i = 0; i < pictures; ++i) TRIMEL_PlayOneFrame(h, 0, 0);
            first.push_back(StepMs(h, TRIMEL_STEP_BACK_PICTURE));
            // Down to the group's key frame, then one key-frame step to the group before.
            for (int i = 0; i < pictures - 2; ++i)
                further.push_back(StepMs(h, TRIMEL_STEP_BACK_PICTURE));
            keySteps.push_back(StepMs(h, 1));
        }
        TRIMEL_CloseFile(h);
        double total = 0;
        for (double ms : further) total += ms;
        state.SetIterationTime(0.001 * (total + Median(first) + Median(keySteps)));
        state.counters["key_step_ms"] = Median(keySteps);
        state.counters["first_back_fresh_ms"] = first.front();
        state.counters["first_back_ms"] =
            Median(std::vector<double>(first.begin() + 1, first.end()));
        state.counters["first_goal_ms"] = kFirstGoalMs;
        state.counters["further_mean_ms"] = total / double(further.size());
        state.counters["further_max_ms"] = *std::max_element(further.begin(), further.end());
        state.counters["further_goal_ms"] = kFurtherGoalMs;
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_StepBack)
    ->ArgNames({"height", "key_s"})
    ->Args({720, 1})
    ->Args({720, 2})
    ->Args({1080, 1})
    ->Args({1080, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
