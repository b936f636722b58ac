// Benchmark: GPS data separation of a 200 MB .grec (one camera at 25 fps, A-law sound, GPS at
// 1 Hz) through the exported functions, against `cat FILE > /dev/null` on the same cached
// file. Reports both rates and their ratio (goal: at least 0.9; the plugins pass over the
// pictures without reading them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "access/folix_mgr.h"
#include "grec_writer.h"
#include "info_frame.h"
#include "support/run_program.h"
#include "trimel.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kBegin = 1765778400000000ull;
constexpr uint64_t kTargetBytes = 200ull << 20;

bool Run(std::vector<std::string> args, bool quiet) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The first video frames of a real H.264 clip, so the reader's first picture decodes.
std::vector<std::vector<uint8_t>> RealFrames(const std::string &dir) {
    const std::string clip = dir + "/bench_separation_clip.mp4";
    trimel_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=1", "-c:v",
                         "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", clip});
    std::vector<std::vector<uint8_t>> frames;
    int result = 1;
    auto file = CFolixMgr::Get()->OpenFile(nullptr, clip.c_str(), 0, nullptr, 0, 1, &result);
    if (!file) return frames;
    FOLIX_FRAME a{}, b{};
    while (file->ReadFrame(&a, &b) == 0)
        if (a.length && a.type <= FOLIX_FRAME_VIDEO) frames.emplace_back(a.data, a.data + a.length);
    file->Close();
    return frames;
}

std::string MakeRecording() {
    const std::string dir = TRIMEL_BENCH_TMP;
    const std::string path = dir + "/bench_separation.grec";
    if (fs::exists(path) && fs::file_size(path) >= kTargetBytes) return path;
    const auto real = RealFrames(dir);
    if (real.empty()) return {};
    grec::Header header;
    header.audioCodec = grec::AudioCodec::Alaw;
    header.sampleRate = 8000;
    header.audioChannels = 1;
    header.beginUs = kBegin;
    CGrecWriter writer;
    if (!writer.Open(path, header)) return {};
    std::mt19937 rng(7);
    std::vector<uint8_t> payload(64 << 10);
    for (auto &b : payload) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> sound(160, 0xD5);
    uint64_t bytes = 0;
    for (uint64_t n = 0; bytes < kTargetBytes; ++n) {
        const uint64_t t = kBegin + n * 40000;
        if (n % 25 == 0) {  // a fix every second
            CInfoFrame info;
            info.hasGps = true;
            info.gps.fix = 1;
            info.gps.latitude = 48.1 + n * 1e-6;
            info.gps.longitude = 11.5;
            const auto encoded = info.Encode();
            writer.WriteFrame(grec::kAllChannels, grec::kInfo, t, encoded.data(), encoded.size());
        }
        // Real frames first, then frames of the sizes a 4 Mbit/s camera gives.
        const bool key = n % 25 == 0;
        const uint8_t type = key ? grec::kKey : grec::kVideo;
        if (n < real.size()) {
            writer.WriteFrame(0, type, t, real[n].data(), real[n].size());
            bytes += real[n].size();
        } else {
            const size_t size = key ? 60000 : 15000 + rng() % 10000;
            writer.WriteFrame(0, type, t, payload.data(), size);
            bytes += size;
        }
        for (int k = 0; k < 2; ++k)
            writer.WriteFrame(0, grec::kAudio, t + k * 20000u, sound.data(), sound.size());
    }
    return writer.Finish() ? path : std::string();
}

double CatSeconds(const std::string &path) {
    const auto start = std::chrono::steady_clock::now();
    Run({"cat", path}, false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool ended = false;
    std::atomic<uint64_t> bytes{0};
};

double SeparationSeconds(const std::string &path, uint64_t &delivered) {
    Done done;
    TRIMEL_HANDLE h = nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (TRIMEL_OpenGPSDataSeparation(nullptr, path.c_str(), 0, nullptr, &h) != 0) return -1;
    const TRIMEL_USER user = reinterpret_cast<TRIMEL_USER>(&done);
    TRIMEL_SetGPSDataFrameCallBack(
        h, user, [](int32_t, const uint8_t *, uint32_t length, uint64_t, TRIMEL_USER u) {
            reinterpret_cast<Done *>(u)->bytes += length;
        });
    TRIMEL_SetGPSDataMsgCallBack(h, user, [](int32_t, int32_t, TRIMEL_USER u) {
        Done *d = reinterpret_cast<Done *>(u);
        std::lock_guard<std::mutex> guard(d->lock);
        d->ended = true;
        d->cv.notify_all();
    });
    TRIMEL_StartSeparation(h);
    {
        std::unique_lock<std::mutex> guard(done.lock);
        done.cv.wait(guard, [&] { return done.ended; });
    }
    TRIMEL_CloseSeparation(h);
    delivered = done.bytes;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SeparationAgainstCat(benchmark::State &state) {
    for (const char *name : {"kwn", "mp4"})
        CFolixMgr::Get()->LoadFolder(std::string(TRIMEL_LIB_DIR) + "/plugin/folix_" + name + "/");
    const std::string path = MakeRecording();
    if (path.empty()) {
        state.SkipWithError("no recording");
        return;
    }
    const double size = static_cast<double>(fs::file_size(path));
    CatSeconds(path);  // into the page cache
    double cat = 0, separation = 0;
    uint64_t delivered = 0;
    for (auto _ : state) {
        const double c = CatSeconds(path);
        const double s = SeparationSeconds(path, delivered);
        if (s < 0) {
            state.SkipWithError("separation failed to open");
            return;
        }
        cat += c;
        separation += s;
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
    state.counters["cat_MBps"] = size * state.iterations() / cat / 1e6;
    state.counters["separation_MBps"] = size * state.iterations() / separation / 1e6;
    state.counters["ratio"] = cat / separation;
    state.counters["delivered_MB"] = static_cast<double>(delivered) / 1e6;
}
BENCHMARK(BM_SeparationAgainstCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
