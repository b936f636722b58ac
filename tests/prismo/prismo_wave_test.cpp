// libprismo wave output through SDL's disk audio driver: the PCM the write-wave callback gives
// reaches the device in order, scaled by the volume, with silence where it gave nothing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "prismo.h"
#include "support/raw_samples.h"

namespace {

using namespace std::chrono_literals;
using trimel_test::ReadSamples;

struct Source {
    std::atomic<int> calls{0};
    std::atomic<int> next{100};
};

// Fills half of each request with a rising count, so what is silence is easy to tell.
int WriteHalf(uint8_t *buffer, int length, uintptr_t user) {
    auto *source = reinterpret_cast<Source *>(user);
    ++source->calls;
    const int samples = length / 4;
    for (int i = 0; i < samples; ++i) {
        int value = source->next++;
        if (value >= 30000) source->next = value = 100;
        const int16_t s = static_cast<int16_t>(value);
        std::memcpy(buffer + 2 * i, &s, 2);
    }
    return samples * 2;
}

FOLIX_WAVEFORMATEX Mono16(uint32_t rate) {
    FOLIX_WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

TEST(PrismoWave, CallbackPcmReachesTheDeviceScaledByVolume) {
    const char *file = std::getenv("SDL_DISKAUDIOFILE");
    ASSERT_NE(nullptr, file) << "run with SDL's disk audio driver";
    std::remove(file);
    PRISMO_HANDLE wave = 0;
    ASSERT_EQ(0, PRISMO_WVOpenWave(&wave));
    Source source;
    ASSERT_EQ(0, PRISMO_WVSetWriteWaveCB(wave, reinterpret_cast<uintptr_t>(&source), &WriteHalf));
    EXPECT_NE(0, PRISMO_WVPlayWave(wave)) << "no format yet";
    EXPECT_NE(0, PRISMO_WVPauseWave(wave, 1)) << "not playing";
    FOLIX_WAVEFORMATEX bad = Mono16(8000);
    bad.nChannels = 0;
    EXPECT_NE(0, PRISMO_WVSetWaveFormat(wave, &bad, 0));
    EXPECT_NE(0, PRISMO_WVSetWaveFormat(wave, nullptr, 0));
    const FOLIX_WAVEFORMATEX format = Mono16(8000);
    ASSERT_EQ(0, PRISMO_WVSetWaveFormat(wave, &format, 0));
    EXPECT_NE(0, PRISMO_WVSetVolume(wave, 101));
    ASSERT_EQ(0, PRISMO_WVSetVolume(wave, 30));
    ASSERT_EQ(0, PRISMO_WVPlayWave(wave));
    while (source.calls < 4) std::this_thread::sleep_for(10ms);

    ASSERT_EQ(0, PRISMO_WVPauseWave(wave, 1));
    std::this_thread::sleep_for(50ms);  // a callback under way may still finish
    const int pausedAt = source.calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pausedAt, source.calls.load()) << "no pulls while paused";
    ASSERT_EQ(0, PRISMO_WVPauseWave(wave, 0));
    while (source.calls < pausedAt + 2) std::this_thread::sleep_for(10ms);

    ASSERT_EQ(0, PRISMO_WVStopWave(wave));
    const int stoppedAt = source.calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stoppedAt, source.calls.load()) << "no pulls after stop";
    ASSERT_EQ(0, PRISMO_WVCloseWave(wave));
    EXPECT_NE(0, PRISMO_WVPlayWave(wave)) << "closed";

    // Every request was half PCM, half silence (and a paused device plays silence too); the
    // PCM is the count times 30 / 100, in order.
    const std::vector<int16_t> samples = ReadSamples(file);
    ASSERT_GE(samples.size(), 4u * 256);
    int expected = 100, sounding = 0, silent = 0;
    for (int16_t s : samples) {
        if (s == 0) {
            ++silent;
            continue;
        }
        ASSERT_EQ(static_cast<int16_t>(expected * 30 / 100), s) << "sample " << sounding;
        ++expected;
        ++sounding;
    }
    EXPECT_GE(sounding, 6 * 256) << "six half-filled requests of 256 samples";
    EXPECT_GE(silent, sounding);
}

// SDL keeps data per thread (its error text) and frees it by itself only on threads it started.
// A host thread that played sound must free it when it ends: the leak checker saw it left behind
// when a host thread had started SDL's sound. An SDL thread-local value with a counting
// destructor shows whether the thread's SDL data was freed.
std::atomic<int> sdlDataFreed{0};
void SDLCALL CountFreed(void *) { ++sdlDataFreed; }

TEST(PrismoWave, HostThreadThatPlayedSoundFreesItsSdlDataWhenItEnds) {
    const SDL_TLSID slot = SDL_TLSCreate();
    std::thread host([slot] {
        PRISMO_HANDLE wave = 0;
        ASSERT_EQ(0, PRISMO_WVOpenWave(&wave));
        const FOLIX_WAVEFORMATEX format = Mono16(8000);
        ASSERT_EQ(0, PRISMO_WVSetWaveFormat(wave, &format, 0));
        ASSERT_EQ(0, PRISMO_WVPlayWave(wave));
        ASSERT_EQ(0, SDL_TLSSet(slot, &sdlDataFreed, &CountFreed));
        EXPECT_EQ(0, PRISMO_WVStopWave(wave));
        EXPECT_EQ(0, PRISMO_WVCloseWave(wave));
    });
    host.join();
    EXPECT_EQ(1, sdlDataFreed.load());
}

}  // namespace
