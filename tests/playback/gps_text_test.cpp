/*
 * Checks two text builders for GPS data: BuildGprmcSentence, which turns one record and a time
 * into an NMEA line, and BuildInfoTextRecord, which turns a raw info frame payload into a fixed
 * 432-byte block. Small helpers make the inputs, and the sentence tests split the result into
 * fields or hand it to an external parser. The block tests use a sentence from the first builder
 * as the expected GPS text, so they rely on the sentence tests. Output buffers are filled with
 * junk beforehand, which makes a byte the builder failed to write show up.
 */
#include "playback/gps_text.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kNov14 = 1700000000;  // 2023-11-14 22:13:20 UTC

// The defaults give a standing receiver with a valid fix. The speed is in hundredths of the unit:
// 10000 with unit 1 is 100 km/h and comes out as 54.0 knots, with unit 2 it is 100 mph and comes
// out as 86.9.
FOLIX_GPSRECORD Record(double latitude, double longitude, uint16_t speed100 = 0, int32_t unit = 1,
                       uint16_t course = 0, int32_t fix = 1) {
    // Value-initialised, so fields not set below are zero when Payload copies the record byte by
    // byte.
    FOLIX_GPSRECORD r{};
    r.fix = fix;
    r.speedUnit = unit;
    r.course = course;
    r.speed100 = speed100;
    r.latitude = latitude;
    r.longitude = longitude;
    return r;
}

std::string Sentence(const FOLIX_GPSRECORD &record, int64_t seconds = kNov14) {
    char text[kGprmcSentenceCapacity];
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_EQ(1, BuildGprmcSentence(&record, seconds, text, sizeof text));
    return text;
}

