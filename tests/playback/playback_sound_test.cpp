// Sound of a playback handle through SDL's disk audio driver: the selected channel's sound is
// its recording's audio frames decoded, in order; TRIMEL_PlaySound switches channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "access/recording_file.h"
#include "access/folix_mgr.h"
#include "decode/adec.h"
#include "decode/audio_decoder_factory.h"
#include "playback/playback_media.h"
#include "support/raw_samples.h"
#include "playback/mul_play.h"
#include "trimel.h"

namespace {

using namespace trimel_test;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";

// The channel's audio frames decoded with the decoder the recording asks for.
std::vector<int16_t> DecodedAudio(const std::string &path, int channel) {
    int result = 1;
    auto file = CFolixMgr::Get()->OpenFile(nullptr, path.c_str(), channel, nullptr, 0, 0, &result);
    std::vector<int16_t> pcm;
    if (!file) return pcm;
    FOLIX_WAVEFORMATEX format{};
    uint32_t extra = 0;
    int32_t type = 0, param = 0;
    file->GetWaveFormat(&format, &extra, &type, &param);
    auto decoder = MakeAudioDecoder(type, param, false);
    FOLIX_FRAME first{}, second{};
    while (decoder && file->ReadFrame(&first, &second) == 0) {
        for (const FOLIX_FRAME *f : {&first, &second}) {
            if (f->type != FOLIX_FRAME_AUDIO || f->length == 0) continue;
            int16_t out[4096];
            uint16_t count = sizeof out;
            decoder->Decode(f->data, int(f->length), out, &count);
            pcm.insert(pcm.end(), out, out + count);
        }
    }
    file->Close();
    return pcm;
}

// True when the sound in played, without its silence, is a run of expected, sample for
// sample. A-law has no code for 0, so zeros are only the device's silence (before the first
// pull, or while the ring was empty): leaving them out keeps every sample the channel gave.
::testing::AssertionResult IsRunOf(const std::vector<int16_t> &played,
                                   const std::vector<int16_t> &expected) {
    std::vector<int16_t> sound;
    for (int16_t v : played)
        if (v != 0) sound.push_back(v);
    if (sound.size() < 4000) return ::testing::AssertionFailure() << "only " << sound.size();
    size_t best = 0;
    for (size_t at = 0; at + sound.size() <= expected.size(); ++at) {
        size_t same = 0;
        while (same < sound.size() && sound[same] == expected[at + same]) ++same;
        if (same == sound.size()) return ::testing::AssertionSuccess();
        best = std::max(best, same);
    }
    return ::testing::AssertionFailure() << "at most " << best << " of " << sound.size()
                                         << " samples follow the recording's sound";
}

TEST(PlaybackSound, SelectedChannelPlaysItsDecodedFrames) {
    const char *disk = std::getenv("SDL_DISKAUDIOFILE");
    ASSERT_NE(disk, nullptr) << "run with SDL's disk audio driver";
    InitLibrary();
    const std::string rec = MakeGrec("sound.grec", 3, kBegin);
    ASSERT_FALSE(rec.empty());
    const auto tone0 = DecodedAudio(rec, 0);
    const auto tone1 = DecodedAudio(rec, 1);
    ASSERT_GT(tone0.size(), 16000u);

    char names[2][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", rec.c_str());
    std::snprintf(names[1], TRIMEL_PATH_SIZE, "%s", rec.c_str());
    int32_t inFile[2] = {0, 1};
    TRIMEL_WINDOW windows[2] = {0, 0};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 2, nullptr, 0, 0, &h), 0);

    std::remove(disk);
    ASSERT_EQ(TRIMEL_Play(h), 0);
    ASSERT_EQ(TRIMEL_PlaySound(h, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Switching closes channel 0's device (its file is complete) and opens channel 1's.
    ASSERT_EQ(TRIMEL_StopSound(h), 0);
    const auto played0 = trimel_test::ReadSamples(disk);
    EXPECT_TRUE(IsRunOf(played0, tone0));
    EXPECT_FALSE(IsRunOf(played0, tone1));

    std::remove(disk);
    ASSERT_EQ(TRIMEL_PlaySound(h, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(TRIMEL_CloseFile(h), 0);
    EXPECT_TRUE(IsRunOf(trimel_test::ReadSamples(disk), tone1));
}

// Sound selected while the pictures stand still (paused, or single stepping) stays silent
// until play resumes, then plays the channel's sound.
TEST(PlaybackSound, SoundSelectedWhilePausedWaitsForResume) {
    const char *disk = std::getenv("SDL_DISKAUDIOFILE");
    ASSERT_NE(disk, nullptr) << "run with SDL's disk audio driver";
    InitLibrary();
    const std::string rec = MakeGrec("sound.grec", 3, kBegin);
    ASSERT_FALSE(rec.empty());
    const auto tone0 = DecodedAudio(rec, 0);
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", rec.c_str());
    int32_t inFile[1] = {0};
    TRIMEL_WINDOW windows[1] = {0};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h), 0);
    CMulPlay &play = *static_cast<CMulPlay *>(h);
    auto soundOf = [&](const std::vector<int16_t> &samples) {
        return std::count_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
    };
    for (bool stepping : {false, true}) {
        SCOPED_TRACE(stepping ? "single stepping" : "paused");
        ASSERT_EQ(TRIMEL_StopSound(h), 0);
        ASSERT_EQ(TRIMEL_Play(h), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (stepping) {
            ASSERT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
        } else {
            ASSERT_EQ(TRIMEL_Pause(h, 1), 0);
        }
        std::remove(disk);
        ASSERT_EQ(TRIMEL_PlaySound(h, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_FALSE(play.Channel(0)->SoundPlaying());
        EXPECT_EQ(soundOf(trimel_test::ReadSamples(disk)), 0);
        ASSERT_EQ(TRIMEL_Pause(h, 0), 0);
        EXPECT_TRUE(play.Channel(0)->SoundPlaying());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_EQ(TRIMEL_StopSound(h), 0);
        EXPECT_TRUE(IsRunOf(trimel_test::ReadSamples(disk), tone0));
    }
    ASSERT_EQ(TRIMEL_CloseFile(h), 0);
}

}  // namespace
