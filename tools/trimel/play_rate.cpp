#include "play_rate.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// The rate codes + and - walk through: 1/8, 1/4, 1/2, 1, 2, 4, 8, 16, 32 and 64 times.
constexpr int32_t kRateLadder[] = {-7, -3, -1, 0, 1, 2, 3, 4, 5, 6};

}  // namespace

double PlaySpeed(int32_t code) {
    if (code == 0) return 1.0;
    if (code >= 11 && code <= 19) return code / 10.0;
    if (code < 0) return 1.0 / (1.0 - static_cast<double>(code));
    return std::ldexp(1.0, code % 32);
}

int32_t NextPlayRate(int32_t code, int direction) {
    const double now = PlaySpeed(code);
    if (direction > 0) {
        for (int32_t step : kRateLadder)
            if (PlaySpeed(step) > now) return step;
    } else if (direction < 0) {
        for (auto it = std::rbegin(kRateLadder); it != std::rend(kRateLadder); ++it)
            if (PlaySpeed(*it) < now) return *it;
    }
    return code;
}

std::string PlayRateText(int32_t code) {
    char text[32];
    if (code < 0)
        std::snprintf(text, sizeof text, "1/%lldx", 1LL - code);
    else if (code >= 11 && code <= 19)
        std::snprintf(text, sizeof text, "%d.%dx", code / 10, code % 10);
    else
        std::snprintf(text, sizeof text, "%.0fx", PlaySpeed(code));
    return text;
}
