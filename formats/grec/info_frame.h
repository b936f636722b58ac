// The payload of an info frame (frame type 3): flags, an optional GPS record and optional ten
// status sub-records, in the layout the library reads. Plain value type: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "folix.h"

struct CInfoFrame {
    bool hasGps = false;
    FOLIX_GPSRECORD gps{};
    bool hasStatus = false;
    FOLIX_STATUSRECORD status[FOLIX_INFO_STATUS_COUNT]{};

    std::vector<uint8_t> Encode() const;
    // False when the payload is shorter than its flags say.
    bool Decode(const uint8_t *data, size_t length);
};
