#include "motion_samples.h"

#include <cstring>

#include "playback_handle.h"
#include "utc_time.h"

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

namespace {

// Info frame payload: flags word, 2 unread bytes, the GPS record and the status sub-records
// when their bits are set, then the motion section.
constexpr size_t kFlagsSize = 4;
constexpr size_t kStatusSize = 240;

}  // namespace

bool CMotionSamples::AddFrame(const uint8_t *data, uint32_t length, uint64_t timestampUs) {
    if (data == nullptr || length < kFlagsSize) return true;
    const uint16_t flags = uint16_t(data[0] | data[1] << 8);
    if (!(flags & TRIMEL_INFO_HAS_MOTION)) return true;
    size_t at = kFlagsSize;
    if (flags & FOLIX_INFO_HAS_GPS) at += sizeof(TRIMEL_GPSRECORD);
    if (flags & FOLIX_INFO_HAS_STATUS) at += kStatusSize;
    uint32_t blocks = 0;
    if (length < at + sizeof blocks) return false;
    std::memcpy(&blocks, data + at, sizeof blocks);
    at += sizeof blocks;
    std::vector<Sample> found;
    for (uint32_t b = 0; b < blocks; ++b) {
        TRIMEL_MOTIONBLOCK block;
        if (length - at < sizeof block) return false;
        std::memcpy(&block, data + at, sizeof block);
        at += sizeof block;
        if ((length - at) / sizeof(TRIMEL_MOTIONSAMPLE) < block.count) return false;
        for (uint32_t k = 0; k < block.count; ++k) {
            TRIMEL_MOTIONSAMPLE raw;
            std::memcpy(&raw, data + at, sizeof raw);
            at += sizeof raw;
            found.push_back(
                {timestampUs + uint64_t(k) * block.periodUs, block.kind, raw.x, raw.y, raw.z});
        }
    }
    samples_.insert(samples_.end(), found.begin(), found.end());
    return true;
}

void CMotionSamples::OnInfoFrame(int32_t, const uint8_t *data, uint32_t length, uint64_t timestamp,
                                 TRIMEL_USER user) {
    reinterpret_cast<CMotionSamples *>(user)->AddFrame(data, length, timestamp);
}

bool CMotionSamples::Read(const HostLibrary &lib, const std::string &plugin,
                          const std::string &path, int32_t channel) {
    CPlaybackHandle handle(lib);
    if (handle.Open(plugin, path, channel) != 0) return false;
    const TRIMEL_USER user = reinterpret_cast<TRIMEL_USER>(this);
    EXPORT(lib, TRIMEL_SetBFrameCallBack)(handle.Get(), user, &CMotionSamples::OnInfoFrame);
    EXPORT(lib, TRIMEL_ReadInfoFrame)(handle.Get());
    EXPORT(lib, TRIMEL_SetBFrameCallBack)(handle.Get(), 0, nullptr);
    return true;
}

size_t CMotionSamples::Count(uint16_t kind) const {
    size_t n = 0;
    for (const Sample &s : samples_) n += s.kind == kind;
    return n;
}

const char *CMotionSamples::KindName(uint16_t kind) {
    switch (kind) {
        case TRIMEL_MOTION_ACCEL:
            return "accelerometer";
        case TRIMEL_MOTION_GYRO:
            return "gyroscope";
        default:
            return "other";
    }
}

bool CMotionSamples::WriteCsv(FILE *out) const {
    if (std::fprintf(out, "time,kind,x,y,z\n") < 0) return false;
    for (const Sample &s : samples_) {
        if (std::fprintf(out, "%s,%s,%.4f,%.4f,%.4f\n", CUtcTime::Iso(s.timeUs).c_str(),
                         KindName(s.kind), double(s.x), double(s.y), double(s.z)) < 0)
            return false;
    }
    return std::fflush(out) == 0;
}
