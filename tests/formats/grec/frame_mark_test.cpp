// Keyed frame marks where the mark's bytes need emulation prevention, and keys from files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frame_mark.h"
#include "support/test_scratch.h"

namespace {

TEST(FrameMark, MarkNeedingEmulationPreventionStillVerifies) {
    CFrameMark mark;
    ASSERT_TRUE(mark.SetHexKey("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
    // Look for a frame whose MAC holds 00 00 0x (x <= 3): the mark then carries an extra 03.
    for (uint32_t i = 0; i < 4000000; ++i) {
        const uint8_t frame[] = {0,
                                 0,
                                 0,
                                 1,
                                 0x65,
                                 0x88,
                                 uint8_t(i),
                                 uint8_t(i >> 8),
                                 uint8_t(i >> 16),
                                 uint8_t(i >> 24)};
        const auto marked = mark.Mark(frame, sizeof(frame), false);
        const size_t plain = sizeof(frame) + 4 + 3 + 48 + 1;
        if (marked.size() == plain) continue;
        EXPECT_GT(marked.size(), plain);
        EXPECT_TRUE(mark.Verify(marked.data(), marked.size()));
        for (size_t at = 0; at < marked.size(); ++at) {
            auto bad = marked;
            bad[at] ^= 0x10;
            EXPECT_FALSE(mark.Verify(bad.data(), bad.size())) << at;
        }
        return;
    }
    FAIL() << "no MAC with a start-code-like run found";
}

TEST(FrameMark, KeysFromTextOrRawFiles) {
    const auto dir = trimel_test::ScratchFolder("formats");
    const struct {
        std::string content;
        bool ok;
    } cases[] = {
        {"  00112233445566778899aabbccddeeff\n", true},  // 16 bytes as hex
        {std::string(32, '\x01'), true},                 // raw bytes
        {"0011", false},                                 // too short
        {std::string(65, 'k'), false},                   // too long as raw bytes
        {"00112233445566778899aabbccddeefg", true},      // not hex: 32 raw bytes
    };
    for (const auto &c : cases) {
        std::ofstream(dir / "test.key", std::ios::binary) << c.content;
        CFrameMark mark;
        EXPECT_EQ(mark.LoadKeyFile((dir / "test.key").string()), c.ok) << c.content;
    }
    CFrameMark none;
    EXPECT_FALSE(none.LoadKeyFile((dir / "missing.key").string()));
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_FALSE(none.Verify(frame, sizeof(frame)));  // no key: nothing verifies
}

}  // namespace
