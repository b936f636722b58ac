#include "common/platform/tick_count.h"

#include <time.h>

namespace trimel {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms);
}

uint32_t TicksSince(uint32_t start, uint32_t now) {
    if (now >= start) return now - start;
    return now - start - 1;  // the tick count wrapped between the readings
}

}  // namespace trimel
