// Push + pop of one frame through CFrameRing against a plain memcpy of the same bytes.
// The "ratio" counter is ring time / memcpy time (a push and a pop are two copies).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "playback/frame_ring.h"

namespace {

double MemcpySeconds(std::vector<uint8_t> &in, std::vector<uint8_t> &out, int iterations) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrameRingPushPop(benchmark::State &state) {
    const int32_t length = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> in(length, 0x5A);
    std::vector<uint8_t> out(length);
    CFrameRing ring;
    // Room for a little more than three frames, so the copies wrap around the end.
    ring.Setup(8, length * 3 + length / 3 + 1);
    FrameHeader header{1, length, 0};
    int64_t frames = 0;
    double ringSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ring.Push(header, in.data());
        ring.Pop(&header, out.data(), length);
        benchmark::ClobberMemory();
        ringSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++header.timestamp;
        ++frames;
    }
    const double copySeconds = MemcpySeconds(in, out, static_cast<int>(frames));
    state.SetBytesProcessed(frames * length);
    state.counters["ratio"] = copySeconds > 0 ? ringSeconds / copySeconds : 0;
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<uint8_t> in(state.range(0), 0x5A);
    std::vector<uint8_t> out(state.range(0));
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_FrameRingPushPop)->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK_MAIN();