// The comma-separated fields of a sentence, the "$GPRMC" tag first, the "*HH\r\n" tail last.
std::vector<std::string> Fields(const std::string &sentence) {
    std::vector<std::string> fields;
    std::stringstream in(sentence);
    // Two commas in a row yield an empty string, so empty fields keep their place and the indexes
    // stay fixed. The line end stays in the last field, as only commas split.
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

TEST(GprmcSentence, FieldsFollowTheRecord) {
    struct Case {
        FOLIX_GPSRECORD record;
        // The tenth entry is the empty field after the date. Coordinates are degrees times 100
        // plus minutes: 113.25 is 113 degrees 15 minutes, hence 11315; the sign moves into the
        // hemisphere letter.
        const char *fields[10];  // time .. date, tail checked separately
    } cases[] = {
        {Record(22.5, 113.25),
         {"221320", "A", "2230.000000000", "N", "11315.000000000", "E", "0.0", "0", "141123", ""}},
        {Record(-33.75, -70.5, 0, 1, 359),
         {"221320", "A", "3345.000000000", "S", "07030.000000000", "W", "0.0", "359", "141123",
          ""}},
        {Record(0.0, 0.0, 10000, 1, 90),
         {"221320", "A", "0000.000000000", "N", "00000.000000000", "E", "54.0", "90", "141123",
          ""}},
        {Record(1.0, 2.0, 10000, 2),
         {"221320", "A", "0100.000000000", "N", "00200.000000000", "E", "86.9", "0", "141123", ""}},
        {Record(-0.5, 179.999, 0, 1, 0, 0),
         {"221320", "V", "0030.000000000", "S", "17959.940000000", "E", "0.0", "0", "141123", ""}},
    };
    for (const Case &c : cases) {
        const std::string s = Sentence(c.record);
        const std::vector<std::string> f = Fields(s);
        // Tag, ten compared fields and tail make 12. ASSERT stops here on a wrong count, before
        // the indexing below could run past the end.
        ASSERT_EQ(12u, f.size()) << s;
        EXPECT_EQ("$GPRMC", f[0]);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(c.fields[i], f[i + 1]) << s << " field " << i + 1;
    }
}

TEST(GprmcSentence, ChecksumCoversTheCharactersBetweenDollarAndStar) {
    const std::string s = Sentence(Record(48.1173, 11.5167, 2244, 1, 84));
    const size_t star = s.find('*');
    ASSERT_NE(std::string::npos, star);
    // Five characters from the star on: the star itself, two hex digits, CR and LF. Nothing may
    // follow them.
    ASSERT_EQ(star + 5, s.size());
    uint8_t sum = 0;
    // Starts at 1 to leave out the dollar sign and stops before the star; the checksum is the XOR
    // of what lies between.
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(s[i]);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%02X\r\n", sum);
    EXPECT_EQ(expected, s.substr(star + 1));
}

TEST(GprmcSentence, TimeAndDateAreUtcCalendarFields) {
    // The two values around the end of 28 February 2000 differ by one second; 2000 is a leap year
    // although it is a century. The last value exceeds a signed 32-bit integer, so the seconds
    // must stay 64-bit throughout.
    struct {
        int64_t seconds;
        const char *time;
        const char *date;
    } cases[] = {
        {0, "000000", "010170"},          {kNov14, "221320", "141123"},
        {951782399, "235959", "280200"},   // 2000-02-28 23:59:59
        {951782400, "000000", "290200"},   // leap day 2000
        {4102444800, "000000", "010100"},  // 2100-01-01: year mod 100
    };
    for (const auto &c : cases) {
        const std::vector<std::string> f = Fields(Sentence(Record(1, 1), c.seconds));
        ASSERT_EQ(12u, f.size());
        EXPECT_EQ(c.time, f[1]) << c.seconds;
        EXPECT_EQ(c.date, f[9]) << c.seconds;
    }
}

// On failure the builder returns 0 and leaves an empty string, provided the buffer has room for
// the terminator. A partly written sentence must not remain.
TEST(GprmcSentence, NullRecordAndShortBufferGiveEmptyText) {
    char text[kGprmcSentenceCapacity] = "junk";
    EXPECT_EQ(0, BuildGprmcSentence(nullptr, kNov14, text, sizeof text));
    EXPECT_STREQ("", text);
    const FOLIX_GPSRECORD r = Record(22.5, 113.25);
    // Far too small for a sentence, yet large enough for the terminator.
    char small[20] = "junk";
    EXPECT_EQ(0, BuildGprmcSentence(&r, kNov14, small, sizeof small));
    EXPECT_STREQ("", small);
    // No room at all: not even the terminator is written (a heap block of exactly zero
    // bytes, so the address sanitizer build sees any write).
    std::unique_ptr<char[]> none(new char[0]);
    EXPECT_EQ(0, BuildGprmcSentence(&r, kNov14, none.get(), 0));
    char guarded[2] = {'x', 'x'};
    EXPECT_EQ(0, BuildGprmcSentence(&r, kNov14, guarded, 0));
    EXPECT_EQ('x', guarded[0]);
}

// A real NMEA parser must accept every sentence, checksum included, and read back the values.
TEST(GprmcSentence, AcceptedByAnNmeaParser) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides ordinary positions, these cover values near the limits (0.999999 degrees is 59.99994
    // minutes, which must not round up to 60), the largest 16-bit speed, and coordinates that are
    // no number or out of range. The last two claim a fix but must read back as V at 0, 0, with
    // their speed kept: 1.00 km/h is 0.5 knots.
    const FOLIX_GPSRECORD records[] = {
        Record(22.5, 113.25, 10000, 1, 45),
        Record(-33.75, -70.6, 6535, 2, 359),
        Record(89.999999, -179.999999, 65535, 1, 0),
        Record(0, 0, 0, 1, 0, 0),
        Record(-0.5, 0.25, 0, 1, 0),
        Record(nan, 10, 100),
        Record(1e300, -1e300, 100),
    };
    // Opening with newline='' keeps Python from translating CR LF, so the split sees the real line
    // ends. The slice drops the empty piece after the last one. With check=True a sentence lacking
    // a checksum is an error too.
    std::string script =
        "import sys, pynmea2\n"
        "for line in open(sys.argv[1], newline='').read().split('\\r\\n')[:-1]:\n"
        "    m = pynmea2.parse(line, check=True)\n"
        "    print('%s %.6f %.6f %s' % (m.status, m.latitude, m.longitude, m.spd_over_grnd))\n";
    std::string input;
    for (const FOLIX_GPSRECORD &r : records) input += Sentence(r);
    const std::string scriptPath = std::string(TRIMEL_TEST_TMP) + "/gprmc_check.py";
    const std::string inputPath = std::string(TRIMEL_TEST_TMP) + "/gprmc_sentences.txt";
    FILE *f = std::fopen(scriptPath.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    f = std::fopen(inputPath.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(input.c_str(), f);
    // Closing flushes the text to disk before the interpreter reads it.
    std::fclose(f);

    // The Debian interpreter carries the python3-nmea2 package.
    if (trimel_test::RunProgram({"/usr/bin/python3", "-c", "import pynmea2"}) != 0) {
        GTEST_SKIP() << "python3-nmea2 is not installed";
    }
    std::string output;
    EXPECT_EQ(0, trimel_test::RunProgram({"/usr/bin/python3", scriptPath, inputPath}, &output))
        << output;
    EXPECT_EQ(
        "A 22.500000 113.250000 54.0\n"
        "A -33.750000 -70.600000 56.8\n"
        "A 89.999999 -179.999999 353.9\n"
        "V 0.000000 0.000000 0.0\n"
        "A -0.500000 0.250000 0.0\n"
        "V 0.000000 0.000000 0.5\n"
        "V 0.000000 0.000000 0.5\n",
        output);
}

// Info frame payloads built byte by byte, as a recording carries them.
std::vector<uint8_t> Payload(uint16_t flags, const FOLIX_GPSRECORD *gps,
                             const std::vector<FOLIX_STATUSRECORD> &status) {
    // Layout: flags in two bytes, low byte first, two further bytes, then the GPS record if given,
    // then the status records. Flags are not derived from the other arguments, so callers must
    // match them: bit 0 announces GPS, bit 1 status.
    std::vector<uint8_t> p(4, 0);
    p[0] = static_cast<uint8_t>(flags);
    p[1] = static_cast<uint8_t>(flags >> 8);
    p[2] = p[3] = 0xAB;  // not read
    if (gps != nullptr) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(gps);
        p.insert(p.end(), bytes, bytes + sizeof *gps);
    }
    for (const FOLIX_STATUSRECORD &s : status) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&s);
        p.insert(p.end(), bytes, bytes + sizeof s);
    }
    return p;
}

