#include "formats/nmea/nmea_parser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace folix {
namespace {

constexpr double kKnotsToKmh = 1.852;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int TwoDigits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// A plain decimal number (digits, optional point and digits), independent of the locale.
bool ParseDecimal(std::string_view s, double &value) {
    if (s.empty()) return false;
    for (char c : s) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    return result.ec == std::errc() && result.ptr == s.data() + s.size() && std::isfinite(value);
}

// "hhmmss" or "hhmmss.sss..." -> milliseconds of the day (fractions below 1 ms dropped).
bool ParseTimeOfDay(std::string_view s, int64_t &ms) {
    if (s.size() < 6 || !AllDigits(s.substr(0, 6))) return false;
    const int hh = TwoDigits(s, 0), mm = TwoDigits(s, 2), ss = TwoDigits(s, 4);
    if (hh > 23 || mm > 59 || ss > 60) return false;
    int64_t frac = 0;
    if (s.size() > 6) {
        if (s[6] != '.' || !AllDigits(s.substr(7))) return false;
        const std::string_view digits = s.substr(7);
        int scale = 100;
        for (size_t i = 0; i < digits.size() && i < 3; ++i, scale /= 10)
            frac += (digits[i] - '0') * scale;
    }
    ms = ((hh * 60 + mm) * 60 + ss) * 1000LL + frac;
    return true;
}

// "ddmmyy" -> days since 1970. Two-digit years 80-99 are 19xx, the rest 20xx.
bool ParseDate(std::string_view s, int64_t &days) {
    if (s.size() != 6 || !AllDigits(s)) return false;
    const int dd = TwoDigits(s, 0), mo = TwoDigits(s, 2), yy = TwoDigits(s, 4);
    const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
    static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || dd < 1) return false;
    const int monthDays = kDaysInMonth[mo - 1] + (mo == 2 && IsLeapYear(year) ? 1 : 0);
    if (dd > monthDays) return false;
    days = DaysFromCivil(year, static_cast<unsigned>(mo), static_cast<unsigned>(dd));
    return true;
}

