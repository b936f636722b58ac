// Benchmark: the mp4 plugin's camera-group search over a folder of 10 000 files (2500 TeslaCam
// minutes of four cameras, each a hard link to one small clip, so the files have a movie
// header to read). The goal is a listing in under 2 s, the time a user waits for a card's
// recordings to show.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "folix.h"
#include "folix_kwn.h"
#include "support/run_program.h"

namespace {

constexpr int kMinutes = 2500;
const char *const kCameras[] = {"front", "back", "left_repeater", "right_repeater"};

// The folder of 10 000 files; empty when it could not be made.
const std::string &Card() {
    static const std::string card = [] {
        const std::filesystem::path dir = std::filesystem::path(TRIMEL_BENCH_TMP) / "groups";
        const std::filesystem::path folder = dir / "TeslaCam";
        const std::string clip = (dir / "clip.mp4").string();
        std::filesystem::create_directories(folder);
        if (!std::filesystem::exists(clip) &&
            !trimel_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1",
                                  "-c:v", "libx264", "-g", "10", clip}))
            return std::string();
        for (int m = 0; m < kMinutes; ++m) {
            const int hour = m / 60, minute = m % 60;
            for (const char *camera : kCameras) {
                char name[96];
                std::snprintf(name, sizeof name, "2026-12-%02d_%02d-%02d-00-%s.mp4", 15 + hour / 24,
                              hour % 24, minute, camera);
                const std::string path = (folder / name).string();
                if (!std::filesystem::exists(path) && ::link(clip.c_str(), path.c_str()) != 0)
                    return std::string();
            }
        }
        return folder.string();
    }();
    return card;
}

void BM_SearchTenThousandFiles(benchmark::State &state) {
    void *module =
        dlopen(TRIMEL_LIB_DIR "/plugin/folix_mp4/libfolix_mp4.so", RTLD_NOW | RTLD_LOCAL);
    auto search = module
                      ? reinterpret_cast<FOLIX_SearchFile_fn *>(dlsym(module, "FOLIX_SearchFile"))
                      : nullptr;
    if (Card().empty() || !search) {
        state.SkipWithError("inputs or plugin missing");
        return;
    }
    KWN_SEARCH query{};
    query.folder = Card().c_str();
    query.flags = KWN_SEARCH_GROUPS;
    std::vector<KWN_GROUPITEM> items(kMinutes);
    for (auto _ : state) {
        uint32_t count = uint32_t(items.size());
        const int rc = search(reinterpret_cast<FOLIX_VALUE>(&query),
                              reinterpret_cast<FOLIX_VALUE>(items.data()),
                              reinterpret_cast<FOLIX_VALUE>(&count));
        if (rc != 0 || count != kMinutes) {
            state.SkipWithError("the search did not list every minute");
            break;
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["files"] = double(kMinutes) * 4;
    dlclose(module);
}
BENCHMARK(BM_SearchTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
