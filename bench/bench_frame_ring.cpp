// Push + pop of one frame through CFrameRing against a plain memcpy of the same bytes.
// The "ratio" counter is ring time / memcpy time (a push and a pop are two copies).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "playback/frame_ring.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One push and one pop of a frame of in.size() bytes.
void PushPop(CFrameRing &ring, FrameHeader &header, std::vector<uint8_t> &in,
             std::vector<uint8_t> &out) {
    ring.Push(header, in.data());
    ring.Pop(&header, out.data(), static_cast<int32_t>(out.size()));
    ++header.timestamp;
    benchmark::ClobberMemory();
}

void BM_FrameRingPushPop(benchmark::State &state) {
    const int32_t length = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> in(length, 0x5A);
    std::vector<uint8_t> out(length);
    CFrameRing ring;
    // Room for a little more than three frames, so the copies wrap around the end.
    ring.Setup(8, length * 3 + length / 3 + 1);
    FrameHeader header{1, length, 0};
    for (auto _ : state) {
        PushPop(ring, header, in, out);
    }
    state.SetBytesProcessed(state.iterations() * length);

    // The ratio comes from two equal batches timed back to back outside the measured loop.
    const int64_t batch = state.iterations();
    auto start = Clock::now();
    for (int64_t i = 0; i < batch; ++i) PushPop(ring, header, in, out);
    const double ringSeconds = Seconds(start);
    start = Clock::now();
    for (int64_t i = 0; i < batch; ++i) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    const double copySeconds = Seconds(start);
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
