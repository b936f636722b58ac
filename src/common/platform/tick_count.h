// Millisecond tick count of the monotonic clock, truncated to 32 bits like the system tick
// count the library's time limits were written for. Any thread may call it.
#pragma once

#include <cstdint>

namespace trimel {

// Milliseconds since an arbitrary start, wrapping around every 49.7 days.
uint32_t TickCount();

// Milliseconds from start to now in wrap-around arithmetic: now - start, one less when the
// tick count has wrapped between the two readings.
uint32_t TicksSince(uint32_t start, uint32_t now);

}  // namespace trimel
