// GPS input of the writer: a track from an NMEA log or a GPX file, as GPS records stamped with
// their UTC time. Also parses the UTC times the writer's options use. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folix.h"

class CGpsTrack {
  public:
    struct Point {
        uint64_t utcUs = 0;
        FOLIX_GPSRECORD record{};
    };

    // Loads path: GPX when the file starts like XML, NMEA otherwise. Points come sorted by time.
    static bool Load(const std::string &path, std::vector<Point> &points, std::string &error);
    static bool ParseGpx(const std::string &text, std::vector<Point> &points, std::string &error);
    // "2026-12-15T06:00:00Z", "2026-12-15 06:00:00.250", "...+02:00", or seconds since 1970.
    static bool ParseUtc(const std::string &text, uint64_t &utcUs);
};
