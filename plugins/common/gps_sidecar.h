// CGpsSidecar: the GPS log beside a recording (same base name, extension .nmea, .NMEA, or
// BlackVue's .gps, .GPS), read once at open into info frames (flags bit 0 and a GPS record)
// sorted by UTC time, with the frames of the recording's own telemetry merged in (Add). Used
// by the thread that reads the recording; Add is not to run while another thread reads it.
#ifndef FOLIX_COMMON_GPS_SIDECAR_H
#define FOLIX_COMMON_GPS_SIDECAR_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "folix.h"

namespace folix {

class CGpsSidecar {
  public:
    // Info frame payload: flags (2 bytes), 2 unread bytes, the 44-byte GPS record; a
    // telemetry track's frames may add a motion section (folix.h) after it.
    static constexpr size_t kPayloadSize = 4 + sizeof(FOLIX_GPSRECORD);
    struct InfoFrame {
        uint64_t utcMicros = 0;
        std::vector<uint8_t> payload = std::vector<uint8_t>(kPayloadSize);
    };
    // A frame with flags 1 and the record.
    static InfoFrame GpsFrame(uint64_t utcMicros, const FOLIX_GPSRECORD &record);

    // The log that belongs to a recording, or an empty string when there is none.
    static std::string FindFor(const std::string &recordingPath);
    // Reads the log of a recording, if there is one. Returns the number of frames.
    size_t Load(const std::string &recordingPath);

    // Merges more frames in (a telemetry track's), keeping the order by time; at equal times
    // the frames held already come first.
    void Add(std::vector<InfoFrame> frames);

    const std::vector<InfoFrame> &Frames() const { return frames_; }
    // UTC time of the first record with a valid position; 0 when there is none.
    uint64_t FirstFixTime() const;
    // Index of the first frame at or after the time.
    size_t FirstAtOrAfter(uint64_t utcMicros) const;

  private:
    std::vector<InfoFrame> frames_;
};

}  // namespace folix

#endif
