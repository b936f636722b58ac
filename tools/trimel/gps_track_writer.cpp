#include "gps_track_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/common/auto_lock.h"

namespace {

constexpr size_t kSentenceSize = 256;  // the sentence part of an info text record
constexpr size_t kInfoRecordSize = 432;
constexpr size_t kEndMarkOffset = 416;
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

std::vector<std::string> SplitFields(const std::string &body) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t comma = body.find(',', from);
        fields.push_back(body.substr(from, comma - from));
        if (comma == std::string::npos) return fields;
        from = comma + 1;
    }
}

bool Number(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(value);
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere letter as signed degrees.
bool Coordinate(const std::string &value, const std::string &hemisphere, char positive,
                char negative, double limit, double &degrees) {
    const size_t point = value.find('.');
    const size_t split = (point == std::string::npos ? value.size() : point);
    if (split < 3 || hemisphere.size() != 1) return false;
    double whole = 0, minutes = 0;
    if (!Number(value.substr(0, split - 2), whole) || !Number(value.substr(split - 2), minutes) ||
        minutes >= 60.0 || whole < 0)
        return false;
    degrees = whole + minutes / 60.0;
    if (hemisphere[0] == negative)
        degrees = -degrees;
    else if (hemisphere[0] != positive)
        return false;
    return std::fabs(degrees) <= limit;
}

bool ChecksumMatches(const std::string &sentence, size_t star) {
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    if (star + 3 > sentence.size()) return false;
    char *end = nullptr;
    const std::string hex = sentence.substr(star + 1, 2);
    const unsigned long given = std::strtoul(hex.c_str(), &end, 16);
    return end != nullptr && *end == '\0' && given == sum;
}

// ISO 8601 UTC, with milliseconds when the time has any.
std::string IsoTime(uint64_t utcUs) {
    const time_t seconds = static_cast<time_t>(utcUs / 1000000);
    struct tm tm {};
    if (gmtime_r(&seconds, &tm) == nullptr) return "1970-01-01T00:00:00Z";
    char text[40];
    const unsigned ms = static_cast<unsigned>(utcUs / 1000 % 1000);
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    if (ms != 0)
        std::snprintf(text + n, sizeof text - n, ".%03uZ", ms);
    else
        std::snprintf(text + n, sizeof text - n, "Z");
    return text;
}

// At text[at]: the length of the well-formed UTF-8 sequence there (*valid), or of the longest
// start of one (a lead byte and the continuation bytes that fit it; at least 1) that a single
// U+FFFD stands for, as Python's decoder and the Unicode standard's practice count them.
size_t Utf8SequenceAt(const std::string &text, size_t at, bool *valid) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *valid = lead < 0x80;
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    size_t taken = 1;
    for (; taken < length && at + taken < text.size(); ++taken) {
        const unsigned char b = byte(at + taken);
        if (taken == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) break;
    }
    *valid = taken == length;
    return taken;
}

// The text as valid UTF-8 (file names are bytes; GPX and GeoJSON must be UTF-8): each
// ill-formed part becomes U+FFFD, as the fleet's Python writer decodes names.
std::string ValidUtf8(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool valid = false;
        const size_t length = Utf8SequenceAt(text, at, &valid);
        if (valid)
            out.append(text, at, length);
        else
            out += "\xEF\xBF\xBD";
        at += length;
    }
    return out;
}

