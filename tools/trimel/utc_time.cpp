#include "utc_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "gps_track.h"
#include "json_writer.h"

namespace {

bool Split(uint64_t utcUs, struct tm &t, int &ms) {
    const time_t seconds = static_cast<time_t>(utcUs / 1000000);
    ms = static_cast<int>(utcUs % 1000000 / 1000);
    return gmtime_r(&seconds, &t) != nullptr;
}

bool AllDigits(const std::string &text) {
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

int Field(const std::string &text, size_t at, size_t length) {
    return std::stoi(text.substr(at, length));
}

// timegm of the fields, refusing days that do not exist (31 February) instead of rolling over.
bool Compose(int year, int month, int day, int hour, int minute, int second, uint64_t &utcUs) {
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const time_t seconds = timegm(&t);
    if (seconds < 0 || t.tm_mday != day || t.tm_mon != month - 1) return false;
    utcUs = static_cast<uint64_t>(seconds) * 1000000;
    return true;
}

// A UTC time in microseconds as date and time fields, laid out by a format that takes year,
// month, day, hour, minute, second and millisecond in that order; "?" when out of range.
std::string Format(uint64_t utcUs, const char *layout) {
    struct tm t {};
    int ms = 0;
    if (!Split(utcUs, t, ms)) return "?";
    char text[48];
    std::snprintf(text, sizeof text, layout, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec, ms);
    return text;
}

}  // namespace

std::string CUtcTime::Text(uint64_t utcUs) {
    return Format(utcUs, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC");
}

std::string CUtcTime::Iso(uint64_t utcUs) {
    return Format(utcUs, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ");
}

bool CUtcTime::ParseDay(const std::string &text, uint64_t &utcUs) {
    if (text.size() != 8 || !AllDigits(text)) return false;
    return Compose(Field(text, 0, 4), Field(text, 4, 2), Field(text, 6, 2), 0, 0, 0, utcUs);
}

bool CUtcTime::Parse(const std::string &text, uint64_t &utcUs) {
    if (AllDigits(text)) {
        if (text.size() == 8) return ParseDay(text, utcUs);
        if (text.size() != 12 && text.size() != 14) return false;
        return Compose(Field(text, 0, 4), Field(text, 4, 2), Field(text, 6, 2), Field(text, 8, 2),
                       Field(text, 10, 2), text.size() == 14 ? Field(text, 12, 2) : 0, utcUs);
    }
    // ISO forms; a bare number of seconds (which the GPS reader also takes) is not one.
    if (text.size() < 10 || text[4] != '-') return false;
    uint64_t day = 0;
    const std::string date = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    if (text[7] != '-' || !ParseDay(date, day)) return false;
    if (text.size() == 10) {
        utcUs = day;
        return true;
    }
    return CGpsTrack::ParseUtc(text, utcUs);
}

void CUtcTime::WriteJsonRange(CJsonWriter &json, uint64_t beginUs, uint64_t endUs) {
    json.Key("begin");
    json.String(Iso(beginUs));
    json.Key("end");
    json.String(Iso(endUs));
    json.Key("begin_us");
    json.Number(beginUs);
    json.Key("end_us");
    json.Number(endUs);
}
