#include "plugins/common/recording_info.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace folix {
namespace {

// Calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] + 32 : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

FOLIX_SYSTEMTIME CRecordingInfo::ToSystemTime(uint64_t micros) {
    const uint64_t seconds = micros / 1000000;
    const int64_t days = static_cast<int64_t>(seconds / 86400);
    const unsigned secOfDay = static_cast<unsigned>(seconds % 86400);
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    FOLIX_SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDayOfWeek = static_cast<uint16_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(secOfDay / 3600);
    st.wMinute = static_cast<uint16_t>(secOfDay / 60 % 60);
    st.wSecond = static_cast<uint16_t>(secOfDay % 60);
    st.wMilliseconds = static_cast<uint16_t>(micros / 1000 % 1000);
    return st;
}

void CRecordingInfo::FillFileInfo(FOLIX_FILEINFO &info) const {
    std::memset(&info, 0, sizeof info);
    info.beginTime = ToSystemTime(beginUs);
    const uint64_t ms = durationUs / 1000;
    info.durationMs = static_cast<int32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
    info.beginTimestamp = beginUs;
    info.endTimestamp = beginUs + durationUs;
    const long rate = std::lround(frameRate);
    info.frameRate = static_cast<uint8_t>(rate < 1 ? 1 : rate > 255 ? 255 : rate);
    // 29.97, 23.976, 59.94: the exact rate is 30000/1001 (and so on), which players need
    // to keep a long recording's pictures in step with its sound.
    const double ntsc = double(rate) * 1000.0 / 1001.0;
    info.frameRateNtsc = std::fabs(frameRate - ntsc) < 0.005 && std::fabs(frameRate - rate) > 0.02;
    info.videoCodec = videoCodec;
}

void CRecordingInfo::FillIoNames(void *buffer) {
    const int32_t count = 0;
    std::memcpy(buffer, &count, sizeof count);
}

std::optional<double> CRecordingInfo::FrameRateParam(const FOLIX_OPENPARAM *params, int count) {
    std::optional<double> rate;
    for (int i = 0; params && i < count; ++i) {
        const std::string_view text(params[i].text, strnlen(params[i].text, sizeof params[i].text));
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos || !EqualsNoCase(Trim(text.substr(0, eq)), "fps"))
            continue;
        const std::string_view value = Trim(text.substr(eq + 1));
        double v = 0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), v);
        if (result.ec == std::errc() && result.ptr == value.data() + value.size() && v > 0 &&
            v <= 1000)
            rate = v;
    }
    return rate;
}

std::optional<int> CRecordingInfo::UtcOffsetParam(const FOLIX_OPENPARAM *params, int count) {
    std::optional<int> offset;
    for (int i = 0; params && i < count; ++i) {
        const std::string_view text(params[i].text, strnlen(params[i].text, sizeof params[i].text));
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos || !EqualsNoCase(Trim(text.substr(0, eq)), "utc_offset"))
            continue;
        std::string_view value = Trim(text.substr(eq + 1));
        if (value.empty() || (value[0] != '+' && value[0] != '-')) continue;
        const int sign = value[0] == '-' ? -1 : 1;
        value.remove_prefix(1);
        int hours = 0, minutes = 0;
        const char *end = value.data() + value.size();
        auto r = std::from_chars(value.data(), end, hours);
        if (r.ec != std::errc() || r.ptr == value.data() || r.ptr - value.data() > 2) continue;
        if (r.ptr != end) {
            if (*r.ptr != ':') continue;
            const char *m = r.ptr + 1;
            r = std::from_chars(m, end, minutes);
            if (r.ec != std::errc() || r.ptr != end || r.ptr - m != 2 || minutes > 59) continue;
        }
        const int total = hours * 60 + minutes;
        if (total > 14 * 60) continue;
        offset = sign * total;
    }
    return offset;
}

}  // namespace folix
