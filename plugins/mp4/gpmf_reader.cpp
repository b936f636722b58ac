#include "plugins/mp4/gpmf_reader.h"

#include <cmath>
#include <iterator>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace folix {

namespace {

// Nesting deeper than this is taken for damage (GoPro nests DEVC > STRM > items).
constexpr int kMaxDepth = 8;

constexpr uint32_t Key(const char (&k)[5]) {
    return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 |
           uint32_t(uint8_t(k[2])) << 8 | uint32_t(uint8_t(k[3]));
}

uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t *p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// Bytes of one value of a GPMF type character; 0 for types that are no plain number.
size_t ValueSize(char type) {
    switch (type) {
        case 'b':
        case 'B':
        case 'c':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'l':
        case 'L':
        case 'f':
        case 'q':
            return 4;
        case 'd':
        case 'j':
        case 'J':
        case 'Q':
            return 8;
        default:
            return 0;
    }
}

double Number(char type, const uint8_t *p) {
    switch (type) {
        case 'b':
            return double(int8_t(p[0]));
        case 'B':
        case 'c':
            return double(p[0]);
        case 's':
            return double(int16_t(uint16_t(p[0] << 8 | p[1])));
        case 'S':
            return double(uint16_t(p[0] << 8 | p[1]));
        case 'l':
            return double(int32_t(Be32(p)));
        case 'L':
            return double(Be32(p));
        case 'f': {
            const uint32_t bits = Be32(p);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return double(f);
        }
        case 'q':
            return double(int32_t(Be32(p))) / 65536.0;
        case 'd': {
            const uint64_t bits = Be64(p);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 'j':
            return double(int64_t(Be64(p)));
        case 'J':
            return double(Be64(p));
        case 'Q':
            return double(int64_t(Be64(p))) / 4294967296.0;
        default:
            return 0;
    }
}

// One KLV item as it lies in the payload.
struct Item {
    uint32_t key = 0;
    char type = 0;
    size_t structSize = 0;
    size_t repeat = 0;
    const uint8_t *data = nullptr;
    size_t Length() const { return structSize * repeat; }
};

// What a stream's earlier items say about its later ones.
struct StreamState {
    std::vector<double> scale;
    std::string complexType;  // TYPE, for items of type '?'
    uint64_t gpsUtcUs = 0;
    std::optional<uint32_t> fix;
    double dop = 0;
};

// The element types of one structure of the item: its own type repeated, or TYPE for '?'.
bool ElementTypes(const Item &item, const StreamState &state, std::string &types) {
    if (item.type == '?') {
        types = state.complexType;
        size_t bytes = 0;
        for (char t : types) {
            const size_t s = ValueSize(t);
            if (s == 0) return false;
            bytes += s;
        }
        return !types.empty() && bytes == item.structSize;
    }
    const size_t s = ValueSize(item.type);
    if (s == 0 || item.structSize % s != 0) return false;
    types.assign(item.structSize / s, item.type);
    return true;
}

double ScaleOf(const StreamState &state, size_t element) {
    double s = 1;
    if (state.scale.size() == 1)
        s = state.scale[0];
    else if (element < state.scale.size())
        s = state.scale[element];
    return s != 0 && std::isfinite(s) ? s : 1;
}

// Each structure of the item as scaled numbers, row after row in one array (rows of
// `width` numbers); false when the item does not fit the stream.
struct Rows {
    std::vector<double> values;
    size_t width = 0;
    size_t Count() const { return width ? values.size() / width : 0; }
    const double *Row(size_t r) const { return values.data() + r * width; }
};

bool ReadRows(const Item &item, const StreamState &state, size_t minElements, Rows &rows) {
    std::string types;
    if (!ElementTypes(item, state, types) || types.size() < minElements) return false;
    double scales[64];
    if (types.size() > std::size(scales)) return false;
    for (size_t e = 0; e < types.size(); ++e) scales[e] = ScaleOf(state, e);
    rows.width = types.size();
    rows.values.resize(item.repeat * types.size());
    double *out = rows.values.data();
    for (size_t r = 0; r < item.repeat; ++r) {
        const uint8_t *p = item.data + r * item.structSize;
        for (size_t e = 0; e < types.size(); ++e) {
            *out++ = Number(types[e], p) / scales[e];
            p += ValueSize(types[e]);
        }
    }
    return true;
}

std::vector<double> Values(const Item &item) {
    std::vector<double> values;
    const size_t s = ValueSize(item.type);
    if (s == 0) return values;
    for (size_t at = 0; at + s <= item.Length(); at += s)
        values.push_back(Number(item.type, item.data + at));
    return values;
}

bool ValidPosition(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
           std::fabs(longitude) <= 180;
}

// A sample whose position cannot be one is kept as a sample without a fix.
void AddGps(GpmfGpsSample sample, GpmfPayload &out) {
    if (!ValidPosition(sample.latitude, sample.longitude)) {
        sample.latitude = sample.longitude = 0;
        sample.fix = 0;
    }
    out.gps.push_back(sample);
}

// The position and speeds GPS5 and GPS9 rows both start with.
GpmfGpsSample PositionOf(const double *row) {
    GpmfGpsSample s;
    s.latitude = row[0];
    s.longitude = row[1];
    s.altitude = row[2];
    s.speed2d = row[3];
    s.speed3d = row[4];
    return s;
}

void ReadGps5(const Item &item, const StreamState &state, GpmfPayload &out) {
    Rows rows;
    if (!ReadRows(item, state, 5, rows)) {
        out.damaged = true;
        return;
    }
    for (size_t r = 0; r < rows.Count(); ++r) {
        const double *row = rows.Row(r);
        GpmfGpsSample s = PositionOf(row);
        // A stream without GPSF says nothing against its positions.
        s.fix = state.fix.value_or(3);
        s.dop = state.dop;
        AddGps(s, out);
    }
    if (state.gpsUtcUs != 0 && out.gpsUtcUs == 0) out.gpsUtcUs = state.gpsUtcUs;
}

void ReadGps9(const Item &item, const StreamState &state, GpmfPayload &out) {
    Rows rows;
    if (!ReadRows(item, state, 9, rows)) {
        out.damaged = true;
        return;
    }
    // Days since 2000-01-01 and seconds since that day's midnight, UTC.
    constexpr int64_t kEpoch2000 = 946684800;
    for (size_t r = 0; r < rows.Count(); ++r) {
        const double *row = rows.Row(r);
        GpmfGpsSample s = PositionOf(row);
        const double seconds = row[5] * 86400.0 + row[6];
        if (std::isfinite(seconds) && seconds >= 0 && seconds < 1e10)
            s.utcUs = uint64_t(kEpoch2000) * 1000000u + uint64_t(std::llround(seconds * 1e6));
        s.dop = row[7];
        s.fix = row[8] >= 0 && row[8] < 16 ? uint32_t(row[8]) : 0;
        AddGps(s, out);
    }
}

void ReadVectors(const Item &item, const StreamState &state, std::vector<GpmfVector> &to,
                 GpmfPayload &out) {
    Rows rows;
    if (!ReadRows(item, state, 3, rows)) {
        out.damaged = true;
        return;
    }
    to.reserve(to.size() + rows.Count());
    for (size_t r = 0; r < rows.Count(); ++r) {
        const double *row = rows.Row(r);
        to.push_back({row[0], row[1], row[2]});
    }
}

void ReadLevel(const uint8_t *data, size_t size, StreamState &state, GpmfPayload &out, int depth) {
    size_t at = 0;
    while (at + 8 <= size) {
        Item item;
        item.key = Be32(data + at);
        item.type = char(data[at + 4]);
        item.structSize = data[at + 5];
        item.repeat = size_t(data[at + 6]) << 8 | data[at + 7];
        item.data = data + at + 8;
        const size_t length = item.Length();
        if (length > size - at - 8) {
            out.damaged = true;  // the item says it is longer than what holds it
            return;
        }
        if (item.key == 0 && item.type == 0 && length == 0) {
            at += 8;  // padding some writers leave at the end
            continue;
        }
        if (item.type == 0) {
            if (depth + 1 >= kMaxDepth) {
                out.damaged = true;
                return;
            }
            // Each stream (and each device) starts with nothing known of it.
            StreamState nested;
            ReadLevel(item.data, length, nested, out, depth + 1);
        } else {
            switch (item.key) {
                case Key("SCAL"):
                    state.scale = Values(item);
                    break;
                case Key("TYPE"):
                    state.complexType.assign(reinterpret_cast<const char *>(item.data), length);
                    state.complexType.erase(state.complexType.find_last_not_of('\0') + 1);
                    break;
                case Key("GPSU"):
                    state.gpsUtcUs =
                        CGpmfReader::ParseUtc(reinterpret_cast<const char *>(item.data), length);
                    break;
                case Key("GPSF"): {
                    const auto v = Values(item);
                    if (!v.empty()) state.fix = v[0] >= 0 && v[0] < 16 ? uint32_t(v[0]) : 0;
                    break;
                }
                case Key("GPSP"): {
                    const auto v = Values(item);
                    if (!v.empty()) state.dop = v[0] / 100.0;
                    break;
                }
                case Key("GPS5"):
                    ReadGps5(item, state, out);
                    break;
                case Key("GPS9"):
                    ReadGps9(item, state, out);
                    break;
                case Key("ACCL"):
                    ReadVectors(item, state, out.accl, out);
                    break;
                case Key("GYRO"):
                    ReadVectors(item, state, out.gyro, out);
                    break;
                default:
                    break;
            }
        }
        at += 8 + ((length + 3) & ~size_t(3));
    }
}

}  // namespace

uint64_t CGpmfReader::ParseUtc(const char *text, size_t size) {
    if (size < 13) return 0;
    int digits[12];
    for (int i = 0; i < 12; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        digits[i] = text[i] - '0';
    }
    auto two = [&](int i) { return digits[i] * 10 + digits[i + 1]; };
    std::tm tm{};
    tm.tm_year = 100 + two(0);
    tm.tm_mon = two(2) - 1;
    tm.tm_mday = two(4);
    tm.tm_hour = two(6);
    tm.tm_min = two(8);
    tm.tm_sec = two(10);
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return 0;
    uint64_t fraction = 0, unit = 1000000;
    if (text[12] == '.') {
        for (size_t i = 13; i < size && i < 19 && text[i] >= '0' && text[i] <= '9'; ++i) {
            unit /= 10;
            fraction += uint64_t(text[i] - '0') * unit;
        }
    }
    const time_t seconds = timegm(&tm);
    if (seconds <= 0) return 0;
    return uint64_t(seconds) * 1000000u + fraction;
}

bool CGpmfReader::Parse(const uint8_t *data, size_t size, GpmfPayload &out) {
    out = GpmfPayload();
    if (data == nullptr || size < 8) return false;
    StreamState top;
    ReadLevel(data, size, top, out, 0);
    return !out.gps.empty() || !out.accl.empty() || !out.gyro.empty();
}

}  // namespace folix
