// Conversion speed against ffmpeg, both run side by side on the same cached files:
//  - copy: a 60 s 1080p25 H.264 recording with AAC sound converted without re-encoding,
//    against `ffmpeg -i X -c copy -f avi` as a whole process; reports both wall times and
//    ours / ffmpeg's (goal: at most 0.8), for the conversion inside this process (a host
//    without an interface: no worker pauses) and for the whole `trimel convert` process
//    (goal: at most 1.0), also on a 10-minute recording (the 60 s one ten times over);
//  - side by side: four 720p25 recordings in a 2x2 grid encoded with Xvid at quantizer 3,
//    against ffmpeg's xstack filter and libxvid at -q:v 3; reports both rates in pictures per
//    second and ours / ffmpeg's (goal: at least 1.0);
//  - MP4 copy: the same 60 s recording into MP4 (index at the front) against
//    `ffmpeg -i X -c copy -f mp4`; ours / ffmpeg's wall time (goal: at most 1.0);
//  - MP4 side by side: the four 720p recordings in a 2x2 grid encoded with libx264 (the
//    library's defaults: preset veryfast, CRF 23, 4 slice threads, a key frame every 2 s)
//    against ffmpeg's xstack filter and libx264 with the same preset, quality, key spacing and
//    thread count; pictures per second and ours / ffmpeg's (goal: at least 1.2).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "convert/xvid_encore.h"
#include "decode/media_tools.h"
#include "support/run_program.h"
#include "trimel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCopySeconds = 60;
constexpr int kLongCopies = 10;  // the long recording: the 60 s one this many times
constexpr int kGridSeconds = 20;

// A camera file as recorders write them: H.264 at 25 fps with a key frame a second and no
// B-frames, AAC sound, the begin time in its metadata. Made once and kept between runs.
std::string MakeCamera(const std::string &name, const std::string &source, const std::string &size,
                       int seconds, const std::string &bitrate) {
    const std::string path = trimel_test::ScratchPath(name);
    if (fs::exists(path)) return path;
    const std::string partial = path + ".part.mp4";
    const bool made = trimel_test::Ffmpeg(
        {"-f",        "lavfi",
         "-i",        source + "=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
         "-f",        "lavfi",
         "-i",        "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds),
         "-c:v",      "libx264",
         "-preset",   "veryfast",
         "-b:v",      bitrate,
         "-g",        "25",
         "-bf",       "0",
         "-pix_fmt",  "yuv420p",
         "-c:a",      "aac",
         "-metadata", "creation_time=2026-12-15T06:00:00Z",
         partial});
    if (!made) return {};
    fs::rename(partial, path);
    return path;
}

// The 60 s recording kLongCopies times one after another (copied, the time line running on).
std::string MakeLongCamera(const std::string &shortOne) {
    const std::string path = trimel_test::ScratchPath("bench_convert_1080p10min.mp4");
    if (fs::exists(path)) return path;
    const std::string partial = path + ".part.mp4";
    if (!trimel_test::FfmpegAsIs({"-stream_loop", std::to_string(kLongCopies - 1), "-i", shortOne,
                                  "-c", "copy", partial}))
        return {};
    fs::rename(partial, path);
    return path;
}

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    InitXvid();  // what loading libtrimel.so does; this program links the library's code in
    trimel::hooks::SetLibraryFile(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so");
    TRIMEL_Initialize();
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Waits for the conversion's finished event.
struct Finished {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    static void Callback(int32_t event, int32_t, TRIMEL_USER user) {
        if (event != CONVERT_EVENT_FINISHED) return;
        auto *self = reinterpret_cast<Finished *>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->done = true;
        self->changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return done; });
    }
};

