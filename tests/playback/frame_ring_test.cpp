/*
 * Checks the frame ring from a single thread: a queue limited both by its number of entries and by
 * the bytes of one area that wraps around. Frames go in through PushPattern and come out through
 * ExpectPop, which rebuilds the expected bytes from the same length and seed, so the two calls
 * must be given matching arguments in queue order. Push, Setup and Resize answer 1 for done and 0
 * for refused, while Pop has result codes of its own. Each test builds its own ring, and most of
 * them move the offsets with earlier pushes before the case they are after.
 */
#include "playback/frame_ring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Bytes that differ from frame to frame, so a misplaced copy shows.
std::vector<uint8_t> Pattern(int32_t length, uint8_t seed) {
    // Seed 1 starts 31, 38, 45 and seed 2 starts 62, 69, 76, so swapped frames and shifted copies
    // both fail the comparison.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    }
    return bytes;
}

// Hands back the result of Push unchecked, because the tests also use it for pushes that must be
// refused.
int PushPattern(CFrameRing &ring, int32_t type, int32_t length, uint64_t timestamp, uint8_t seed) {
    const std::vector<uint8_t> bytes = Pattern(length, seed);
    return ring.Push(FrameHeader{type, length, timestamp}, bytes.data());
}

// Pops the head frame and checks header and bytes against what PushPattern queued.
void ExpectPop(CFrameRing &ring, int32_t type, int32_t length, uint64_t timestamp, uint8_t seed) {
    // The 16 spare bytes let a slightly too long frame be popped and then fail on its length,
    // instead of ending as kPopTooLong.
    std::vector<uint8_t> out(static_cast<size_t>(length) + 16, 0xEE);
    FrameHeader header;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_EQ(CFrameRing::kPopped, ring.Pop(&header, out.data(), static_cast<int32_t>(out.size())));
    EXPECT_EQ(type, header.type);
    EXPECT_EQ(length, header.length);
    EXPECT_EQ(timestamp, header.timestamp);
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(Pattern(length, seed), out);
}

TEST(FrameRing, RefusesPushWhenEntriesOrBytesRunOut) {
    CFrameRing ring;
    // Three frames use 30 of 100000 bytes, so the refusal of the fourth can only come from the
    // entry limit.
    ASSERT_EQ(1, ring.Setup(3, 100000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, PushPattern(ring, 1, 10, i, 0));
    EXPECT_EQ(0, PushPattern(ring, 1, 10, 3, 0)) << "a fourth frame with room to spare";
    EXPECT_EQ(3, ring.Count());

    // Setting up a ring that still holds three frames must empty it: the final count of 3 covers
    // only the frames of 60, 40 and 0 bytes pushed from here on.
    ASSERT_EQ(1, ring.Setup(10, 100));
    EXPECT_EQ(1, PushPattern(ring, 1, 60, 1, 0));
    EXPECT_EQ(0, PushPattern(ring, 1, 41, 2, 0)) << "more bytes than are free";
    EXPECT_EQ(1, PushPattern(ring, 1, 40, 2, 0)) << "exactly the free bytes";
    EXPECT_EQ(0, ring.FreeBytes());
    EXPECT_EQ(1, PushPattern(ring, 3, 0, 3, 0)) << "an empty frame needs no bytes";
    // A negative length is refused although seven entries are still unused.
    EXPECT_EQ(0, ring.Push(FrameHeader{1, -1, 4}, nullptr));
    EXPECT_EQ(3, ring.Count());
}

TEST(FrameRing, FramesStraddlingTheEndPopBackIdentical) {
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(4, 100));
    // Pushing and popping 70 bytes leaves the ring empty but with its offsets at 70, which makes
    // the next frame wrap.
    ASSERT_EQ(1, PushPattern(ring, 0, 70, 1, 1));
    ExpectPop(ring, 0, 70, 1, 1);
    // Write offset 70: 30 bytes fit at the end, 20 go to the start.
    ASSERT_EQ(1, PushPattern(ring, 1, 50, 2, 2));
    ASSERT_EQ(1, PushPattern(ring, 2, 30, 3, 3));
    ExpectPop(ring, 1, 50, 2, 2);
    ASSERT_EQ(1, PushPattern(ring, 2, 30, 4, 4));  // 50..80: rest of the 70-byte gap
    ASSERT_EQ(1, PushPattern(ring, 2, 20, 5, 5));  // 80..100: comes to rest at the capacity
    ASSERT_EQ(1, PushPattern(ring, 3, 20, 6, 6));  // then the next frame starts at 0
    // The four frames hold 30 + 30 + 20 + 20 = 100 bytes and both offsets stand at 20, just as
    // they could in an empty ring, so the offsets alone cannot tell full from empty.
    EXPECT_EQ(0, ring.FreeBytes());
    ExpectPop(ring, 2, 30, 3, 3);
    ExpectPop(ring, 2, 30, 4, 4);
    ExpectPop(ring, 2, 20, 5, 5);
    ExpectPop(ring, 3, 20, 6, 6);
    EXPECT_EQ(CFrameRing::kPopEmpty, ring.Pop(nullptr, nullptr, 0));
    EXPECT_EQ(100, ring.FreeBytes());
}

