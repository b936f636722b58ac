// Playback of 720p25 H.264 recordings, headless (window 0), at normal speed for 20 s with 1, 4
// and 10 channels, and one channel at 64x. Reports, per run: the share of frames shown on time,
// decoded late (more than 0.5 s behind the clock) and skipped; processor time per decoded
// frame as a ratio to `ffmpeg -threads 1 -i X -f null -` on the same file, and to the same
// ffmpeg paced to the clip's rate (-readrate 1; the median of three runs each); resident memory
// per channel; the process's context switches per frame shown (threads waking to look for
// work); and, at 64x, pictures per second.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/hooks.h"
#include "decode/media_tools.h"
#include "playback/mul_play.h"
#include "trimel.h"

extern char **environ;

namespace {

constexpr int kSeconds = 20;
constexpr int kFrames = kSeconds * 25;

std::string Clip() {
    static std::string path;
    if (!path.empty()) return path;
    path = trimel_test::ScratchPath("bench_720p25.mp4");
    if (!std::ifstream(path).good())
        trimel_test::Ffmpeg({"-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=25:duration=" + std::to_string(kSeconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50",
                             "-pix_fmt", "yuv420p", "-metadata",
                             "creation_time=2026-12-15T06:00:00Z", path});
    return path;
}

double CpuSeconds(const rusage &u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

// Voluntary and forced context switches of the whole process so far.
long ContextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Processor seconds of one ffmpeg run decoding the clip on one thread; paced: at the clip's
// own rate (-readrate 1), as a player decodes.
double FfmpegRunCpu(const std::string &path, bool paced) {
    std::vector<const char *> argv = {"ffmpeg", "-v", "quiet", "-threads", "1"};
    if (paced) argv.insert(argv.end(), {"-readrate", "1"});
    argv.insert(argv.end(), {"-i", path.c_str(), "-f", "null", "-", nullptr});
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv.data()), environ) !=
        0)
        return 0;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return CpuSeconds(u);
}

// The median of three runs: one run alone varies by a fifth on a shared machine.
double FfmpegCpu(const std::string &path, bool paced) {
    static double seconds[2] = {-1, -1};
    double &cached = seconds[paced ? 1 : 0];
    if (cached >= 0) return cached;
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(FfmpegRunCpu(path, paced));
    std::sort(runs.begin(), runs.end());
    return cached = runs[1];
}

double ResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Counts {
    CMulPlay *play = nullptr;
    std::atomic<int> onTime{0}, late{0};
};

void OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *, int32_t,
               int32_t, int32_t, uint32_t low, uint32_t high, int32_t, TRIMEL_USER user) {
    auto *counts = reinterpret_cast<Counts *>(user);
    const uint64_t ts = uint64_t(high) << 32 | low;
    if (ts + 500000 < counts->play->MediaTime())
        ++counts->late;
    else
        ++counts->onTime;
}

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    trimel::hooks::SetLibraryFile(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so");
    TRIMEL_Initialize();
}

void BM_Play720p(benchmark::State &state) {
    Init();
    const int channels = int(state.range(0));
    const int32_t rate = int32_t(state.range(1));
    const std::string clip = Clip();
    const double ffmpeg = FfmpegCpu(clip, false);
    const double ffmpegPaced = rate == 0 ? FfmpegCpu(clip, true) : 0;
    for (auto _ : state) {
        const double rssBefore = ResidentMiB();
        char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
        int32_t inFile[TRIMEL_MAX_CHANNELS] = {};
        TRIMEL_WINDOW windows[TRIMEL_MAX_CHANNELS] = {};
        for (int i = 0; i < channels; ++i)
            std::snprintf(names[i], TRIMEL_PATH_SIZE, "%s", clip.c_str());
        TRIMEL_HANDLE h = nullptr;
        if (TRIMEL_OpenFile(nullptr, names, inFile, windows, channels, nullptr, 0, 0, &h) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        Counts counts;
        counts.play = static_cast<CMulPlay *>(h);
        TRIMEL_SetDecCallBack(h, TRIMEL_USER(&counts), &OnPicture);
        const double cpuBefore = ProcessCpu();
        const long switchesBefore = ContextSwitches();
        const auto start = std::chrono::steady_clock::now();
        TRIMEL_Play(h);
        TRIMEL_SetPlayRate(h, rate);
        double rssPeak = 0;
        const double wallLimit = rate == 0 ? kSeconds : 5;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               wallLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rssPeak = std::max(rssPeak, ResidentMiB());
        }
        TRIMEL_Stop(h);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpu() - cpuBefore;
        const long switches = ContextSwitches() - switchesBefore;
        TRIMEL_CloseFile(h);
        const int decoded = counts.onTime + counts.late;
        state.SetIterationTime(wall);
        if (rate == 0) {
            const double total = double(kFrames) * channels;
            state.counters["on_time_%"] = 100.0 * counts.onTime / total;
            state.counters["late_%"] = 100.0 * counts.late / total;
            state.counters["skipped_%"] = 100.0 * (total - decoded) / total;
            state.counters["cpu_vs_ffmpeg"] =
                decoded > 0 && ffmpeg > 0 ? (cpu / decoded) / (ffmpeg / kFrames) : 0;
            state.counters["cpu_vs_paced"] =
                decoded > 0 && ffmpegPaced > 0 ? (cpu / decoded) / (ffmpegPaced / kFrames) : 0;
            state.counters["switches_per_frame"] = decoded > 0 ? double(switches) / decoded : 0;
        } else {
            state.counters["pictures_per_s"] = decoded / wall;
        }
        state.counters["rss_MiB_per_channel"] = (rssPeak - rssBefore) / channels;
    }
}

BENCHMARK(BM_Play720p)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({10, 0})
    ->Args({1, 6})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