// The sentence with its time field given the fix's fraction of a second (hhmmss.sss) and
// the checksum made anew; unchanged when the fix is on a whole second or the field is not
// the fix's own time.
std::string WithFraction(const std::string &sentence, uint64_t utcUs) {
    const unsigned ms = static_cast<unsigned>(utcUs / 1000 % 1000);
    const size_t first = sentence.find(',');
    const size_t second = first == std::string::npos ? first : sentence.find(',', first + 1);
    const size_t star = sentence.find('*');
    if (ms == 0 || second == std::string::npos || star == std::string::npos || star < second ||
        second - first - 1 != 6)
        return sentence;
    const time_t seconds = static_cast<time_t>(utcUs / 1000000);
    struct tm tm {};
    if (gmtime_r(&seconds, &tm) == nullptr) return sentence;
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (sentence.compare(first + 1, 6, stamp) != 0) return sentence;
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d.%03u", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string out =
        sentence.substr(0, first + 1) + stamp + sentence.substr(second, star - second);
    unsigned sum = 0;
    for (size_t i = 1; i < out.size(); ++i) sum ^= static_cast<unsigned char>(out[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return out + tail;
}

std::string XmlEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters have no place in XML 1.0 text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

std::string JsonEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool CGpsTrackWriter::FormatFromName(const std::string &name, Format &format) {
    if (name == "gpx")
        format = Format::Gpx;
    else if (name == "nmea")
        format = Format::Nmea;
    else if (name == "csv")
        format = Format::Csv;
    else if (name == "geojson")
        format = Format::GeoJson;
    else if (name == "records")
        format = Format::Records;
    else
        return false;
    return true;
}

bool CGpsTrackWriter::ParseRecord(const uint8_t *record, uint32_t length, uint64_t timestampUs,
                                  Point &point) {
    if (record == nullptr || length < kSentenceSize) return false;
    const char *text = reinterpret_cast<const char *>(record);
    const std::string sentence(text, strnlen(text, kSentenceSize));
    if (sentence.rfind("$GPRMC,", 0) != 0) return false;
    const size_t star = sentence.find('*');
    if (star == std::string::npos || !ChecksumMatches(sentence, star)) return false;
    const std::vector<std::string> f = SplitFields(sentence.substr(1, star - 1));
    if (f.size() < 10) return false;
    point = Point{};
    point.utcUs = timestampUs;
    point.sentence = sentence;
    if (f[2] != "A") return true;  // no valid position: kept only as a sentence
    double knots = 0, course = 0;
    if (!Coordinate(f[3], f[4], 'N', 'S', 90.0, point.latitude) ||
        !Coordinate(f[5], f[6], 'E', 'W', 180.0, point.longitude))
        return true;
    if (Number(f[7], knots) && knots >= 0) point.knots = knots;
    if (Number(f[8], course)) point.course = static_cast<int>(course);
    point.valid = true;
    return true;
}

namespace {

// "TIME SENTENCE|- [sK=W0,W1,W2,W3 ...] end|noend": the timestamp, the sentence without its
// line end, each status entry that is not empty (its four words as stored) and whether the
// record carries its end mark.
std::string RecordLine(const uint8_t *record, uint32_t length, uint64_t timestampUs) {
    std::string line = std::to_string(timestampUs);
    if (record == nullptr || length != kInfoRecordSize)
        return line + " length=" + std::to_string(length);
    const char *text = reinterpret_cast<const char *>(record);
    std::string sentence(text, strnlen(text, kSentenceSize));
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r'))
        sentence.pop_back();
    line += " " + (sentence.empty() ? std::string("-") : sentence);
    for (size_t k = 0; k < 10; ++k) {
        const uint8_t *entry = record + kSentenceSize + 16 * k;
        int16_t words[4];
        std::memcpy(words, entry + 8, sizeof words);
        if (std::count(entry, entry + 16, 0) == 16) continue;
        char text[80];
        std::snprintf(text, sizeof text, " s%zu=%d,%d,%d,%d", k, words[0], words[1], words[2],
                      words[3]);
        line += text;
    }
    line += std::memcmp(record + kEndMarkOffset, "text end", 8) == 0 ? " end" : " noend";
    return line;
}

}  // namespace

void CGpsTrackWriter::Add(const uint8_t *record, uint32_t length, uint64_t timestampUs) {
    std::string line = RecordLine(record, length, timestampUs);
    Point point;
    const bool parsed = ParseRecord(record, length, timestampUs, point);
    CAutoLock guard(&lock_);
    recordLines_.push_back(std::move(line));
    if (!parsed) return;
    lastUs_ = timestampUs;
    if (point.valid) ++fixes_;
    points_.push_back(std::move(point));
}

size_t CGpsTrackWriter::Fixes() const {
    CAutoLock guard(&lock_);
    return fixes_;
}

uint64_t CGpsTrackWriter::LastTimestamp() const {
    CAutoLock guard(&lock_);
    return lastUs_;
}

bool CGpsTrackWriter::Write(FILE *out, Format format, const std::string &name) const {
    CAutoLock guard(&lock_);
    bool ok = false;
    switch (format) {
        case Format::Gpx:
            ok = WriteGpx(out, name);
            break;
        case Format::Nmea:
            ok = WriteNmea(out);
            break;
        case Format::Csv:
            ok = WriteCsv(out);
            break;
        case Format::GeoJson:
            ok = WriteGeoJson(out, name);
            break;
        case Format::Records:
            ok = WriteRecords(out);
            break;
    }
    return ok && std::fflush(out) == 0 && !std::ferror(out);
}

bool CGpsTrackWriter::WriteGpx(FILE *out, const std::string &name) const {
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<gpx version=\"1.1\" creator=\"trimel\"\n"
                 "     xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
                 "     xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\">\n"
                 "  <trk>\n    <name>%s</name>\n    <trkseg>\n",
                 XmlEscaped(ValidUtf8(name)).c_str());
    for (const Point &p : points_) {
        if (!p.valid) continue;
        std::fprintf(out,
                     "      <trkpt lat=\"%.9f\" lon=\"%.9f\">\n"
                     "        <time>%s</time>\n"
                     "        <extensions>\n"
                     "          <gpxtpx:TrackPointExtension>\n"
                     "            <gpxtpx:speed>%.3f</gpxtpx:speed>\n"
                     "            <gpxtpx:course>%d</gpxtpx:course>\n"
                     "          </gpxtpx:TrackPointExtension>\n"
                     "        </extensions>\n"
                     "      </trkpt>\n",
                     p.latitude, p.longitude, IsoTime(p.utcUs).c_str(),
                     p.knots * kMetresPerSecondPerKnot, p.course);
    }
    std::fprintf(out, "    </trkseg>\n  </trk>\n</gpx>\n");
    return true;
}

bool CGpsTrackWriter::WriteNmea(FILE *out) const {
    // The info text records hold whole seconds; a track of several fixes a second keeps
    // their fractions here, so that no two fixes share a time.
    for (const Point &p : points_) std::fputs(WithFraction(p.sentence, p.utcUs).c_str(), out);
    return true;
}

bool CGpsTrackWriter::WriteCsv(FILE *out) const {
    std::fprintf(out, "time,latitude,longitude,speed_kn,course_deg\n");
    for (const Point &p : points_)
        if (p.valid)
            std::fprintf(out, "%s,%.9f,%.9f,%.1f,%d\n", IsoTime(p.utcUs).c_str(), p.latitude,
                         p.longitude, p.knots, p.course);
    return true;
}

bool CGpsTrackWriter::WriteGeoJson(FILE *out, const std::string &name) const {
    std::vector<const Point *> fixes;
    for (const Point &p : points_)
        if (p.valid) fixes.push_back(&p);
    // No fixes, no feature; a LineString needs two positions: a single fix is a Point.
    if (fixes.empty()) {
        std::fprintf(out, "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
        return true;
    }
    const bool line = fixes.size() != 1;
    std::fprintf(out,
                 "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\n"
                 " \"properties\":{\"name\":\"%s\",\n  \"coordTimes\":[",
                 JsonEscaped(ValidUtf8(name)).c_str());
    for (size_t i = 0; i < fixes.size(); ++i)
        std::fprintf(out, "%s\"%s\"", i ? "," : "", IsoTime(fixes[i]->utcUs).c_str());
    std::fprintf(out, "],\n  \"speedsKnots\":[");
    for (size_t i = 0; i < fixes.size(); ++i)
        std::fprintf(out, "%s%.1f", i ? "," : "", fixes[i]->knots);
    std::fprintf(out, "],\n  \"courses\":[");
    for (size_t i = 0; i < fixes.size(); ++i)
        std::fprintf(out, "%s%d", i ? "," : "", fixes[i]->course);
    std::fprintf(out, "]},\n \"geometry\":{\"type\":\"%s\",\"coordinates\":%s",
                 line ? "LineString" : "Point", line ? "[" : "");
    for (size_t i = 0; i < fixes.size(); ++i)
        std::fprintf(out, "%s[%.9f,%.9f]", i ? "," : "", fixes[i]->longitude, fixes[i]->latitude);
    std::fprintf(out, "%s}}]}\n", line ? "]" : "");
    return true;
}

bool CGpsTrackWriter::WriteRecords(FILE *out) const {
    std::fprintf(out, "# info text records: time, sentence, status entries, end mark\n");
    for (const std::string &line : recordLines_) std::fprintf(out, "%s\n", line.c_str());
    return true;
}
