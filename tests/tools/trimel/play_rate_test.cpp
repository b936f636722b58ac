// The rate codes of trimel play: what + and - step to from every kind of code, and how a code
// reads in the status line.
#include <gtest/gtest.h>

#include "play_rate.h"

namespace {

TEST(PlayRate, PlusAndMinusStepByTheSpeedOfAnyCode) {
    struct Case {
        int32_t from, up, down;
    };
    const Case cases[] = {
        {0, 1, -1},      // 1x: 2x / 1/2x
        {1, 2, 0},       // 2x
        {6, 6, 5},       // 64x: the fastest step stays
        {-1, 0, -3},     // 1/2x: 1x / 1/4x
        {-7, -3, -7},    // 1/8x: the slowest step stays
        {-2, -1, -3},    // 1/3x, off the ladder: 1/2x / 1/4x
        {12, 1, 0},      // 1.2x: 2x / 1x
        {10, 10, 6},     // 1024x, above the ladder: stays / 64x
        {33, 2, 0},      // 2^(33 mod 32) = 2x, although the code is large
        {-99, -7, -99},  // 1/100x, below the ladder
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NextPlayRate(c.from, +1), c.up) << c.from;
        EXPECT_EQ(NextPlayRate(c.from, -1), c.down) << c.from;
    }
}

TEST(PlayRate, TextSaysHowManyTimesNormalSpeed) {
    const std::pair<int32_t, const char *> cases[] = {
        {0, "1x"}, {11, "1.1x"}, {19, "1.9x"}, {1, "2x"}, {6, "64x"}, {-1, "1/2x"}, {-3, "1/4x"},
    };
    for (const auto &[code, text] : cases) EXPECT_EQ(PlayRateText(code), text) << code;
}

}  // namespace
