// Benchmarks: Annex-B splitting and NMEA parsing throughput, and the pemu plugin's open
// (index of the whole stream) and read-through of a 32 MiB raw stream.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "folix.h"
#include "plugins/common/annexb_splitter.h"
#include "formats/nmea/nmea_parser.h"

namespace {

// An H.264-shaped stream: a key unit (SPS, PPS, IDR) every 25 pictures, pictures of random
// payload with emulation prevention, 4-byte start codes.
std::vector<uint8_t> MakeStream(size_t bytes) {
    // The fixed seed gives the same bytes on each call, so the splitter benchmark and the plugin
    // file work on the same stream.
    std::mt19937 rng(42);
    std::vector<uint8_t> out;
    // The size is checked only before a picture is added, so the last one can run past the target
    // by a whole key unit; the extra room avoids a reallocation then.
    out.reserve(bytes + 200000);
    auto nal = [&](std::initializer_list<uint8_t> header, size_t payload) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), header);
        // Counts the zeros just written. After two of them a byte of 0 to 3 gets a 3 in front, so
        // 00 00 01 in the payload becomes 00 00 03 01 and cannot pass for a start code.
        int zeros = 0;
        for (size_t i = 0; i < payload; ++i) {
            uint8_t b = static_cast<uint8_t>(rng());
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        // A unit must not end in a zero, which would run into the zeros of the next start code.
        if (out.back() == 0) out.push_back(0x80);
    };
    for (size_t picture = 0; out.size() < bytes; ++picture) {
        if (picture % 25 == 0) {
            nal({0x67, 0x64}, 20);
            nal({0x68, 0xEE}, 4);
            nal({0x65, 0x88}, 60000);
        } else {
            // Payloads of 8000 to 15999 bytes before the escape bytes.
            nal({0x41, 0x9A}, 8000 + rng() % 8000);
        }
    }
    return out;
}

void BM_AnnexBSplit(benchmark::State &state) {
    const std::vector<uint8_t> stream = MakeStream(32u << 20);
    for (auto _ : state) {
        size_t units = 0;
        // A new splitter for each pass, so nothing carries over from the previous one. The sink
        // holds a reference to units, which is therefore declared first.
        folix::CAnnexBSplitter splitter(folix::VideoCodec::H264);
        splitter.SetUnitSink([&units](const folix::CAnnexBSplitter::AccessUnit &) { ++units; });
        // Feeds 1 MiB pieces, cut without regard to unit boundaries; the last piece is whatever
        // remains.
        for (size_t at = 0; at < stream.size(); at += 1 << 20)
            splitter.Feed(stream.data() + at, std::min<size_t>(1 << 20, stream.size() - at));
        splitter.Finish();
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_AnnexBSplit)->Unit(benchmark::kMillisecond);

void BM_NmeaParse(benchmark::State &state) {
    std::string text;
    // One sentence per second of the day: s = 3661 gives 010101. The time wraps to 000000 at s =
    // 86400 while the date stays the same.
    for (int s = 0; s < 100000; ++s) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "$GPRMC,%02d%02d%02d,A,2230.%04d,N,11315.%04d,E,10.0,90.0,141123,,,A\r\n",
                      s / 3600 % 24, s / 60 % 60, s % 60, s % 10000, s % 10000);
        text += line;
    }
    for (auto _ : state) {
        folix::CNmeaParser parser;
        parser.Feed(text);
        parser.Finish();
        benchmark::DoNotOptimize(parser.Fixes().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_NmeaParse)->Unit(benchmark::kMillisecond);

// The raw-stream plugin with its FOLIX_* functions (null for those it lacks).
struct Pemu {
    // Must stay the first member: initializers run in declaration order, and the function pointers
    // below look themselves up in it. RTLD_NOW resolves symbols at load time, which keeps that
    // work out of the timed loops.
    void *module =
        dlopen(TRIMEL_LIB_DIR "/plugin/folix_pemu/libfolix_pemu.so", RTLD_NOW | RTLD_LOCAL);
#define BENCH_PLUGIN_MEMBER(name) \
    FOLIX_##name##_t name =       \
        module ? reinterpret_cast<FOLIX_##name##_t>(dlsym(module, "FOLIX_" #name)) : nullptr;
    // Expands to one pointer per listed name; FEOpenFile, for example, has type FOLIX_FEOpenFile_t
    // and is looked up as "FOLIX_FEOpenFile".
    FOLIX_FUNCTIONS(BENCH_PLUGIN_MEMBER)
#undef BENCH_PLUGIN_MEMBER
    ~Pemu() {
        // The function pointers dangle after this, so file handles have to be closed before the
        // object goes away.
        if (module) dlclose(module);
    }
};

std::string StreamFile() {
    // Runs once per process, since the library may enter a benchmark function several times while
    // it settles the iteration count.
    static const std::string path = [] {
        const std::string p = std::string(TRIMEL_BENCH_TMP) + "/bench_plugins_media.h264";
        const std::vector<uint8_t> stream = MakeStream(32u << 20);
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(stream.data(), 1, stream.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void BM_PemuOpen(benchmark::State &state) {
    Pemu pemu;
    const std::string path = StreamFile();
    if (!pemu.FEOpenFile) {
        state.SkipWithError("plugin not built");
        return;
    }
    for (auto _ : state) {
        FOLIX_HANDLE h = 0;
        if (pemu.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        // Closing is part of the measured time, and each pass starts from a fresh open.
        pemu.FECloseFile(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (32 << 20));
}
BENCHMARK(BM_PemuOpen)->Unit(benchmark::kMillisecond);

void BM_PemuReadAll(benchmark::State &state) {
    Pemu pemu;
    const std::string path = StreamFile();
    FOLIX_HANDLE h = 0;
    // The null test comes first, so a plugin that did not load ends here without a call through a
    // null pointer.
    if (!pemu.FEOpenFile || pemu.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    FOLIX_HANDLE seekTarget = h;
    size_t frames = 0;
    for (auto _ : state) {
        // Without the rewind, each pass after the first would start where the last one stopped
        // reading.
        pemu.FESeekBegin(seekTarget);
        FOLIX_FRAME a{}, b{};
        while (pemu.FEReadFrame(h, &a, &b) == 0) ++frames;
    }
    pemu.FECloseFile(h);
    // frames adds up over all passes, and kIsRate divides it by the elapsed time to give frames
    // per second.
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * (32 << 20));
}
BENCHMARK(BM_PemuReadAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
