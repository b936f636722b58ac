#include "plugins/mp4/gpmf_track.h"

#include <cmath>
#include <cstring>

namespace folix {

namespace {

// A payload whose track gives no length (the last one, in some files) covers this long:
// GoPro writes one payload a second.
constexpr int64_t kDefaultPayloadUs = 1000000;

uint16_t SpeedKmh100(double metresPerSecond) {
    const double v = metresPerSecond * 3.6 * 100.0;
    if (!(v > 0)) return 0;
    return v >= 65535.0 ? uint16_t(65535) : uint16_t(std::lround(v));
}

}  // namespace

size_t CGpmfTrack::Load(const CMp4Demuxer &demux, const std::string &path) {
    return LoadSamples(demux.ReadMetadataTrack(path, "gpmd"));
}

size_t CGpmfTrack::LoadSamples(const std::vector<CMp4Demuxer::MetadataSample> &samples) {
    payloads_.clear();
    size_t gps = 0;
    int64_t lastDuration = kDefaultPayloadUs;
    for (const CMp4Demuxer::MetadataSample &sample : samples) {
        Payload payload;
        payload.timeUs = sample.timeUs;
        payload.durationUs = sample.durationUs > 0 ? sample.durationUs : lastDuration;
        lastDuration = payload.durationUs;
        // A payload that cannot be read at all is passed over: the ones around it still count.
        if (!CGpmfReader::Parse(sample.data.data(), sample.data.size(), payload.data)) continue;
        gps += payload.data.gps.size();
        payloads_.push_back(std::move(payload));
    }
    return gps;
}

int64_t CGpmfTrack::SampleTime(const Payload &payload, size_t n, size_t count) {
    if (count == 0) return payload.timeUs;
    return payload.timeUs + int64_t((__int128(payload.durationUs) * int64_t(n)) / int64_t(count));
}

bool CGpmfTrack::UtcBegin(uint64_t &beginUs) const {
    for (const Payload &payload : payloads_) {
        const auto &gps = payload.data.gps;
        for (size_t n = 0; n < gps.size(); ++n) {
            if (gps[n].fix == 0) continue;
            // GPS9 stamps each sample; GPS5 stamps the payload (GPSU) with its first sample's time.
            const uint64_t utc = gps[n].utcUs != 0 ? gps[n].utcUs : payload.data.gpsUtcUs;
            if (utc == 0) break;
            const int64_t at =
                gps[n].utcUs != 0 ? SampleTime(payload, n, gps.size()) : payload.timeUs;
            if (at > 0 && uint64_t(at) > utc) return false;
            beginUs = utc - uint64_t(at);
            return true;
        }
    }
    return false;
}

std::vector<CGpsSidecar::InfoFrame> CGpmfTrack::InfoFrames(uint64_t beginUs) const {
    std::vector<CGpsSidecar::InfoFrame> frames;
    for (const Payload &payload : payloads_) {
        const auto &gps = payload.data.gps;
        for (size_t n = 0; n < gps.size(); ++n) {
            const GpmfGpsSample &s = gps[n];
            const int64_t at = SampleTime(payload, n, gps.size());
            if (at < 0 && uint64_t(-at) > beginUs) continue;  // before 1970: a damaged time
            CGpsSidecar::InfoFrame frame;
            frame.utcMicros = at < 0 ? beginUs - uint64_t(-at) : beginUs + uint64_t(at);
            FOLIX_GPSRECORD record{};
            record.fix = int32_t(s.fix);
            record.speedUnit = 1;  // km/h
            record.speed100 = SpeedKmh100(s.speed2d);
            record.longitude = s.longitude;
            record.latitude = s.latitude;
            const uint16_t flags = FOLIX_INFO_HAS_GPS;
            std::memcpy(frame.payload.data(), &flags, sizeof flags);
            std::memcpy(frame.payload.data() + 4, &record, sizeof record);
            frames.push_back(frame);
        }
    }
    return frames;
}

}  // namespace folix
