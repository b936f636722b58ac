#include "plugins/mp4/blackvue_gps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "formats/nmea/nmea_parser.h"
#include "plugins/common/regular_file.h"

namespace folix {

namespace {

uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsType(const uint8_t *p, const char *type) {
    return p[0] == uint8_t(type[0]) && p[1] == uint8_t(type[1]) && p[2] == uint8_t(type[2]) &&
           p[3] == uint8_t(type[3]);
}

// Closes a descriptor when it goes.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string CBlackVueGps::FindBox(const uint8_t *box, size_t size, const char *type) {
    size_t at = 0;
    while (size - at >= 8) {
        const uint32_t length = Be32(box + at);
        if (length < 8 || length > size - at) break;
        if (IsType(box + at + 4, type))
            return std::string(reinterpret_cast<const char *>(box + at + 8), length - 8);
        at += length;
    }
    return std::string();
}

CBlackVueGps::Embedded CBlackVueGps::ReadEmbedded(const std::string &path) {
    Fd file{folix::OpenRegularFile(path.c_str())};
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) return {};
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    for (size_t n = 0; n < kMaxTopBoxes && end - at >= 8; ++n) {
        uint8_t header[16];
        if (pread(file.fd, header, 8, static_cast<off_t>(at)) != 8) break;
        uint64_t length = Be32(header);
        uint64_t headerSize = 8;
        if (length == 1) {  // a 64-bit size follows the type
            if (end - at < 16 || pread(file.fd, header + 8, 8, static_cast<off_t>(at + 8)) != 8)
                break;
            length = uint64_t(Be32(header + 8)) << 32 | Be32(header + 12);
            headerSize = 16;
        } else if (length == 0) {
            length = end - at;  // the box runs to the end of the file
        }
        if (length < headerSize || length > end - at) break;
        if (IsType(header + 4, "free") && length - headerSize <= kMaxFreeBox) {
            std::vector<uint8_t> contents(length - headerSize);
            const ssize_t got = pread(file.fd, contents.data(), contents.size(),
                                      static_cast<off_t>(at + headerSize));
            if (got == static_cast<ssize_t>(contents.size())) {
                Embedded found{FindBox(contents.data(), contents.size(), "gps "),
                               FindBox(contents.data(), contents.size(), "3gf ")};
                if (!found.gps.empty() || !found.accel.empty()) return found;
            }
        }
        at += length;
    }
    return {};
}

std::string CBlackVueGps::ReadBesideAccel(const std::string &recordingPath) {
    const size_t slash = recordingPath.find_last_of('/');
    const size_t dot = recordingPath.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string base = hasExtension ? recordingPath.substr(0, dot) : recordingPath;
    for (const char *extension : {".3gf", ".3GF"}) {
        Fd file{folix::OpenRegularFile((base + extension).c_str())};
        struct stat st {};
        if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<uint64_t>(st.st_size) > kMaxFreeBox) return std::string();
        std::string records(static_cast<size_t>(st.st_size), '\0');
        if (pread(file.fd, records.data(), records.size(), 0) !=
            static_cast<ssize_t>(records.size()))
            return std::string();
        return records;
    }
    return std::string();
}

std::vector<CGpsSidecar::InfoFrame> CBlackVueGps::MotionFrames(const std::string &records,
                                                               uint64_t beginUs) {
    std::vector<CGpsSidecar::InfoFrame> frames;
    const auto *p = reinterpret_cast<const uint8_t *>(records.data());
    frames.reserve(records.size() / kAccelRecordSize);
    for (size_t at = 0; records.size() - at >= kAccelRecordSize; at += kAccelRecordSize) {
        const uint8_t *r = p + at;
        auto value = [r](int i) {
            return float(int16_t(uint16_t(r[4 + 2 * i] << 8 | r[5 + 2 * i]))) / 10.0f;
        };
        CGpsSidecar::InfoFrame frame;
        frame.utcMicros = beginUs + uint64_t(Be32(r)) * 1000u;
        const uint16_t flags = FOLIX_INFO_HAS_MOTION;
        const uint32_t blocks = 1;
        const FOLIX_MOTIONBLOCK block{FOLIX_MOTION_ACCEL_CAMERA, 1, 0};
        const FOLIX_MOTIONSAMPLE sample{value(0), value(1), value(2)};
        frame.payload.assign(4 + sizeof blocks + sizeof block + sizeof sample, 0);
        uint8_t *out = frame.payload.data();
        std::memcpy(out, &flags, sizeof flags);
        std::memcpy(out + 4, &blocks, sizeof blocks);
        std::memcpy(out + 8, &block, sizeof block);
        std::memcpy(out + 16, &sample, sizeof sample);
        frames.push_back(std::move(frame));
    }
    // Records are written in time order; a stable sort mends stray ones.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const auto &a, const auto &b) { return a.utcMicros < b.utcMicros; });
    return frames;
}

std::vector<CGpsSidecar::InfoFrame> CBlackVueGps::InfoFrames(const std::string &log) {
    std::vector<CGpsSidecar::InfoFrame> frames;
    if (log.empty()) return frames;
    CNmeaParser parser;
    parser.Feed(log);
    parser.Finish();
    std::vector<NmeaFix> fixes = parser.TakeFixes();
    std::stable_sort(fixes.begin(), fixes.end(),
                     [](const NmeaFix &a, const NmeaFix &b) { return a.utcMicros < b.utcMicros; });
    frames.reserve(fixes.size());
    for (const NmeaFix &fix : fixes)
        frames.push_back(CGpsSidecar::GpsFrame(fix.utcMicros, fix.record));
    return frames;
}

}  // namespace folix
