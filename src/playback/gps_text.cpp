#include "playback/gps_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr double kKnotsPerMph = 0.868976241900648;
constexpr double kKnotsPerKmh = 0.539956803455723;
constexpr int32_t kSpeedUnitMph = 2;
constexpr size_t kInfoFlagsSize = 4;

struct CalendarFields {
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
};

// UTC breakdown with gmtime_r (thread-safe); all fields 0 when it fails.
CalendarFields BreakDownUtc(int64_t utcSeconds) {
    CalendarFields fields;
    const time_t seconds = static_cast<time_t>(utcSeconds);
    struct tm tm {};
    if (gmtime_r(&seconds, &tm) != nullptr) {
        fields.hour = tm.tm_hour;
        fields.minute = tm.tm_min;
        fields.second = tm.tm_sec;
        fields.day = tm.tm_mday;
        fields.month = tm.tm_mon + 1;
        fields.year = static_cast<int>((static_cast<int64_t>(tm.tm_year) + 1900) % 100);
    }
    return fields;
}

// Degrees as ddmm.mmmmmmmmm (whole degrees times 100 plus minutes) with its hemisphere letter.
// The degrees are zero-padded to their fixed NMEA width (2 for latitude, 3 for longitude):
// parsers split degrees from minutes by position, so "30.0" for half a degree is refused.
int AppendCoordinate(char *out, size_t room, double degrees, int degreeDigits, char positive,
                     char negative) {
    const double whole = std::trunc(degrees);
    const double value = (degrees - whole) * 60.0 + whole * 100.0;
    const int width = degreeDigits + 2 + 1 + 9;  // degrees, minutes, point, decimals
    return value >= 0 ? std::snprintf(out, room, ",%0*.9f,%c", width, value, positive)
                      : std::snprintf(out, room, ",%0*.9f,%c", width, -value, negative);
}

bool HasUsablePosition(const FOLIX_GPSRECORD &record) {
    return std::isfinite(record.latitude) && std::isfinite(record.longitude) &&
           std::fabs(record.latitude) <= 90.0 && std::fabs(record.longitude) <= 180.0;
}

uint8_t NmeaChecksum(const char *body, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum ^= static_cast<uint8_t>(body[i]);
    }
    return sum;
}

uint16_t ReadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void FillStatusEntries(const uint8_t *records, uint8_t *destination) {
    for (int k = 0; k < FOLIX_INFO_STATUS_COUNT; ++k) {
        FOLIX_STATUSRECORD status;
        std::memcpy(&status, records + k * sizeof(FOLIX_STATUSRECORD), sizeof status);
        if (status.words[3] <= 0) {
            continue;
        }
        uint8_t *entry = destination + kInfoTextStatusOffset + k * kInfoTextStatusEntrySize;
        // Two zero int32 words, then the words at offsets 6, 0, 2 and 4.
        const int16_t words[4] = {status.words[3], status.words[0], status.words[1],
                                  status.words[2]};
        std::memcpy(entry + 8, words, sizeof words);
    }
}

}  // namespace

int BuildGprmcSentence(const FOLIX_GPSRECORD *record, int64_t utcSeconds, char *text,
                       size_t capacity) {
    if (text == nullptr || capacity == 0) {
        return 0;  // no room even for the terminator
    }
    text[0] = '\0';
    if (record == nullptr) {
        return 0;
    }
    const CalendarFields t = BreakDownUtc(utcSeconds);
    const bool position = HasUsablePosition(*record);
    char body[kGprmcSentenceCapacity];
    int n = std::snprintf(body, sizeof body, "$GPRMC,%02d%02d%02d,%c", t.hour, t.minute, t.second,
                          record->fix != 0 && position ? 'A' : 'V');
    if (position) {
        n += AppendCoordinate(body + n, sizeof body - n, record->latitude, 2, 'N', 'S');
        n += AppendCoordinate(body + n, sizeof body - n, record->longitude, 3, 'E', 'W');
    } else {
        n += std::snprintf(body + n, sizeof body - n, ",,,,");
    }
    const double factor = record->speedUnit == kSpeedUnitMph ? kKnotsPerMph : kKnotsPerKmh;
    n += std::snprintf(body + n, sizeof body - n, ",%.1f,%d,%02d%02d%02d,,*",
                       record->speed100 / 100.0 * factor, static_cast<int>(record->course), t.day,
                       t.month, t.year);
    const uint8_t sum = NmeaChecksum(body + 1, static_cast<size_t>(n) - 2);
    const int total = std::snprintf(text, capacity, "%s%02X\r\n", body, sum);
    if (total < 0 || static_cast<size_t>(total) >= capacity) {
        text[0] = '\0';
        return 0;
    }
    return 1;
}

void BuildInfoTextRecord(const uint8_t *payload, size_t payloadLength, uint64_t timestampUs,
                         uint8_t *destination) {
    if (destination == nullptr) {
        return;
    }
    std::memset(destination, 0, kInfoTextRecordSize);
    std::memcpy(destination + kInfoTextEndOffset, "text end", 8);
    if (payload == nullptr || payloadLength < kInfoFlagsSize) {
        return;
    }
    const uint16_t flags = ReadU16(payload);
    size_t statusOffset = kInfoFlagsSize;
    if (flags & FOLIX_INFO_HAS_GPS) {
        statusOffset += sizeof(FOLIX_GPSRECORD);
        if (payloadLength >= statusOffset) {
            FOLIX_GPSRECORD gps;
            std::memcpy(&gps, payload + kInfoFlagsSize, sizeof gps);
            if (gps.fix != 0) {
                char sentence[kGprmcSentenceCapacity];
                if (BuildGprmcSentence(&gps, static_cast<int64_t>(timestampUs / 1000000), sentence,
                                       sizeof sentence)) {
                    std::memcpy(destination, sentence, std::strlen(sentence));
                }
            }
        }
    }
    const size_t statusBytes = FOLIX_INFO_STATUS_COUNT * sizeof(FOLIX_STATUSRECORD);
    if ((flags & FOLIX_INFO_HAS_STATUS) && payloadLength >= statusOffset + statusBytes) {
        FillStatusEntries(payload + statusOffset, destination);
    }
}
