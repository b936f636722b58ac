// CBlackVueGps: the GPS log BlackVue cameras embed in their MP4 files: a top-level `free` box
// holding a `gps ` box of NMEA text, each line prefixed with the camera's time in milliseconds
// ("[1797314400000]$GPRMC,..."). The sentences are read by the shared NMEA parser (the prefix
// is text before the '$', which it passes over) and placed at their own UTC times, as the log
// beside a recording is. Only box headers and that box are read. Stateless; any thread.
#ifndef FOLIX_MP4_BLACKVUE_GPS_H
#define FOLIX_MP4_BLACKVUE_GPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/gps_sidecar.h"

namespace folix {

class CBlackVueGps {
  public:
    // Top-level boxes looked at, and the largest `free` box read, before the search gives up.
    static constexpr size_t kMaxTopBoxes = 4096;
    static constexpr uint64_t kMaxFreeBox = 16u << 20;

    // The embedded log's text; empty when the file has none.
    static std::string ReadLog(const std::string &path);
    // The `gps ` text inside the contents of one `free` box; empty when there is none.
    static std::string FindLog(const uint8_t *box, size_t size);
    // The fixes of the log as info frames sorted by time.
    static std::vector<CGpsSidecar::InfoFrame> InfoFrames(const std::string &log);
};

}  // namespace folix

#endif
