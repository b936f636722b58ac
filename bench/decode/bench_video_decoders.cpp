// Video decoding speed (decode + picture copy, no window) of 720p and 1080p streams against
// "ffmpeg -threads 1 -i X -f null -" on the same file. Reports "vs_ffmpeg" = ffmpeg's
// decoding time (its own -benchmark rtime, start-up excluded) / ours, and "vs_ffmpeg_cpu" the
// same for processor time (utime + stime against this process's), which holds up better on a
// busy machine; the goal is >= 0.9.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>

#include "decode/kit_library.h"
#include "decode/media_tools.h"
#include "decode/vdec_h264.h"
#include "decode/vdec_hi265.h"
#include "decode/video_media.h"

using namespace trimel_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 90;

struct Times {
    double real = 1e9, cpu = 1e9;
};

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Field(const std::string &text, const std::string &name) {
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? 1e9 : std::stod(text.substr(at + name.size() + 1));
}

// ffmpeg's "rtime" and "utime" + "stime" for decoding the file single-threaded into the null
// muxer (best of 3).
Times FfmpegTimes(const std::string &path) {
    static std::map<std::string, Times> cache;
    if (auto found = cache.find(path); found != cache.end()) return found->second;
    Times best;
    for (int run = 0; run < 3; ++run) {
        std::string output;
        RunProgram({"ffmpeg", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i", path,
                    "-f", "null", "-"},
                   &output, true);
        best.real = std::min(best.real, Field(output, "rtime"));
        best.cpu = std::min(best.cpu, Field(output, "utime") + Field(output, "stime"));
    }
    cache[path] = best;
    return best;
}

enum Kind { kH264 = 0, kH265General = 1, kH265Kit = 2 };

void BM_Video(benchmark::State &state, Kind kind, int width, int height) {
    CKitLibrary::SetKitFolder(TRIMEL_LIB_DIR);
    const VideoStream stream = MakeVideoStream(kind != kH264, width, height, kFrames, 25);
    if (stream.units.size() != size_t(kFrames)) {
        state.SkipWithError("no test stream");
        return;
    }
    const Times ffmpeg = FfmpegTimes(stream.path);
    double ours = 0, oursCpu = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        std::unique_ptr<CVDEC> decoder;
        if (kind == kH265Kit) {
            decoder = std::make_unique<CVDECHi265>();
        } else {
            auto h264 = std::make_unique<CVDECH264>();
            h264->SetH265(kind == kH265General);
            decoder = std::move(h264);
        }
        decoder->Open(0);
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        for (const auto &unit : stream.units)
            decoder->Decode(unit.key ? 0 : 1, unit.data.data(), int(unit.data.size()), 0, 0, 1);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        oursCpu += ProcessCpuSeconds() - cpuStart;
        state.SetIterationTime(seconds);
        ours += seconds;
        frames += kFrames;
        decoder->Close();
    }
    state.counters["vs_ffmpeg"] = ffmpeg.real * double(state.iterations()) / ours;
    state.counters["vs_ffmpeg_cpu"] = ffmpeg.cpu * double(state.iterations()) / oursCpu;
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Video, h264_720p, kH264, 1280, 720)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Video, h264_1080p, kH264, 1920, 1080)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Video, h265_720p, kH265General, 1280, 720)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Video, h265_1080p, kH265General, 1920, 1080)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Video, h265_kit_720p, kH265Kit, 1280, 720)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Video, h265_kit_1080p, kH265Kit, 1920, 1080)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
