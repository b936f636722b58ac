// The library's playback rate codes as `trimel play` shows and steps them: 0 normal speed,
// 11-19 = 1.1-1.9 times, 1-10 and 20 or more = 2^(code mod 32) times, negative = 1/(1-code)
// times. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

// How many times normal speed a rate code plays.
double PlaySpeed(int32_t code);
// The code + (direction > 0) or - (direction < 0) moves to: the next step of the ladder 1/8,
// 1/4, 1/2, 1, 2, 4 ... 64 times that is faster or slower than the code's own speed; the code
// itself at either end of the ladder.
int32_t NextPlayRate(int32_t code, int direction);
// "1x", "1.5x", "4x", "1/3x".
std::string PlayRateText(int32_t code);