std::vector<FOLIX_STATUSRECORD> TenStatusRecords() {
    std::vector<FOLIX_STATUSRECORD> status(10);
    for (int k = 0; k < 10; ++k) {
        // The fill pattern makes it visible if bytes other than the four words set below reach the
        // output.
        std::memset(&status[k], 0x5A, sizeof status[k]);
        status[k].words[0] = static_cast<int16_t>(100 + k);
        status[k].words[1] = static_cast<int16_t>(-200 - k);
        status[k].words[2] = static_cast<int16_t>(300 + k);
        // Word 3 decides whether an entry counts: it is 0 for k = 0, -1 for 3, 6 and 9, and k
        // otherwise, so both zero and negative values are tried among valid ones.
        status[k].words[3] = static_cast<int16_t>(k % 3 == 0 ? (k == 0 ? 0 : -1) : k);
    }
    return status;
}

void ExpectStatusEntries(const uint8_t *record, const std::vector<FOLIX_STATUSRECORD> &status) {
    for (int k = 0; k < 10; ++k) {
        int16_t words[8];
        // Ten entries of 16 bytes fill offsets 256 to 415. Word 3 moves to the front of the second
        // half: record 1 with 101, -201, 301, 1 becomes 0, 0, 0, 0, 1, 101, -201, 301. An absent
        // record leaves its slot zero, and later ones do not move up.
        std::memcpy(words, record + 256 + 16 * k, 16);
        const bool present = status[k].words[3] > 0;
        const int16_t expected[8] = {0,
                                     0,
                                     0,
                                     0,
                                     present ? status[k].words[3] : int16_t(0),
                                     present ? status[k].words[0] : int16_t(0),
                                     present ? status[k].words[1] : int16_t(0),
                                     present ? status[k].words[2] : int16_t(0)};
        EXPECT_EQ(0, std::memcmp(expected, words, 16)) << "status entry " << k;
    }
}

