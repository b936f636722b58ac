// One producer and one consumer move a million frames of random sizes through a small ring
// (so nearly every frame wraps around or waits for room); every byte must arrive intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "playback/frame_ring.h"

namespace {

constexpr int kFrames = 1000000;
constexpr int32_t kMaxLength = 700;

// The factor 131 is odd, so frames less than 256 apart differ at every position, and a stale or
// swapped frame shows at its first byte.
uint8_t ByteOf(uint64_t frame, int32_t i) { return static_cast<uint8_t>(frame * 131 + i * 17); }

TEST(FrameRingThreads, MillionFramesArriveIntactAndInOrder) {
    CFrameRing ring;
    // Frames average 350 bytes, so about 11 fill the area; the bytes usually run out well before
    // the 32 entries.
    ASSERT_EQ(1, ring.Setup(32, 4093));  // odd size: wrap points move around

    std::thread producer([&ring] {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int32_t> length(0, kMaxLength);
        std::vector<uint8_t> data(kMaxLength);
        for (uint64_t frame = 0; frame < kFrames; ++frame) {
            const FrameHeader header{static_cast<int32_t>(frame % 4), length(random), frame};
            for (int32_t i = 0; i < header.length; ++i) data[i] = ByteOf(frame, i);
            while (ring.Push(header, data.data()) == 0) std::this_thread::yield();
        }
    });

    // The same seed as in the producer yields the same lengths, so the expected sizes need no
    // sharing between the threads. Each side must draw exactly once per frame to stay in step.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> length(0, kMaxLength);
    std::vector<uint8_t> data(kMaxLength);
    uint64_t badFrames = 0;
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        const int32_t expectedLength = length(random);
        FrameHeader header;
        int result;
        while ((result = ring.Pop(&header, data.data(), kMaxLength)) == CFrameRing::kPopEmpty) {
            std::this_thread::yield();
        }
        bool intact = result == CFrameRing::kPopped && header.timestamp == frame &&
                      header.type == static_cast<int32_t>(frame % 4) &&
                      header.length == expectedLength;
        // A wrong header skips the byte check, as its length may exceed the buffer.
        for (int32_t i = 0; intact && i < header.length; ++i) intact = data[i] == ByteOf(frame, i);
        // Reports the first four damaged frames only; the total is checked after the loop.
        if (!intact && ++badFrames < 5) ADD_FAILURE() << "frame " << frame << " damaged";
    }
    producer.join();
    EXPECT_EQ(0u, badFrames);
    EXPECT_EQ(0, ring.Count());
    // All bytes must be free again, or the two threads' accounting has drifted.
    EXPECT_EQ(4093, ring.FreeBytes());
}

}  // namespace
