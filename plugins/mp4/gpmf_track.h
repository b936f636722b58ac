// CGpmfTrack: the GoPro telemetry track (`gpmd`) of a recording, read once at open: every GPS
// sample as an info frame on the recording's time line, the samples of one payload spread
// evenly over that payload's time. Its GPS times (GPSU, or GPS9's own) are UTC, so they also
// give the recording's begin in UTC where GoPro's creation time is the camera's local time.
// Immutable after Load, so any thread may read it.
#ifndef FOLIX_MP4_GPMF_TRACK_H
#define FOLIX_MP4_GPMF_TRACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/gps_sidecar.h"
#include "plugins/mp4/gpmf_reader.h"
#include "plugins/mp4/mp4_demuxer.h"

namespace folix {

class CGpmfTrack {
  public:
    // One payload: its time on the file's time line (0 = first frame) and what it holds.
    struct Payload {
        int64_t timeUs = 0;
        int64_t durationUs = 0;
        GpmfPayload data;
    };

    // Builds the payloads from samples of the track (the plugin reads them a few at a time).
    // Returns the number of GPS samples.
    size_t LoadSamples(const std::vector<CMp4Demuxer::MetadataSample> &samples);

    const std::vector<Payload> &Payloads() const { return payloads_; }
    // The recording's begin in UTC from the first GPS time of a sample with a fix; false when
    // the track gives none.
    bool UtcBegin(uint64_t &beginUs) const;
    // The same, reading the file's track only up to that sample (what an open needs; the
    // whole track is read when the frames are).
    static bool ReadUtcBegin(const CMp4Demuxer &demux, const std::string &path, uint64_t &beginUs);
    // Every GPS sample as an info frame at begin + its time; samples without a fix are kept,
    // with fix 0.
    std::vector<CGpsSidecar::InfoFrame> InfoFrames(uint64_t beginUs) const;

    // Time of sample n of count in a payload: spread evenly over the payload's time.
    static int64_t SampleTime(const Payload &payload, size_t n, size_t count);

  private:
    std::vector<Payload> payloads_;
};

}  // namespace folix

#endif