void ExpectEndMark(const uint8_t *record) {
    // Eight characters without a terminator of their own; the zeros after them complete the 432
    // bytes.
    EXPECT_EQ(0, std::memcmp(record + 416, "text end", 8));
    for (int i = 424; i < 432; ++i) EXPECT_EQ(0, record[i]);
}

TEST(InfoTextRecord, GpsAndStatusFrame) {
    const FOLIX_GPSRECORD gps = Record(22.5, 113.25, 10000, 1, 45);
    const std::vector<FOLIX_STATUSRECORD> status = TenStatusRecords();
    const std::vector<uint8_t> payload = Payload(3, &gps, status);
    uint8_t record[432];
    std::memset(record, 0xCC, sizeof record);
    // The time is in microseconds here; the fraction 123456 is dropped, so the sentence matches
    // the one for kNov14.
    BuildInfoTextRecord(payload.data(), payload.size(), 1700000000123456ull, record);

    const std::string sentence = Sentence(gps, kNov14);
    EXPECT_EQ(0, std::memcmp(record, sentence.data(), sentence.size()));
    for (size_t i = sentence.size(); i < 256; ++i) ASSERT_EQ(0, record[i]) << i;
    ExpectStatusEntries(record, status);
    ExpectEndMark(record);
}

TEST(InfoTextRecord, StatusOnlyFrameReadsFromOffsetFour) {
    const std::vector<FOLIX_STATUSRECORD> status = TenStatusRecords();
    // Without a GPS record the status records follow the four header bytes directly, so their
    // offset depends on the flags.
    const std::vector<uint8_t> payload = Payload(2, nullptr, status);
    uint8_t record[432];
    std::memset(record, 0xCC, sizeof record);
    BuildInfoTextRecord(payload.data(), payload.size(), 1700000000000000ull, record);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, record[i]) << i;
    ExpectStatusEntries(record, status);
    ExpectEndMark(record);
}

TEST(InfoTextRecord, NoFixUnflaggedOrShortPartsLeaveZeros) {
    // Without a fix the block's text area stays zero, unlike BuildGprmcSentence, which writes a
    // sentence with status V.
    const FOLIX_GPSRECORD noFix = Record(22.5, 113.25, 0, 1, 0, 0);
    const std::vector<FOLIX_STATUSRECORD> status = TenStatusRecords();
    const std::vector<uint8_t> full = Payload(3, &noFix, status);
    std::vector<uint8_t> unflagged = full;
    unflagged[0] = 0xFC;  // other bits set, neither part announced
    const std::vector<uint8_t> truncated(full.begin(), full.begin() + 40);  // GPS record cut
    // One missing byte discards all ten status entries, not just the last.
    const std::vector<uint8_t> truncatedStatus(full.begin(), full.end() - 1);
    // The final payload is two bytes of value 3: flags announcing both parts, but shorter than the
    // four-byte header.
    const std::vector<uint8_t> payloads[] = {full, unflagged, truncated, truncatedStatus,
                                             std::vector<uint8_t>(2, 3)};
    for (const std::vector<uint8_t> &payload : payloads) {
        // Exactly sized copies, so a read past the end is caught by the address sanitizer.
        std::vector<uint8_t> exact(payload);
        uint8_t record[432];
        std::memset(record, 0xCC, sizeof record);
        BuildInfoTextRecord(exact.data(), exact.size(), 1700000000000000ull, record);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(0, record[i]) << payload.size() << " " << i;
        // The loop variable is a reference into the array, so its address identifies the first
        // payload, the only one whose status part is flagged and complete.
        if (&payload == &payloads[0]) {
            ExpectStatusEntries(record, status);
        } else {
            for (int i = 256; i < 416; ++i) ASSERT_EQ(0, record[i]) << payload.size();
        }
        ExpectEndMark(record);
    }
}

}  // namespace