// "ddmm.mmmm" (latitude) or "dddmm.mmmm" (longitude) with its hemisphere letter -> degrees.
bool ParseCoordinate(std::string_view value, std::string_view hemisphere, double limit,
                     char positive, char negative, double &degrees) {
    double raw = 0;
    if (!ParseDecimal(value, raw) || hemisphere.size() != 1) return false;
    const double whole = std::floor(raw / 100.0);
    const double minutes = raw - whole * 100.0;
    if (minutes >= 60.0) return false;
    degrees = whole + minutes / 60.0;
    if (degrees > limit) return false;
    if (hemisphere[0] == negative) {
        degrees = -degrees;
    } else if (hemisphere[0] != positive) {
        return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Cuts the sentence body (between '$' and '*' or the line end) and checks the checksum
// when the sentence carries one.
bool SentenceBody(std::string_view line, std::string_view &body) {
    const size_t dollar = line.find('$');
    if (dollar == std::string_view::npos) return false;
    std::string_view s = line.substr(dollar + 1);
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    const size_t star = s.find('*');
    if (star == std::string_view::npos) {
        body = s;
        return true;
    }
    if (s.size() != star + 3) return false;
    const int hi = HexDigit(s[star + 1]), lo = HexDigit(s[star + 2]);
    if (hi < 0 || lo < 0) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < star; ++i) sum ^= static_cast<uint8_t>(s[i]);
    if (sum != static_cast<uint8_t>(hi * 16 + lo)) return false;
    body = s.substr(0, star);
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view body) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(body.substr(start));
            return fields;
        }
        fields.push_back(body.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

void CNmeaParser::Feed(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        if (!partialTooLong_) {
            if (partial_.size() + piece.size() > kMaxLineLength) {
                partialTooLong_ = true;
                partial_.clear();
            } else {
                partial_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        if (!partialTooLong_) ParseLine(partial_);
        partial_.clear();
        partialTooLong_ = false;
        text.remove_prefix(end + 1);
    }
}

void CNmeaParser::Finish() {
    if (!partialTooLong_ && !partial_.empty()) ParseLine(partial_);
    partial_.clear();
    partialTooLong_ = false;
}

std::vector<NmeaFix> CNmeaParser::TakeFixes() {
    std::vector<NmeaFix> out;
    out.swap(fixes_);
    return out;
}

bool CNmeaParser::ParseLine(std::string_view line) {
    if (line.size() > kMaxLineLength) return false;
    std::string_view body;
    if (!SentenceBody(line, body)) return false;
    const std::vector<std::string_view> fields = SplitFields(body);
    const std::string_view address = fields[0];
    if (address.size() != 5) return false;
    const std::string_view talker = address.substr(0, 2), kind = address.substr(2);
    if (talker != "GP" && talker != "GN") return false;
    if (kind == "RMC") return ParseRmc(fields);
    if (kind == "GGA") ParseGga(fields);
    return false;
}

// $--RMC,hhmmss.ss,A,llll.ll,a,yyyyy.yy,a,x.x,x.x,ddmmyy,x.x,a[,m[,s]]
bool CNmeaParser::ParseRmc(const std::vector<std::string_view> &fields) {
    if (fields.size() < 10 || fixes_.size() >= kMaxFixes) return false;
    int64_t timeOfDayMs = 0, days = 0;
    if (!ParseTimeOfDay(fields[1], timeOfDayMs) || !ParseDate(fields[9], days)) return false;
    if (fields[2] != "A" && fields[2] != "V") return false;
    bool valid = fields[2] == "A";
    // NMEA 2.3 and later: mode indicator "N" means the data are not valid.
    if (fields.size() > 12 && fields[12] == "N") valid = false;

    NmeaFix fix;
    fix.utcMicros = static_cast<uint64_t>(days * 86400000LL + timeOfDayMs) * 1000ULL;
    FOLIX_GPSRECORD &r = fix.record;
    r.speedUnit = kSpeedUnitKmh;
    const bool hasPosition = !fields[3].empty() || !fields[5].empty();
    if (hasPosition) {
        // Parsed into locals: the record's doubles are not 8-byte aligned.
        double latitude = 0, longitude = 0;
        if (!ParseCoordinate(fields[3], fields[4], 90.0, 'N', 'S', latitude) ||
            !ParseCoordinate(fields[5], fields[6], 180.0, 'E', 'W', longitude))
            return false;
        r.latitude = latitude;
        r.longitude = longitude;
    } else if (valid) {
        return false;  // a valid fix without a position is malformed
    }
    double knots = 0, course = 0;
    if (!fields[7].empty() && !ParseDecimal(fields[7], knots)) return false;
    if (!fields[8].empty() && !ParseDecimal(fields[8], course)) return false;
    const double speed100 = std::round(knots * kKnotsToKmh * 100.0);
    r.speed100 = static_cast<uint16_t>(speed100 > 65535.0 ? 65535.0 : speed100);
    // Whole degrees 0-359 (360 and beyond wrap around).
    const long wholeCourse = std::lround(std::fmod(course, 360.0));
    r.course = static_cast<uint16_t>(wholeCourse >= 360 ? 0 : wholeCourse);

    // The same moment reported twice (e.g. by two talkers) is kept once.
    if (!fixes_.empty() && fixes_.back().utcMicros == fix.utcMicros) return false;

    r.fix = valid ? 1 : 0;
    rmcPaired_ = false;
    if (valid && ggaTimeOfDayMs_ == timeOfDayMs) {
        r.fix = ggaQuality_;
        rmcPaired_ = true;
    }
    rmcTimeOfDayMs_ = timeOfDayMs;
    rmcValid_ = valid;
    fixes_.push_back(fix);
    return true;
}

// $--GGA,hhmmss.ss,llll.ll,a,yyyyy.yy,a,q,...: only the time and the quality q are used.
void CNmeaParser::ParseGga(const std::vector<std::string_view> &fields) {
    int64_t timeOfDayMs = 0;
    if (fields.size() < 7 || !ParseTimeOfDay(fields[1], timeOfDayMs)) return;
    if (fields[6].size() != 1 || !AllDigits(fields[6])) return;
    ggaTimeOfDayMs_ = timeOfDayMs;
    ggaQuality_ = fields[6][0] - '0';
    // A GGA that follows the RMC of the same moment still gives that fix its quality.
    if (!fixes_.empty() && !rmcPaired_ && rmcValid_ && rmcTimeOfDayMs_ == timeOfDayMs) {
        fixes_.back().record.fix = ggaQuality_;
        rmcPaired_ = true;
    }
}

bool CNmeaParser::ParseFile(const std::string &path, std::vector<NmeaFix> &fixes) {
    fixes.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    CNmeaParser parser;
    char buffer[16384];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        parser.Feed(std::string_view(buffer, got));
    parser.Finish();
    fixes = parser.TakeFixes();
    return true;
}

}  // namespace folix
