// Benchmarks: what reading GoPro telemetry adds to opening a 1-hour recording with the mp4
// plugin. The same 1-hour MP4 (64x48, one picture a second) is opened with and without a
// gpmd track of 3600 payloads (10 GPS and 20 accelerometer samples each,
// tests/support/gpmf_mp4.py); the goal is that the track costs at most 5 % of what trimel info
// spends on the file, of which the plugin's open is only a part.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "folix.h"
#include "support/run_program.h"

namespace {

struct Inputs {
    std::string plain, gopro;
    bool made = false;
};

const Inputs &Hour() {
    static const Inputs inputs = [] {
        Inputs in;
        const std::filesystem::path dir = std::filesystem::path(TRIMEL_BENCH_TMP) / "telemetry";
        std::filesystem::create_directories(dir);
        in.plain = (dir / "hour.mp4").string();
        in.gopro = (dir / "hour_gopro.mp4").string();
        if (!std::filesystem::exists(in.plain) &&
            !trimel_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=3600",
                                  "-c:v", "libx264", "-g", "60", in.plain}))
            return in;
        std::string out;
        const std::string helper =
            (std::filesystem::path(TRIMEL_SOURCE_DIR) / "tests/support/gpmf_mp4.py").string();
        in.made =
            std::filesystem::exists(in.gopro) ||
            trimel_test::RunProgram({"python3", helper, in.plain, in.gopro, "--seconds", "3600"},
                                    &out, true) == 0;
        return in;
    }();
    return inputs;
}

struct Plugin {
    void *module =
        dlopen(TRIMEL_LIB_DIR "/plugin/folix_mp4/libfolix_mp4.so", RTLD_NOW | RTLD_LOCAL);
    FOLIX_FEOpenFile_t open =
        module ? reinterpret_cast<FOLIX_FEOpenFile_t>(dlsym(module, "FOLIX_FEOpenFile")) : nullptr;
    FOLIX_FECloseFile_t close =
        module ? reinterpret_cast<FOLIX_FECloseFile_t>(dlsym(module, "FOLIX_FECloseFile"))
               : nullptr;
};

void OpenAndClose(benchmark::State &state, const std::string &path) {
    static Plugin plugin;
    if (!Hour().made || !plugin.open || !plugin.close) {
        state.SkipWithError("inputs or plugin missing");
        return;
    }
    for (auto _ : state) {
        FOLIX_HANDLE h = 0;
        if (plugin.open(path.c_str(), 0, nullptr, 0, 0, &h) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        plugin.close(h);
    }
}

void BM_Mp4OpenHourPlain(benchmark::State &state) { OpenAndClose(state, Hour().plain); }
void BM_Mp4OpenHourWithGpmf(benchmark::State &state) { OpenAndClose(state, Hour().gopro); }

BENCHMARK(BM_Mp4OpenHourPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4OpenHourWithGpmf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
