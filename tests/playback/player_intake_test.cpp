// A channel's frame intake without its thread: audio sub-frame splitting, work-buffer growth
// with the ring resize, and reading a real .grec forward, to key frames and backwards.
#include <gtest/gtest.h>

#include <vector>

#include "playback/playback_media.h"
#include "playback/player.h"

namespace {

using namespace trimel_test;

FOLIX_FRAME Frame(uint32_t type, const std::vector<uint8_t> &data, uint64_t ts) {
    FOLIX_FRAME f{};
    f.type = type;
    f.data = data.data();
    f.length = uint32_t(data.size());
    f.timestamp = ts;
    return f;
}

std::vector<int32_t> AudioLengths(CPlayer &p) {
    std::vector<int32_t> lengths;
    FrameHeader h;
    uint8_t buffer[64];
    while (p.AudioRing().Pop(&h, buffer, sizeof buffer) == CFrameRing::kPopped)
        lengths.push_back(h.length);
    return lengths;
}

TEST(PlayerIntake, VoiceFramesAreSplitIntoTheirSubFrames) {
    CPlayer p;
    ASSERT_EQ(p.AudioRing().Setup(100, 10000), 1);
    struct Case {
        std::vector<uint8_t> data;
        std::vector<int32_t> entries;
    } cases[] = {
        // two sub-frames of 4 + 2 x 5 bytes
        {{0, 1, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {14, 14}},
        // one sub-frame and 6 bytes too few for a second one
        {{0, 1, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 5, 0, 1, 2}, {14}},
        // not a voice frame: one entry as it is
        {{0xFF, 0xF1, 5, 0, 1, 2, 3, 4}, {8}},
        // a first sub-frame longer than the frame: nothing
        {{0, 1, 40, 0, 1, 2}, {}},
    };
    for (const auto &c : cases) {
        p.InputFrame(Frame(FOLIX_FRAME_AUDIO, c.data, 7));
        EXPECT_EQ(AudioLengths(p), c.entries) << c.data.size() << " bytes";
    }
}

TEST(PlayerIntake, FullAudioRingKeepsItsNewestFrames) {
    CPlayer p;
    ASSERT_EQ(p.AudioRing().Setup(60, 100000), 1);
    const std::vector<uint8_t> frame(10, 0x55);
    for (int i = 0; i < 61; ++i) p.InputFrame(Frame(FOLIX_FRAME_AUDIO, frame, uint64_t(i)));
    EXPECT_EQ(p.AudioRing().Count(), 51);
    FrameHeader h;
    uint8_t out[16];
    ASSERT_EQ(p.AudioRing().Pop(&h, out, sizeof out), CFrameRing::kPopped);
    EXPECT_EQ(h.timestamp, 10u);
}

TEST(PlayerIntake, WorkBufferGrowsInStepsWithTheVideoRing) {
    CPlayer p;
    ASSERT_EQ(p.VideoRing().Setup(CPlayer::kVideoRingEntries, CPlayer::kVideoRingBytes), 1);
    const std::vector<uint8_t> frame(1000, 1);
    for (int i = 0; i < 3; ++i) p.InputFrame(Frame(FOLIX_FRAME_VIDEO, frame, uint64_t(i)));
    struct Case {
        int32_t needed;
        int result;
        int32_t capacity;
        int32_t ringBytes;
    } cases[] = {
        {409600, 1, 409600, CPlayer::kVideoRingBytes},
        {409601, 1, 819200, 5120000},
        {1000000, 1, 2097152, 12800000},
        {500000, 1, 2097152, 12800000},  // never shrinks
        {4194304, 1, 4194304, 25600000},
        {4194305, 0, 4194304, 25600000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(p.GrowFrameBuffer(c.needed), c.result) << c.needed;
        EXPECT_EQ(p.FrameBufferCapacity(), c.capacity) << c.needed;
        EXPECT_EQ(p.VideoRing().Count(), 3) << "queued frames kept";
        EXPECT_EQ(p.VideoRing().FreeBytes(), c.ringBytes - 3000) << c.needed;
    }
}

TEST(PlayerIntake, ReadsARecordingForwardToKeysAndBackwards) {
    InitLibrary();
    const std::string rec = MakeGrec("intake.grec", 3, "2026-12-15T06:00:00Z");
    ASSERT_FALSE(rec.empty());
    CPlayer p;
    ASSERT_EQ(p.Open(nullptr, 0, rec.c_str(), 0, 0, nullptr, 0, 0), 0);
    const uint64_t begin = p.FileInfo().beginTimestamp;

    FOLIX_GPSRECORD gps{};
    EXPECT_EQ(p.ReadFirstGPSInfo(0, &gps), 1);
    EXPECT_EQ(p.ReadFirstGPSInfo(10, &gps), 0);
    EXPECT_DOUBLE_EQ(gps.latitude, 22.5);

    // Starting at a key frame skips everything up to the next one (at 1 s).
    p.ReadFrames(1, ReadFilter::kFromKey);
    uint64_t key = 0;
    const int32_t keyType[] = {FOLIX_FRAME_KEY};
    ASSERT_EQ(p.VideoRing().FindFirstOfTypes(&key, keyType, 1), 1);
    EXPECT_EQ(key, begin + 1000000);
    p.ClearRings();
    EXPECT_EQ(p.ReadKeyFrame(ReadUpTo::kKey), 1);
    ASSERT_EQ(p.VideoRing().FindFirstOfTypes(&key, keyType, 1), 1);
    EXPECT_EQ(key, begin + 2000000);

    // Backwards by key frames until the beginning sets the end-of-file flag.
    p.ClearRings();
    std::vector<uint64_t> keys;
    while (p.ReadPrevKeyFrame() == 1 && keys.size() < 10) {
        ASSERT_EQ(p.VideoRing().FindFirstOfTypes(&key, keyType, 1), 1);
        keys.push_back(key - begin);
        p.ClearRings();
        if (p.EndOfFile()) break;
    }
    EXPECT_EQ(keys, (std::vector<uint64_t>{2000000, 1000000, 0}));
    EXPECT_EQ(p.EndOfFile(), 1);

    // Forward to the end: the flag is set by the failed read.
    p.ReadFrames(1000, ReadFilter::kEvery);
    EXPECT_EQ(p.EndOfFile(), 1);
    EXPECT_EQ(p.Close(), 0);
}

}  // namespace
