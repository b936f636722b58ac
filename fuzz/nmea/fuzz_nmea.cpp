// Feeds arbitrary text to the NMEA parser, whole and in two pieces, and checks that every
// fix it accepts is in range.
#include <cstdlib>
#include <string_view>

#include "formats/nmea/nmea_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    folix::CNmeaParser whole;
    whole.Feed(text);
    whole.Finish();
    folix::CNmeaParser split;
    split.Feed(text.substr(0, size / 2));
    split.Feed(text.substr(size / 2));
    split.Finish();
    if (whole.Fixes().size() != split.Fixes().size()) std::abort();
    for (const folix::NmeaFix &fix : whole.Fixes()) {
        const FOLIX_GPSRECORD &r = fix.record;
        if (!(r.latitude >= -90 && r.latitude <= 90) ||
            !(r.longitude >= -180 && r.longitude <= 180) || r.course >= 360)
            std::abort();
    }
    return 0;
}
