// CNmeaParser: turns NMEA 0183 text ($GPRMC/$GNRMC, with $GPGGA/$GNGGA for the fix quality)
// into GPS records stamped with their UTC time in microseconds since 1970.
// One parser per text; an instance is used by one thread at a time.
#ifndef FORMATS_NMEA_NMEA_PARSER_H
#define FORMATS_NMEA_NMEA_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folix.h"

namespace folix {

// One position report: the GPS record and the UTC time it was taken.
struct NmeaFix {
    uint64_t utcMicros = 0;  // microseconds since 1970-01-01 00:00 UTC
    FOLIX_GPSRECORD record{};
};

class CNmeaParser {
  public:
    // Speed unit written into every record: kilometres per hour.
    static constexpr int32_t kSpeedUnitKmh = 1;
    // Lines longer than this are not NMEA sentences and are skipped.
    static constexpr size_t kMaxLineLength = 512;
    // A log is cut off after this many fixes (about three weeks at one fix per second).
    static constexpr size_t kMaxFixes = 2000000;

    // Feeds a piece of text; a line may be split across calls.
    void Feed(std::string_view text);
    // Ends the text: a last line without a line end is parsed too.
    void Finish();
    // Parses one line; true when it completed a new fix. Leading text before '$' is ignored.
    bool ParseLine(std::string_view line);

    // Fixes parsed so far, in the order of the text.
    const std::vector<NmeaFix> &Fixes() const { return fixes_; }
    std::vector<NmeaFix> TakeFixes();

    // Parses a whole file. False (and no fixes) when the file cannot be opened.
    static bool ParseFile(const std::string &path, std::vector<NmeaFix> &fixes);

  private:
    bool ParseRmc(const std::vector<std::string_view> &fields);
    void ParseGga(const std::vector<std::string_view> &fields);

    std::vector<NmeaFix> fixes_;
    std::string partial_;          // text of an unfinished line
    bool partialTooLong_ = false;  // the unfinished line is already over the length limit

    // Last GGA quality seen, by time of day (ms), to pair with the RMC of the same moment.
    int64_t ggaTimeOfDayMs_ = -1;
    int32_t ggaQuality_ = 0;
    // The last RMC fix, so that a GGA following it can still set its quality.
    int64_t rmcTimeOfDayMs_ = -1;
    bool rmcValid_ = false;
    bool rmcPaired_ = false;
};

}  // namespace folix

#endif