TEST(FrameRing, PopWithoutDestinationOrRoomStillRemovesTheFrame) {
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(2, 64));
    ASSERT_EQ(1, PushPattern(ring, 2, 40, 7, 1));
    ASSERT_EQ(1, PushPattern(ring, 2, 24, 8, 2));
    FrameHeader header;
    // Without a destination the frame is thrown away, yet its header is still filled in, so a
    // caller can skip a frame and know what it was.
    EXPECT_EQ(CFrameRing::kPopped, ring.Pop(&header, nullptr, 0));
    EXPECT_EQ(40, header.length);
    EXPECT_EQ(40, ring.FreeBytes());
    EXPECT_EQ(1, PushPattern(ring, 2, 40, 9, 3)) << "slot and bytes are free again";

    // A frame longer than the destination is dropped, never copied past it.
    uint8_t small[8] = {};
    EXPECT_EQ(CFrameRing::kPopTooLong, ring.Pop(&header, small, sizeof small));
    EXPECT_EQ(24, header.length);
    EXPECT_EQ(8u, header.timestamp);
    for (uint8_t b : small) EXPECT_EQ(0, b);
    // This frame is found intact only if the dropped one moved the read offset on by its full 24
    // bytes.
    ExpectPop(ring, 2, 40, 9, 3);
    EXPECT_EQ(0, ring.Count());
}

TEST(FrameRing, QueriesAndDrops) {
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(8, 1000));
    int32_t type = -1;
    uint64_t ts = 0;
    const int32_t video[] = {0, 1};
    EXPECT_EQ(0, ring.PeekType(&type));
    EXPECT_EQ(0, ring.FindFirstOfTypes(&ts, video, 2));

    // The loop below gives these types the timestamps 10, 20, 30, 40 and 50.
    const int32_t types[] = {3, 2, 1, 0, 1};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(1, PushPattern(ring, types[i], 10, (i + 1) * 10, 0));
    EXPECT_EQ(1, ring.PeekType(&type));
    EXPECT_EQ(3, type);
    // Queue order decides, not the order of the wanted types: type 1 at 30 comes before type 0 at
    // 40, although 0 is listed first.
    EXPECT_EQ(1, ring.FindFirstOfTypes(&ts, video, 2));
    EXPECT_EQ(30u, ts);
    const int32_t key[] = {0};
    EXPECT_EQ(1, ring.FindFirstOfTypes(&ts, key, 1));
    EXPECT_EQ(40u, ts);
    const int32_t none[] = {7};
    EXPECT_EQ(0, ring.FindFirstOfTypes(&ts, none, 1));
    EXPECT_EQ(50u, ring.LastPushedTimestamp());

    // 25 lies between the second and third timestamps: the third (30) goes as well.
    ring.DropUntil(25);
    EXPECT_EQ(2, ring.Count());
    EXPECT_EQ(1, ring.PeekType(&type));
    EXPECT_EQ(0, type);
    ring.DropUntil(1000);  // runs the ring empty without harm
    EXPECT_EQ(0, ring.Count());
    EXPECT_EQ(1000, ring.FreeBytes());

    // The timestamps start again at 0 after 50 was pushed, so the ring must accept time running
    // backwards.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(1, PushPattern(ring, 1, 10, i, static_cast<uint8_t>(i)));
    // The argument is the number of frames to keep, and the oldest go first: of 0 to 4, frames 3
    // and 4 stay. Asking for more than are queued, as with 5 below, changes nothing.
    ring.DropTo(2);
    EXPECT_EQ(2, ring.Count());
    ExpectPop(ring, 1, 10, 3, 3);
    ring.DropTo(5);
    EXPECT_EQ(1, ring.Count());

    ring.Clear();
    EXPECT_EQ(0, ring.Count());
    EXPECT_EQ(1000, ring.FreeBytes());
    // Clear also forgets the last timestamp, unlike a ring that merely runs empty through drops.
    EXPECT_EQ(0u, ring.LastPushedTimestamp());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(1, PushPattern(ring, 1, 100, i, 0));
}

