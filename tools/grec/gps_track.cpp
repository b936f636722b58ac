/*
 * Loads a position track from a GPX or NMEA file into a list of points sorted by UTC time in
 * microseconds. Load looks at the first bytes: text that starts with '<' goes to ParseGpx,
 * anything else to the NMEA parser. GPX is read by plain string search rather than an XML parser,
 * with Attribute and ElementText picking values out of each trkpt. ParseUtc stands on its own and
 * also reads plain epoch seconds.
 */
#include "gps_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "formats/nmea/nmea_parser.h"

namespace {

// 256 MiB, checked for GPX text only.
constexpr size_t kMaxTrackBytes = 256u << 20;

// Value of attribute `name` inside an opening tag, or empty.
std::string Attribute(const std::string &tag, const std::string &name) {
    for (size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        // The name must follow white space, so that a search for "lat" does not hit the end of a
        // longer attribute name. The test for '=' below rejects names that merely begin with it.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        size_t p = at + name.size();
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const size_t end = tag.find(tag[p], p + 1);
        if (end == std::string::npos) return {};
        return tag.substr(p + 1, end - p - 1);
    }
    return {};
}

// Text of the first element `name` (with or without a namespace prefix) in body, or empty.
bool ElementText(const std::string &body, const std::string &name, std::string &text) {
    for (size_t lt = body.find('<'); lt != std::string::npos; lt = body.find('<', lt + 1)) {
        size_t p = lt + 1;
        const size_t close = body.find('>', p);
        if (close == std::string::npos) return false;
        std::string tag = body.substr(p, close - p);
        // Drops a namespace prefix, so "gpxtpx:speed" matches "speed". The whole tag is compared,
        // so an element that carries attributes is passed over.
        if (const size_t colon = tag.find(':'); colon != std::string::npos)
            tag = tag.substr(colon + 1);
        if (tag != name) continue;
        // Stops at the first closing tag of any name, which suits elements that hold plain text
        // only.
        const size_t end = body.find("</", close);
        if (end == std::string::npos) return false;
        text = body.substr(close + 1, end - close - 1);
        return true;
    }
    return false;
}

bool ParseNumber(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // The whole text must be a number, apart from white space around it: "12.5 " passes, "12.5x"
    // does not, and neither do infinity and NaN.
    return end && *end == 0 && std::isfinite(value);
}

bool LoadNmea(const std::string &path, std::vector<CGpsTrack::Point> &points, std::string &error) {
    std::vector<folix::NmeaFix> fixes;
    if (!folix::CNmeaParser::ParseFile(path, fixes)) return error = "cannot read " + path, false;
    for (const auto &f : fixes) points.push_back({f.utcMicros, f.record});
    if (points.empty()) return error = path + ": no NMEA positions", false;
    return true;
}

}  // namespace

bool CGpsTrack::ParseUtc(const std::string &text, uint64_t &utcUs) {
    double seconds;
    if (ParseNumber(text, seconds)) {
        // The upper bound keeps the product below at about 2.5e17, well inside the range of
        // llround.
        if (seconds < 0 || seconds > 253402300799.0) return false;
        utcUs = uint64_t(std::llround(seconds * 1e6));
        return true;
    }
    int y, mo, d, h, mi, consumed = 0;
    double s;
    // The separator, T or a space, is matched but not stored, and %n is not counted, so a full
    // match returns 6. For "2026-12-15T06:00:00Z" consumed is 19 and the zone is "Z".
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &s,
                    &consumed) != 6)
        return false;
    std::string zone = text.substr(size_t(consumed));
    long offsetSec = 0;
    // A time without a zone is taken as UTC.
    if (zone.empty() || zone == "Z") {
    } else if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && zone[3] == ':') {
        const int zh = std::atoi(zone.substr(1, 2).c_str()),
                  zm = std::atoi(zone.substr(4, 2).c_str());
        // The offset is subtracted further down: 06:00:00+01:00 gives 3600 and becomes 05:00:00
        // UTC.
        offsetSec = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    } else {
        return false;
    }
    // Seconds may run to just under 61 so that a leap second is accepted; it carries into the next
    // minute.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61)
        return false;
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
    const int64_t whole = int64_t(timegm(&t)) - offsetSec;
    // Times before 1970, which an offset can still produce, would not fit the unsigned result.
    if (whole < 0) return false;
    // Seconds are added here and not through tm, which has no fractions: 5.25 adds 5250000.
    utcUs = uint64_t(whole) * 1000000 + uint64_t(std::llround(s * 1e6));
    return true;
}

// One bad point fails the whole track; points read before it stay in the vector.
bool CGpsTrack::ParseGpx(const std::string &text, std::vector<Point> &points, std::string &error) {
    for (size_t at = text.find("<trkpt"); at != std::string::npos;
         at = text.find("<trkpt", at + 1)) {
        const size_t tagEnd = text.find('>', at);
        if (tagEnd == std::string::npos) break;
        const std::string tag = text.substr(at, tagEnd - at);
        std::string body;
        // A self-closing trkpt has an empty body and is then refused below for lack of a time.
        if (tag.empty() || tag.back() != '/') {
            const size_t end = text.find("</trkpt>", tagEnd);
            if (end == std::string::npos) return error = "unterminated trkpt", false;
            body = text.substr(tagEnd + 1, end - tagEnd - 1);
        }
        double lat, lon;
        if (!ParseNumber(Attribute(tag, "lat"), lat) || !ParseNumber(Attribute(tag, "lon"), lon) ||
            std::fabs(lat) > 90 || std::fabs(lon) > 180)
            return error = "trkpt without a valid lat/lon", false;
        std::string value;
        Point p;
        if (!ElementText(body, "time", value) || !ParseUtc(value, p.utcUs))
            return error = "trkpt without a valid time", false;
        p.record.fix = 1;
        p.record.speedUnit = 1;  // km/h
        p.record.latitude = lat;
        p.record.longitude = lon;
        double number;
        // Metres per second become hundredths of km/h: 12.5 gives 45 km/h, stored as 4500. The cap
        // keeps the value within 16 bits. A missing or negative speed leaves the field at its
        // default.
        if (ElementText(body, "speed", value) && ParseNumber(value, number) && number >= 0)
            p.record.speed100 = uint16_t(std::min(65535.0, std::round(number * 3.6 * 100)));
        if (ElementText(body, "course", value) && ParseNumber(value, number))
            p.record.course =
                uint16_t(std::lround(std::fmod(std::fmod(number, 360) + 360, 360)) % 360);
        points.push_back(p);
    }
    if (points.empty()) return error = "no track points", false;
    return true;
}

bool CGpsTrack::Load(const std::string &path, std::vector<Point> &points, std::string &error) {
    points.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot read " + path, false;
    std::string head(64, '\0');
    in.read(head.data(), long(head.size()));
    head.resize(size_t(in.gcount()));
    // Skips white space and the bytes of a UTF-8 byte order mark in front of the first real
    // character.
    const size_t first = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    const bool xml = first != std::string::npos && head[first] == '<';
    bool ok;
    if (xml) {
        in.seekg(0);
        std::ostringstream all;
        all << in.rdbuf();
        if (all.str().size() > kMaxTrackBytes) return error = path + ": track too large", false;
        ok = ParseGpx(all.str(), points, error);
        // ParseGpx does not know the file name, while LoadNmea puts it in its own messages.
        if (!ok) error = path + ": " + error;
    } else {
        ok = LoadNmea(path, points, error);
    }
    // Stable, so points with equal times keep their order in the file.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point &a, const Point &b) { return a.utcUs < b.utcUs; });
    return ok;
}