// Converts the files side by side into out, as a host does; wall seconds or -1.
double ConvertSeconds(const std::vector<std::string> &files, bool xvid, int32_t endMs,
                      const std::string &out) {
    std::vector<std::array<char, TRIMEL_PATH_SIZE>> slots(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        std::snprintf(slots[i].data(), TRIMEL_PATH_SIZE, "%s", files[i].c_str());
    const auto names = reinterpret_cast<const char(*)[TRIMEL_PATH_SIZE]>(slots.data());
    std::vector<int32_t> channels(files.size(), 0), widths(files.size()), heights(files.size());
    const auto start = std::chrono::steady_clock::now();
    TRIMEL_HANDLE handle = nullptr;
    if (TRIMEL_OpenConvert(nullptr, names, channels.data(), int32_t(files.size()), xvid ? 1 : 0, 0,
                           nullptr, 0, widths.data(), heights.data(), &handle) != 0)
        return -1;
    TRIMEL_SetConvertPause(handle, 0);
    Finished finished;
    TRIMEL_SetConvertCallBack(handle, reinterpret_cast<TRIMEL_USER>(&finished),
                              &Finished::Callback);
    if (TRIMEL_StartConvert(handle, 0, endMs, out.c_str(), 0) != 0) {
        TRIMEL_CloseConvert(handle);
        return -1;
    }
    finished.Wait();
    TRIMEL_StopConvert(handle);
    TRIMEL_CloseConvert(handle);
    return Seconds(start);
}

double FfmpegSeconds(const std::vector<std::string> &args) {
    const auto start = std::chrono::steady_clock::now();
    return trimel_test::FfmpegAsIs(args) ? Seconds(start) : -1;
}

void BM_CopyAgainstFfmpeg(benchmark::State &state) {
    Init();
    const std::string source =
        MakeCamera("bench_convert_1080p60s.mp4", "testsrc2", "1920x1080", kCopySeconds, "8M");
    if (source.empty()) return state.SkipWithError("cannot make the 1080p recording");
    const std::string ours = trimel_test::ScratchPath("bench_convert_copy.avi");
    const std::string theirs = trimel_test::ScratchPath("bench_convert_copy_ffmpeg.avi");
    FfmpegSeconds({"-i", source, "-c", "copy", "-f", "avi", theirs});  // into the page cache
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        fs::remove(theirs);
        fs::remove(ours);
        const double f = FfmpegSeconds({"-i", source, "-c", "copy", "-f", "avi", theirs});
        const double t = ConvertSeconds({source}, false, kCopySeconds * 1000, ours);
        if (f < 0 || t < 0) return state.SkipWithError("a conversion failed");
        theirsTotal += f;
        oursTotal += t;
        state.SetIterationTime(t);
    }
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["ffmpeg_s"] = theirsTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / theirsTotal;
}
BENCHMARK(BM_CopyAgainstFfmpeg)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The whole `trimel convert` process (loading the library and its plugins, opening, converting,
// completing the file) against the whole ffmpeg process; argument 0: the 60 s recording, 1: the
// 10-minute one.
void BM_CopyProcessAgainstFfmpeg(benchmark::State &state) {
    const std::string shortOne =
        MakeCamera("bench_convert_1080p60s.mp4", "testsrc2", "1920x1080", kCopySeconds, "8M");
    if (shortOne.empty()) return state.SkipWithError("cannot make the 1080p recording");
    const std::string source = state.range(0) == 0 ? shortOne : MakeLongCamera(shortOne);
    if (source.empty()) return state.SkipWithError("cannot make the long recording");
    const std::string ours = trimel_test::ScratchPath("bench_convert_process.avi");
    const std::string theirs = trimel_test::ScratchPath("bench_convert_process_ffmpeg.avi");
    const std::string trimel = std::string(TRIMEL_BIN_DIR) + "/trimel";
    const std::vector<std::string> command = {trimel, "convert", "-q", "-y", "-o", ours, source};
    FfmpegSeconds({"-i", source, "-c", "copy", "-f", "avi", theirs});  // into the page cache
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        // Neither finds an old output: ffmpeg would truncate its own and reuse the freed page
        // cache while ours keeps the old file until the new one is renamed over it.
        fs::remove(theirs);
        fs::remove(ours);
        const double f = FfmpegSeconds({"-i", source, "-c", "copy", "-f", "avi", theirs});
        const auto start = std::chrono::steady_clock::now();
        const bool converted = trimel_test::RunProgram(command) == 0;
        const double t = Seconds(start);
        if (f < 0 || !converted) return state.SkipWithError("a conversion failed");
        theirsTotal += f;
        oursTotal += t;
        state.SetIterationTime(t);
    }
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["ffmpeg_s"] = theirsTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / theirsTotal;
}
BENCHMARK(BM_CopyProcessAgainstFfmpeg)
    ->Arg(0)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyProcessAgainstFfmpeg)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SideBySideXvidAgainstFfmpeg(benchmark::State &state) {
    Init();
    std::vector<std::string> cameras;
    const char *sources[] = {"testsrc2", "smptehdbars", "rgbtestsrc", "testsrc"};
    for (int i = 0; i < 4; ++i)
        cameras.push_back(MakeCamera("bench_convert_720p_" + std::to_string(i) + ".mp4", sources[i],
                                     "1280x720", kGridSeconds, "3M"));
    for (const auto &c : cameras)
        if (c.empty()) return state.SkipWithError("cannot make the 720p recordings");
    const std::string ours = trimel_test::ScratchPath("bench_convert_grid.avi");
    const std::string theirs = trimel_test::ScratchPath("bench_convert_grid_ffmpeg.avi");
    std::vector<std::string> ffmpeg;
    for (const auto &c : cameras) ffmpeg.insert(ffmpeg.end(), {"-i", c});
    ffmpeg.insert(
        ffmpeg.end(),
        {"-filter_complex", "[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]",
         "-map", "[v]", "-c:v", "libxvid", "-q:v", "3", "-an", "-f", "avi", theirs});
    const double pictures = kGridSeconds * 25;
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        const double f = FfmpegSeconds(ffmpeg);
        const double t = ConvertSeconds(cameras, true, kGridSeconds * 1000, ours);
        if (f < 0 || t < 0) return state.SkipWithError("a conversion failed");
        theirsTotal += f;
        oursTotal += t;
        state.SetIterationTime(t);
    }
    const double n = double(state.iterations());
    state.counters["ours_fps"] = pictures * n / oursTotal;
    state.counters["ffmpeg_fps"] = pictures * n / theirsTotal;
    state.counters["ratio"] = theirsTotal / oursTotal;
}
BENCHMARK(BM_SideBySideXvidAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_Mp4CopyAgainstFfmpeg(benchmark::State &state) {
    Init();
    const std::string source =
        MakeCamera("bench_convert_1080p60s.mp4", "testsrc2", "1920x1080", kCopySeconds, "8M");
    if (source.empty()) return state.SkipWithError("cannot make the 1080p recording");
    const std::string ours = trimel_test::ScratchPath("bench_convert_copy.mp4");
    const std::string theirs = trimel_test::ScratchPath("bench_convert_copy_ffmpeg.mp4");
    const std::vector<std::string> ffmpeg = {"-i", source, "-c", "copy", "-f", "mp4", theirs};
    FfmpegSeconds(ffmpeg);  // into the page cache
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        const double f = FfmpegSeconds(ffmpeg);
        const double t = ConvertSeconds({source}, false, kCopySeconds * 1000, ours);
        if (f < 0 || t < 0) return state.SkipWithError("a conversion failed");
        theirsTotal += f;
        oursTotal += t;
        state.SetIterationTime(t);
    }
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["ffmpeg_s"] = theirsTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / theirsTotal;
}
BENCHMARK(BM_Mp4CopyAgainstFfmpeg)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SideBySideH264AgainstFfmpeg(benchmark::State &state) {
    Init();
    std::vector<std::string> cameras;
    const char *sources[] = {"testsrc2", "smptehdbars", "rgbtestsrc", "testsrc"};
    for (int i = 0; i < 4; ++i)
        cameras.push_back(MakeCamera("bench_convert_720p_" + std::to_string(i) + ".mp4", sources[i],
                                     "1280x720", kGridSeconds, "3M"));
    for (const auto &c : cameras)
        if (c.empty()) return state.SkipWithError("cannot make the 720p recordings");
    const std::string ours = trimel_test::ScratchPath("bench_convert_grid.mp4");
    const std::string theirs = trimel_test::ScratchPath("bench_convert_grid_ffmpeg.mp4");
    std::vector<std::string> ffmpeg;
    for (const auto &c : cameras) ffmpeg.insert(ffmpeg.end(), {"-i", c});
    ffmpeg.insert(
        ffmpeg.end(),
        {"-filter_complex", "[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]",
         "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "50",
         "-threads", "4", "-an", "-f", "mp4", theirs});
    const double pictures = kGridSeconds * 25;
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        const double f = FfmpegSeconds(ffmpeg);
        const double t = ConvertSeconds(cameras, true, kGridSeconds * 1000, ours);
        if (f < 0 || t < 0) return state.SkipWithError("a conversion failed");
        theirsTotal += f;
        oursTotal += t;
        state.SetIterationTime(t);
    }
    const double n = double(state.iterations());
    state.counters["ours_fps"] = pictures * n / oursTotal;
    state.counters["ffmpeg_fps"] = pictures * n / theirsTotal;
    state.counters["ratio"] = theirsTotal / oursTotal;
}
BENCHMARK(BM_SideBySideH264AgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
