// Feeds the contents of a `free` box to the BlackVue GPS log reader: the gps box inside it, its
// NMEA lines, the info frames, and its 3gf accelerometer records. Every frame must hold a
// position in range, in time order.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugins/mp4/blackvue_gps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string log = folix::CBlackVueGps::FindLog(data, size);
    uint64_t last = 0;
    for (const auto &frame : folix::CBlackVueGps::InfoFrames(log)) {
        FOLIX_GPSRECORD r;
        if (frame.payload.size() != 4 + sizeof r) std::abort();
        std::memcpy(&r, frame.payload.data() + 4, sizeof r);
        if (!(std::fabs(r.latitude) <= 90) || !(std::fabs(r.longitude) <= 180)) std::abort();
        if (frame.utcMicros < last) std::abort();
        last = frame.utcMicros;
    }
    // The accelerometer records: one whole frame per whole record, in time order.
    const std::string records = folix::CBlackVueGps::FindBox(data, size, "3gf ");
    const auto motion = folix::CBlackVueGps::MotionFrames(records, 1700000000000000ull);
    if (motion.size() != records.size() / folix::CBlackVueGps::kAccelRecordSize) std::abort();
    for (size_t i = 1; i < motion.size(); ++i)
        if (motion[i].utcMicros < motion[i - 1].utcMicros) std::abort();
    return 0;
}
