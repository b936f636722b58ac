// CUtcTime: the times of the trimel command's input and output, microseconds since 1970-01-01
// 00:00 UTC (the frame time line of the recordings). Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

class CJsonWriter;

class CUtcTime {
  public:
    // "2026-12-15 06:00:00.250 UTC"
    static std::string Text(uint64_t utcUs);
    // "2026-12-15T06:00:00.250Z"
    static std::string Iso(uint64_t utcUs);
    // A moment given on the command line, in UTC: YYYYMMDD, YYYYMMDDHHMM, YYYYMMDDHHMMSS, or
    // ISO 8601 as 2026-12-15T06:00:00Z / "2026-12-15 06:00:00" (seconds may have a fraction;
    // +HH:MM zones allowed). False for anything else and for impossible dates.
    static bool Parse(const std::string &text, uint64_t &utcUs);
    // Midnight UTC of a YYYYMMDD day; false when it is not one.
    static bool ParseDay(const std::string &text, uint64_t &utcUs);
    // The members of a time range in every --json output: begin and end as ISO text, then
    // begin_us and end_us as numbers.
    static void WriteJsonRange(CJsonWriter &json, uint64_t beginUs, uint64_t endUs);
};
