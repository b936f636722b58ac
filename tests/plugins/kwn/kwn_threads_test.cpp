// Several threads each reading their own handle while others open, close and check marks:
// the plugin's handle table and key are shared by all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame_mark.h"
#include "grec_writer.h"
#include "kwn_test_support.h"

using namespace trimel_test;

// Each of the 4 threads opens its own camera 5 times. Failures are counted in an atomic and
// checked once after the join.
TEST(KwnThreads, HandlesAndMarkChecksOnSeveralThreads) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("threads") / "a.grec";
    const auto s = WriteSynthetic(file, 4, 2, 5, 1797314400000000ull);
    const char *hex = "000102030405060708090a0b0c0d0e0f";
    CFrameMark mark;
    ASSERT_TRUE(mark.SetHexKey(hex));
    // Has to come before the threads start, because it initializes the plugin again. The key is
    // the one that marked the frame, so each check must succeed.
    p.WriteIni(std::string("[WATERMARK]\nKEY=") + hex + "\n");
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 1, 2, 3, 4};
    const auto marked = mark.Mark(frame, sizeof(frame), false);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int ch = 0; ch < 4; ++ch) {
        threads.emplace_back([&, ch] {
            for (int round = 0; round < 5; ++round) {
                FOLIX_HANDLE h = 0;
                if (p.FOLIX_FEOpenFile(file.c_str(), ch, nullptr, 0, 0, &h) != 0 ||
                    ReadAll(p, h) != s.expected[size_t(ch)] || p.FOLIX_FECloseFile(h) != 0)
                    ++failures;
                if (p.FOLIX_CheckWaterMark(marked.data(), uint32_t(marked.size())) != 0) ++failures;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The plugin is shared by the whole process, so the key is removed for later tests.
    p.WriteIni("");
}
