// G.711 frames pushed into an audio ring come out of SDL's disk audio device as the expected
// PCM, in order, at the volume set: CWave, the real display library and a real decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "decode/adec_g711.h"
#include "decode/audio_decoder_factory.h"
#include "playback/frame_ring.h"
#include "present/wave.h"
#include "support/raw_samples.h"

namespace {

using namespace std::chrono_literals;
using trimel_test::ReadSamples;

TEST(WaveSound, G711FramesPlayInOrderAtTheVolumeSet) {
    const char *file = std::getenv("SDL_DISKAUDIOFILE");
    ASSERT_NE(nullptr, file) << "run with SDL's disk audio driver";
    std::remove(file);
    CDisplayLibrary prismo;
    ASSERT_TRUE(prismo.Load(std::string(TRIMEL_LIB_DIR) + "/libprismo.so"));

    // Twelve A-law frames of 256 codes: 512 bytes of PCM each, so every device request of
    // 512 samples takes exactly two frames and nothing is cut. A-law has no code near 0.
    constexpr int kFrames = 12, kFrameBytes = 256, kVolume = 40;
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(kFrames, kFrames * kFrameBytes));
    std::vector<int16_t> expected;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame(kFrameBytes);
        for (int i = 0; i < kFrameBytes; ++i) {
            frame[i] = static_cast<uint8_t>(f * 29 + i * 7);
            expected.push_back(
                static_cast<int16_t>(CADECG711::ALawTable()[frame[i]] * kVolume / 100));
        }
        ASSERT_EQ(1, ring.Push(FrameHeader{2, kFrameBytes, 40000ull * f}, frame.data()));
    }

    const std::unique_ptr<CADEC> alaw = MakeAudioDecoder(CADECG711::kALaw, 0, false);
    ASSERT_NE(nullptr, alaw);
    {
        CWave wave(prismo);
        wave.SetRing(&ring);
        wave.SetDecoder(alaw.get());
        const FOLIX_WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
        ASSERT_EQ(0, wave.SetWaveFormat(&format, 0));
        ASSERT_EQ(0, wave.SetVolume(kVolume));
        ASSERT_EQ(0, wave.Play());
        for (int waited = 0; ring.Count() > 0 && waited < 5000; waited += 10) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(0, ring.Count());
        // Stop closes the device: SDL's audio thread writes out every request it pulled and
        // the file is closed before Stop returns, so no waiting on the clock is needed.
        ASSERT_EQ(0, wave.Stop());
    }

    const std::vector<int16_t> samples = ReadSamples(file);
    size_t start = 0;
    while (start < samples.size() && samples[start] == 0) ++start;
    ASSERT_GE(samples.size(), start + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i], samples[start + i]) << "sample " << i;
    }
    for (size_t i = start + expected.size(); i < samples.size(); ++i) {
        ASSERT_EQ(0, samples[i]) << "silence after the last frame";
    }
}

}  // namespace
