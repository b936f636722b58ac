#include "plugins/mp4/gpmf_track.h"

#include <algorithm>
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

bool CGpmfTrack::ReadUtcBegin(const CMp4Demuxer &demux, const std::string &path,
                              uint64_t &beginUs) {
    bool found = false;
    demux.ForEachMetadataSample(path, "gpmd", [&](CMp4Demuxer::MetadataSample &&sample) {
        CGpmfTrack one;
        one.LoadSamples({std::move(sample)});
        found = one.UtcBegin(beginUs);
        return !found;
    });
    return found;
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

namespace {

struct MotionPart {
    uint16_t kind = 0;
    const std::vector<GpmfVector> *samples = nullptr;
    size_t begin = 0, end = 0;  // the samples of one frame
    uint32_t periodUs = 0;
};

// Appends the motion section (block count, then each block) and sets flags bit 2.
void AppendMotion(CGpsSidecar::InfoFrame &frame, const std::vector<MotionPart> &parts) {
    uint32_t blocks = 0;
    size_t bytes = sizeof blocks;
    for (const MotionPart &p : parts) {
        if (p.end <= p.begin) continue;
        ++blocks;
        bytes += sizeof(FOLIX_MOTIONBLOCK) + (p.end - p.begin) * sizeof(FOLIX_MOTIONSAMPLE);
    }
    if (blocks == 0) return;
    frame.payload.reserve(frame.payload.size() + bytes);
    auto put = [&frame](const void *data, size_t size) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        frame.payload.insert(frame.payload.end(), bytes, bytes + size);
    };
    put(&blocks, sizeof blocks);
    for (const MotionPart &p : parts) {
        if (p.end <= p.begin) continue;
        const FOLIX_MOTIONBLOCK block{p.kind, uint16_t(p.end - p.begin), p.periodUs};
        put(&block, sizeof block);
        for (size_t i = p.begin; i < p.end; ++i) {
            const GpmfVector &v = (*p.samples)[i];
            const FOLIX_MOTIONSAMPLE sample{float(v.x), float(v.y), float(v.z)};
            put(&sample, sizeof sample);
        }
    }
    uint16_t flags = 0;
    std::memcpy(&flags, frame.payload.data(), sizeof flags);
    flags = uint16_t(flags | FOLIX_INFO_HAS_MOTION);
    std::memcpy(frame.payload.data(), &flags, sizeof flags);
}

// The motion samples of a payload that fall into its n-th of `parts` equal time slices.
MotionPart Slice(uint16_t kind, const std::vector<GpmfVector> &samples, size_t n, size_t parts,
                 int64_t durationUs) {
    MotionPart part;
    part.kind = kind;
    part.samples = &samples;
    part.begin = samples.size() * n / parts;
    part.end = samples.size() * (n + 1) / parts;
    // A block holds at most 65535 samples; more in one slice would be no camera's rate.
    if (part.end - part.begin > 0xFFFF) part.end = part.begin + 0xFFFF;
    part.periodUs =
        samples.empty() ? 0 : uint32_t(std::max<int64_t>(0, durationUs) / int64_t(samples.size()));
    return part;
}

}  // namespace

std::vector<CGpsSidecar::InfoFrame> CGpmfTrack::InfoFrames(uint64_t beginUs) const {
    std::vector<CGpsSidecar::InfoFrame> frames;
    size_t total = 0;
    for (const Payload &payload : payloads_) total += std::max<size_t>(payload.data.gps.size(), 1);
    frames.reserve(total);
    for (const Payload &payload : payloads_) {
        const auto &gps = payload.data.gps;
        const auto &accl = payload.data.accl;
        const auto &gyro = payload.data.gyro;
        // Each GPS frame carries the motion samples of its slice of the payload's time; a
        // payload without GPS gives one frame of motion alone at its start.
        const size_t frameCount =
            std::max<size_t>(gps.size(), accl.empty() && gyro.empty() ? 0 : 1);
        for (size_t n = 0; n < frameCount; ++n) {
            const int64_t at = SampleTime(payload, n, frameCount);
            if (at < 0 && uint64_t(-at) > beginUs) continue;  // before 1970: a damaged time
            const uint64_t utc = at < 0 ? beginUs - uint64_t(-at) : beginUs + uint64_t(at);
            CGpsSidecar::InfoFrame frame;
            if (n < gps.size()) {
                const GpmfGpsSample &s = gps[n];
                FOLIX_GPSRECORD record{};
                record.fix = int32_t(s.fix);
                record.speedUnit = 1;  // km/h
                record.speed100 = SpeedKmh100(s.speed2d);
                record.longitude = s.longitude;
                record.latitude = s.latitude;
                frame = CGpsSidecar::GpsFrame(utc, record);
            } else {
                frame.utcMicros = utc;
                frame.payload.assign(4, 0);
            }
            AppendMotion(frame,
                         {Slice(FOLIX_MOTION_ACCEL, accl, n, frameCount, payload.durationUs),
                          Slice(FOLIX_MOTION_GYRO, gyro, n, frameCount, payload.durationUs)});
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

}  // namespace folix
