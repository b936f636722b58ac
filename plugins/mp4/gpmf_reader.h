// CGpmfReader: one payload of GoPro's GPMF telemetry (one sample of an MP4 `gpmd` track),
// read from GoPro's published description of the format: nested KLV items (FourCC key, type
// character, structure size, repeat count, big-endian data padded to 4 bytes). Gives the GPS
// samples (GPS5 with the payload's GPSU time, GPSF fix and GPSP precision, or GPS9 with its own
// time and fix per sample) and the ACCL / GYRO samples, each scaled by its stream's SCAL.
// A damaged item ends the reading of the level it lies in; what was read before it is kept.
// Stateless: any thread may call it.
#ifndef FOLIX_MP4_GPMF_READER_H
#define FOLIX_MP4_GPMF_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folix {

struct GpmfGpsSample {
    double latitude = 0, longitude = 0;  // degrees
    double altitude = 0;                 // metres
    double speed2d = 0, speed3d = 0;     // m/s
    uint32_t fix = 0;                    // 0 none, 2 2D, 3 3D
    double dop = 0;                      // precision (GPSP / 100, or GPS9's own)
    uint64_t utcUs = 0;                  // GPS9: the sample's own UTC time; 0 for GPS5
};

struct GpmfVector {
    double x = 0, y = 0, z = 0;  // in the stored order: ACCL m/s², GYRO rad/s
};

struct GpmfPayload {
    std::vector<GpmfGpsSample> gps;
    uint64_t gpsUtcUs = 0;  // GPSU of the GPS5 samples (µs since 1970, UTC); 0 without
    std::vector<GpmfVector> accl;
    std::vector<GpmfVector> gyro;
    bool damaged = false;  // some item could not be read (what was read before it is kept)
};

class CGpmfReader {
  public:
    // Reads one payload; false when it holds nothing this reader understands.
    static bool Parse(const uint8_t *data, size_t size, GpmfPayload &out);
    // "yymmddhhmmss.sss" (GPSU) as µs since 1970 UTC; 0 when it is not such a time.
    static uint64_t ParseUtc(const char *text, size_t size);
};

}  // namespace folix

#endif
