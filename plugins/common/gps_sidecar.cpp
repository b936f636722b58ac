#include "plugins/common/gps_sidecar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "formats/nmea/nmea_parser.h"

namespace folix {

std::string CGpsSidecar::FindFor(const std::string &recordingPath) {
    const size_t slash = recordingPath.find_last_of('/');
    const size_t dot = recordingPath.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string base = hasExtension ? recordingPath.substr(0, dot) : recordingPath;
    // .gps: the log BlackVue cameras write beside their recordings (NMEA lines with the
    // camera's time in front, which the parser passes over).
    for (const char *extension : {".nmea", ".NMEA", ".gps", ".GPS"}) {
        const std::string candidate = base + extension;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::string();
}

size_t CGpsSidecar::Load(const std::string &recordingPath) {
    frames_.clear();
    const std::string log = FindFor(recordingPath);
    std::vector<NmeaFix> fixes;
    if (log.empty() || !CNmeaParser::ParseFile(log, fixes)) return 0;
    // Logs are written in time order; a stable sort keeps it so and mends stray lines.
    std::stable_sort(fixes.begin(), fixes.end(),
                     [](const NmeaFix &a, const NmeaFix &b) { return a.utcMicros < b.utcMicros; });
    frames_.reserve(fixes.size());
    for (const NmeaFix &fix : fixes) {
        frames_.push_back(GpsFrame(fix.utcMicros, fix.record));
    }
    return frames_.size();
}

CGpsSidecar::InfoFrame CGpsSidecar::GpsFrame(uint64_t utcMicros, const FOLIX_GPSRECORD &record) {
    InfoFrame frame;
    frame.utcMicros = utcMicros;
    const uint16_t flags = FOLIX_INFO_HAS_GPS;
    std::memcpy(frame.payload.data(), &flags, sizeof flags);
    std::memcpy(frame.payload.data() + 4, &record, sizeof record);
    return frame;
}

void CGpsSidecar::Add(std::vector<InfoFrame> frames) {
    if (frames.empty()) return;
    const auto earlier = [](const InfoFrame &a, const InfoFrame &b) {
        return a.utcMicros < b.utcMicros;
    };
    std::stable_sort(frames.begin(), frames.end(), earlier);
    const size_t held = frames_.size();
    frames_.insert(frames_.end(), frames.begin(), frames.end());
    std::inplace_merge(frames_.begin(), frames_.begin() + static_cast<long>(held), frames_.end(),
                       earlier);
}

uint64_t CGpsSidecar::FirstFixTime() const {
    for (const InfoFrame &frame : frames_) {
        if (frame.payload.size() < kPayloadSize || !(frame.payload[0] & FOLIX_INFO_HAS_GPS))
            continue;
        int32_t fix = 0;
        std::memcpy(&fix, frame.payload.data() + 4, sizeof fix);
        if (fix != 0) return frame.utcMicros;
    }
    return 0;
}

size_t CGpsSidecar::FirstAtOrAfter(uint64_t utcMicros) const {
    return static_cast<size_t>(
        std::lower_bound(frames_.begin(), frames_.end(), utcMicros,
                         [](const InfoFrame &f, uint64_t t) { return f.utcMicros < t; }) -
        frames_.begin());
}

}  // namespace folix