TEST(FrameRing, ResizeKeepsQueuedFramesInOrder) {
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(8, 1536000));
    // Move the offsets so that the queued frames wrap around the end of the old area.
    ASSERT_EQ(1, PushPattern(ring, 1, 1200000, 1, 0));
    ring.DropTo(0);
    const int32_t length = 200000;
    for (int i = 0; i < 7; ++i) {
        // The first frame starts at 1200000, and the second runs from 1400000 over the end at
        // 1536000, leaving its last 64000 bytes at the start of the area.
        ASSERT_EQ(1, PushPattern(ring, i % 2, length, 100 + i, static_cast<uint8_t>(i)));
    }
    ASSERT_EQ(1, ring.Resize(16, 5120000));
    EXPECT_EQ(7, ring.Count());
    EXPECT_EQ(5120000 - 7 * length, ring.FreeBytes());
    EXPECT_EQ(106u, ring.LastPushedTimestamp());
    // Read offset 0: the free bytes are one run after the moved frames.
    ASSERT_EQ(1, PushPattern(ring, 2, 5120000 - 7 * length, 200, 9));
    for (int i = 0; i < 7; ++i) ExpectPop(ring, i % 2, length, 100 + i, static_cast<uint8_t>(i));
    ExpectPop(ring, 2, 5120000 - 7 * length, 200, 9);
}

TEST(FrameRing, RefusedResizeChangesNothing) {
    CFrameRing ring;
    ASSERT_EQ(1, ring.Setup(4, 1000));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, PushPattern(ring, 1, 300, i, static_cast<uint8_t>(i)));
    // Three frames of 300 bytes are held, so 899 is one byte too few.
    EXPECT_EQ(0, ring.Resize(4, 899)) << "fewer bytes than are held";
    EXPECT_EQ(0, ring.Resize(2, 5000)) << "fewer entries than are queued";
    EXPECT_EQ(0, ring.Resize(INT_MAX, 5000)) << "slot count overflows";
    EXPECT_EQ(0, ring.Resize(-1, 5000));
    EXPECT_EQ(3, ring.Count());
    EXPECT_EQ(100, ring.FreeBytes());
    EXPECT_EQ(1, PushPattern(ring, 1, 100, 3, 3));
    // The ring is full in both senses here, but a frame of no bytes can only fail for want of an
    // entry.
    EXPECT_EQ(0, PushPattern(ring, 1, 0, 4, 3)) << "still four entries";
    for (int i = 0; i < 4; ++i) ExpectPop(ring, 1, i < 3 ? 300 : 100, i, static_cast<uint8_t>(i));

    // Shrinking to exactly what is held is allowed.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, PushPattern(ring, 1, 300, i, static_cast<uint8_t>(i)));
    ASSERT_EQ(1, ring.Resize(2, 600));
    EXPECT_EQ(0, ring.FreeBytes());
    EXPECT_EQ(0, PushPattern(ring, 1, 0, 9, 0));
    for (int i = 0; i < 2; ++i) ExpectPop(ring, 1, 300, i, static_cast<uint8_t>(i));
}

TEST(FrameRing, RingWithoutAreasRefusesEverything) {
    CFrameRing never;
    // A ring that was never set up refuses even an empty frame, which needs no bytes.
    EXPECT_EQ(0, PushPattern(never, 1, 0, 0, 0));
    EXPECT_EQ(CFrameRing::kPopEmpty, never.Pop(nullptr, nullptr, 0));

    CFrameRing ring;
    for (auto [entries, bytes] : {std::pair{INT_MAX, 16}, {-1, 16}, {4, -1}}) {
        // Each round starts from a working ring with a frame in it, to show that a failed Setup
        // discards the old contents and areas, whereas a refused Resize keeps them.
        ASSERT_EQ(1, ring.Setup(2, 64));
        ASSERT_EQ(1, PushPattern(ring, 1, 8, 0, 0));
        EXPECT_EQ(0, ring.Setup(entries, bytes)) << entries << " " << bytes;
        EXPECT_EQ(0, ring.Count());
        EXPECT_EQ(0, ring.FreeBytes());
        EXPECT_EQ(0, PushPattern(ring, 1, 0, 0, 0));
    }
    ASSERT_EQ(1, ring.Setup(2, 64));
    ring.Release();
    EXPECT_EQ(0, PushPattern(ring, 1, 0, 0, 0));
    EXPECT_EQ(1, ring.Resize(2, 64)) << "an empty ring may get areas through Resize";
    EXPECT_EQ(1, PushPattern(ring, 1, 64, 0, 0));
}

}  // namespace
