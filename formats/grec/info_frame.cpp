#include "info_frame.h"

#include <cstring>

#include "grec_format.h"

std::vector<uint8_t> CInfoFrame::Encode() const {
    std::vector<uint8_t> out(4);
    grec::PutU16(out.data(), uint16_t((hasGps ? FOLIX_INFO_HAS_GPS : 0) |
                                      (hasStatus ? FOLIX_INFO_HAS_STATUS : 0)));
    auto append = [&out](const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        out.insert(out.end(), b, b + n);
    };
    if (hasGps) append(&gps, sizeof(gps));
    if (hasStatus) append(status, sizeof(status));
    return out;
}

bool CInfoFrame::Decode(const uint8_t *data, size_t length) {
    *this = CInfoFrame{};
    if (!data || length < 4) return false;
    const uint16_t flags = grec::GetU16(data);
    size_t pos = 4;
    if (flags & FOLIX_INFO_HAS_GPS) {
        if (length - pos < sizeof(gps)) return false;
        std::memcpy(&gps, data + pos, sizeof(gps));
        hasGps = true;
        pos += sizeof(gps);
    }
    if (flags & FOLIX_INFO_HAS_STATUS) {
        if (length - pos < sizeof(status)) return false;
        std::memcpy(status, data + pos, sizeof(status));
        hasStatus = true;
    }
    return true;
}
