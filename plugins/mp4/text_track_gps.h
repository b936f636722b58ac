// CTextTrackGps: GPS carried as text samples of a subtitle track (`tx3g`, 3GPP timed text: a
// 16-bit big-endian text length, the text, then style boxes), as many dash cameras write it:
// NMEA sentences ($GPRMC / $GNRMC, with $GPGGA / $GNGGA for the quality) read by the shared
// NMEA parser. Each fix is placed at its sample's time on the recording's time line (several
// fixes of one sample spread evenly over its time); the sentences' UTC times give the
// recording's begin in UTC. A sample that holds no sentence adds nothing.
// Immutable after Load, so any thread may read it.
#ifndef FOLIX_MP4_TEXT_TRACK_GPS_H
#define FOLIX_MP4_TEXT_TRACK_GPS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/nmea/nmea_parser.h"
#include "plugins/common/gps_sidecar.h"
#include "plugins/mp4/mp4_demuxer.h"

namespace folix {

class CTextTrackGps {
  public:
    struct Fix {
        int64_t timeUs = 0;  // on the file's time line
        NmeaFix fix;
    };

    // The fixes of samples of the track (the plugin reads them a few at a time). Returns
    // their number.
    size_t LoadSamples(const std::vector<CMp4Demuxer::MetadataSample> &samples);
    // The text of one tx3g sample (without its length field and style boxes).
    static std::string_view SampleText(const std::vector<uint8_t> &sample);

    const std::vector<Fix> &Fixes() const { return fixes_; }
    // The recording's begin in UTC from the first valid fix; false without one.
    bool UtcBegin(uint64_t &beginUs) const;
    // The same, reading the file's track only up to that fix (what an open needs).
    static bool ReadUtcBegin(const CMp4Demuxer &demux, const std::string &path, uint64_t &beginUs);
    std::vector<CGpsSidecar::InfoFrame> InfoFrames(uint64_t beginUs) const;

  private:
    std::vector<Fix> fixes_;
};

}  // namespace folix

#endif
