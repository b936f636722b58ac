// CTickSource: the millisecond tick count a playback handle's timing runs on (clock advance,
// end detection, idle and repaint limits). The steady source reads the monotonic clock; tests
// put in one they move by hand, so that timing is tested without sleeping. Any thread.
#pragma once

#include <cstdint>

#include "common/platform/tick_count.h"

class CTickSource {
  public:
    virtual ~CTickSource() = default;
    virtual uint32_t Now() const { return trimel::TickCount(); }
    // The monotonic clock, for every handle that was given no other source.
    static const CTickSource &Steady() {
        static const CTickSource steady;
        return steady;
    }
};
