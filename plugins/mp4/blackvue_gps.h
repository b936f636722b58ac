// CBlackVueGps: the GPS log BlackVue cameras embed in their MP4 files: a top-level `free` box
// holding a `gps ` box of NMEA text, each line prefixed with the camera's time in milliseconds
// ("[1797314400000]$GPRMC,..."), and a `3gf ` box of accelerometer records (a 32-bit time in
// ms from the recording's start, then three 16-bit values, all big-endian). The sentences are
// read by the shared NMEA parser (the prefix is text before the '$', which it passes over) and
// placed at their own UTC times, as the log beside a recording is; the accelerometer records
// become motion frames on the time line. Only box headers and that box are read. Stateless.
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

    // One accelerometer record of the `3gf ` box.
    static constexpr size_t kAccelRecordSize = 10;

    struct Embedded {
        std::string gps;    // the `gps ` box's text
        std::string accel;  // the `3gf ` box's records
    };
    // The first `free` box holding a `gps ` or `3gf ` box; both empty when there is none.
    static Embedded ReadEmbedded(const std::string &path);
    // The records of the `.3gf` / `.3GF` file beside the recording (same base name, BlackVue's
    // own copy of the box); empty when there is none or it is over kMaxFreeBox.
    static std::string ReadBesideAccel(const std::string &recordingPath);
    // The contents of the child box `type` inside the contents of one `free` box; empty when
    // there is none.
    static std::string FindBox(const uint8_t *box, size_t size, const char *type);
    static std::string FindLog(const uint8_t *box, size_t size) {
        return FindBox(box, size, "gps ");
    }
    // The fixes of the log as info frames sorted by time.
    static std::vector<CGpsSidecar::InfoFrame> InfoFrames(const std::string &log);
    // The accelerometer records as motion frames (flags 4, one sample each, kind
    // FOLIX_MOTION_ACCEL_CAMERA, values / 10) at begin + their time; a cut last record is left
    // out.
    static std::vector<CGpsSidecar::InfoFrame> MotionFrames(const std::string &records,
                                                            uint64_t beginUs);
};

}  // namespace folix

#endif
