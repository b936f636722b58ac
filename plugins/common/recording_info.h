// CRecordingInfo: what a plugin knows of an open recording's time line (begin, duration,
// frame rate, video codec) and how it goes into the boundary records; also the I/O name
// layout and the OpenParam texts shared by our plugins. Immutable once filled, so any
// thread may read it.
#ifndef FOLIX_COMMON_RECORDING_INFO_H
#define FOLIX_COMMON_RECORDING_INFO_H

#include <cstdint>
#include <optional>

#include "folix.h"

namespace folix {

class CRecordingInfo {
  public:
    uint64_t beginUs = 0;     // first frame, µs since 1970 (UTC)
    uint64_t durationUs = 0;  // length of the recording on the frame time line
    double frameRate = 25.0;  // frames per second
    uint8_t videoCodec = FOLIX_VCODEC_H264;

    // File information record: begin as UTC calendar time, duration in ms, begin and end
    // timestamps, frame rate rounded (1-255) with the NTSC flag for rates of N x 1000 / 1001,
    // codec byte.
    void FillFileInfo(FOLIX_FILEINFO &info) const;

    // UTC calendar fields of a µs timestamp (day of week 0 = Sunday).
    static FOLIX_SYSTEMTIME ToSystemTime(uint64_t micros);

    // I/O names: an int32 count of names, then that many 32-byte zero-terminated names.
    // Recordings of common media carry no I/O lines, so only the count 0 is written.
    static void FillIoNames(void *buffer);

    // The frame rate an OpenParam text "fps=N" asks for (N a number above 0 and at most
    // 1000, e.g. "fps=30" or "fps=29.97"; key case-insensitive, blanks allowed around).
    // The last valid one wins; none gives no value.
    static std::optional<double> FrameRateParam(const FOLIX_OPENPARAM *params, int count);
    // The offset from UTC of a camera's local clock an OpenParam text "utc_offset=+HH:MM" (or
    // -HH:MM, +HH, -HH; at most 14 hours; key case-insensitive, blanks allowed around) gives,
    // in minutes (local = UTC + offset). The last valid one wins; none gives no value.
    static std::optional<int> UtcOffsetParam(const FOLIX_OPENPARAM *params, int count);
};

}  // namespace folix

#endif
