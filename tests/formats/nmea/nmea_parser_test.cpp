// Parsing NMEA logs into GPS records: values, validation, checksums and line handling.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formats/nmea/nmea_parser.h"
#include "support/nmea_sentence.h"
#include "support/test_scratch.h"

using folix::CNmeaParser;
using folix::NmeaFix;

namespace {

std::string Sentence(const std::string &body) { return trimel_test::NmeaSentence(body); }

// A fresh parser for each call keeps one case's GGA quality or last moment out of the next. Finish
// comes before TakeFixes because a last sentence without a line end only counts as complete there.
std::vector<NmeaFix> Parse(const std::string &text) {
    CNmeaParser parser;
    parser.Feed(text);
    parser.Finish();
    return parser.TakeFixes();
}

constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;  // 2023-11-14 22:13:20 UTC

}  // namespace

// The two sentences share 22:13:20.50 and must merge into one record. Positions are degrees
// followed by minutes: 2230.0000 is 22 + 30/60 = 22.5, and 11315.0000 is 113 + 15/60 = 113.25.
TEST(NmeaParser, RmcWithGgaGivesRecordAtUtcTime) {
    const auto fixes =
        Parse(Sentence("GPGGA,221320.50,2230.0000,N,11315.0000,E,2,08,0.9,50.0,M,,M,,") +
              Sentence("GPRMC,221320.50,A,2230.0000,N,11315.0000,E,10.0,84.6,141123,,,D"));
    ASSERT_EQ(fixes.size(), 1u);
    const FOLIX_GPSRECORD &r = fixes[0].record;
    // The .50 of the time field becomes 500000 microseconds on top of the whole second.
    EXPECT_EQ(fixes[0].utcMicros, kT0 + 500000);
    // Status A alone would give 1, so the 2 can only come from the GGA.
    EXPECT_EQ(r.fix, 2);  // the GGA quality of the same moment
    EXPECT_EQ(r.speedUnit, 1);
    EXPECT_DOUBLE_EQ(double(r.latitude), 22.5);
    EXPECT_DOUBLE_EQ(double(r.longitude), 113.25);
    EXPECT_EQ(r.speed100, 1852);  // 10 knots = 18.52 km/h
    // 84.6 is rounded to the nearest degree, not cut to 84.
    EXPECT_EQ(r.course, 85);
}

// Southern and western positions come out negative: 3345.0000,S is -(33 + 45/60) = -33.75. Status
// A gives fix 1 and V gives 0, and a V sentence may leave its position empty, which then reads as
// 0, 0.
TEST(NmeaParser, HemispheresStatusAndTalkers) {
    struct Case {
        std::string body;
        size_t count;
        int32_t fix;
        double lat, lon;
    } cases[] = {
        {"GNRMC,000000,A,3345.0000,S,07030.0000,W,0,0,010100,,", 1, 1, -33.75, -70.5},
        {"GPRMC,120000,V,3345.0000,S,07030.0000,W,,,150624,,,N", 1, 0, -33.75, -70.5},
        {"GPRMC,120000,V,,,,,,,150624,,,N", 1, 0, 0.0, 0.0},  // no fix, no position
        {"GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1, 1,
         48.0 + 7.038 / 60, 11.0 + 31.0 / 60},
        {"GLRMC,120000,A,3345.0000,S,07030.0000,W,0,0,010100,,", 0, 0, 0, 0},  // other talker
        {"GPVTG,084.4,T,,M,022.4,N,041.5,K", 0, 0, 0, 0},
        {"GPRMC,120000,A,0000.0000,N,00000.0000,E,0,359.7,150624,,", 1, 1, 0,
         0},  // course 360 -> 0
        {"GPRMC,120000,A,0000.0000,N,00000.0000,E,0,3" + std::string(300, '3') + ",150624,,", 1, 1,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const auto fixes = Parse(Sentence(c.body));
        ASSERT_EQ(fixes.size(), c.count);
        // A case that expects no record has no first element to look at, and its other expected
        // values are unused.
        if (c.count == 0) continue;
        EXPECT_EQ(fixes[0].record.fix, c.fix);
        EXPECT_NEAR(double(fixes[0].record.latitude), c.lat, 1e-12);
        EXPECT_NEAR(double(fixes[0].record.longitude), c.lon, 1e-12);
        // 359.7 would round up to 360, which has to wrap to 0. The course of 301 digits still fits
        // a double but no integer type, so it must be brought into range before it is converted.
        EXPECT_LT(fixes[0].record.course, 360);
    }
}

TEST(NmeaParser, MalformedSentencesAreRejected) {
    const std::string good = "GPRMC,221320,A,2230.0000,N,11315.0000,E,0.0,0.0,141123,,";
    // The unaltered sentence has to pass first, or the empty results below would prove nothing.
    ASSERT_EQ(Parse(Sentence(good)).size(), 1u);
    ASSERT_EQ(Parse("$" + good + "\n").size(), 1u) << "a sentence without checksum is accepted";
    // Counted from the end, the line break takes two characters and the checksum digits the two
    // before it, so only the digits change. The XOR of this body is 1D, so 00 is certain to
    // mismatch.
    const std::string badChecksum = Sentence(good).replace(Sentence(good).size() - 4, 2, "00");
    const char *bad[] = {
        "GPRMC,221320,A,2230.0000,N,11315.0000,E,0.0,0.0,310223,,",  // 31 February
        "GPRMC,221320,A,2230.0000,N,11315.0000,E,0.0,0.0,290223,,",  // 2023 is no leap year
        "GPRMC,246000,A,2230.0000,N,11315.0000,E,0.0,0.0,141123,,",  // hour 24
        "GPRMC,221320,A,2260.0000,N,11315.0000,E,0.0,0.0,141123,,",  // 60 minutes
        "GPRMC,221320,A,9130.0000,N,11315.0000,E,0.0,0.0,141123,,",  // latitude above 90
        "GPRMC,221320,A,2230.0000,X,11315.0000,E,0.0,0.0,141123,,",  // no hemisphere
        "GPRMC,221320,A,2230.0000,N,11315.0000,,0.0,0.0,141123,,",
        "GPRMC,221320,A,,,,,0.0,0.0,141123,,",  // valid but no position
        "GPRMC,221320,A,22e1,N,11315.0000,E,0.0,0.0,141123,,",
        "GPRMC,221320,A,2230.0000,N,11315.0000,E,-5,0.0,141123,,",
        "GPRMC,221320,X,2230.0000,N,11315.0000,E,0.0,0.0,141123,,",  // status neither A nor V
        "GPRMC,221320,A,2230.0000,N,11315.0000,E,0.0,0.0,1411,,",
        "GPRMC,221320,A,2230.0000,N,11315.0000,E,0.0",  // too few fields
    };
    EXPECT_TRUE(Parse(badChecksum).empty());
    for (const char *body : bad) EXPECT_TRUE(Parse(Sentence(body)).empty()) << body;
}

// Three records are expected, at seconds 1, 2 and 3. The log time before the second sentence is
// skipped, the long run of x yields nothing, and the GNRMC repeats a moment already recorded.
// Latitudes of 1, 2 and 3 degrees show which sentence each record came from.
TEST(NmeaParser, LinesSplitAnywhereAndNoise) {
    std::string text =
        "garbage line\n" + Sentence("GPRMC,000001,A,0100.0000,N,00100.0000,E,0,0,010120,,") +
        "12:00:02 " + Sentence("GPRMC,000002,A,0200.0000,N,00200.0000,E,0,0,010120,,") +
        std::string(5000, 'x') + "\n" +
        Sentence("GNRMC,000002,A,0200.0000,N,00200.0000,E,0,0,010120,,") +  // same moment
        "$GPRMC,000003,A,0300.0000,N,00300.0000,E,0,0,010120,,";            // no line end
    const std::vector<NmeaFix> whole = Parse(text);
    ASSERT_EQ(whole.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(double(whole[i].record.latitude), double(i + 1));
    EXPECT_EQ(whole[2].utcMicros - whole[0].utcMicros, 2000000u);

    // The same text in pieces must give the same records, so an unfinished line has to survive
    // from one Feed to the next. Pieces of 1 split at every possible place.
    for (size_t step : {1, 7, 64}) {
        CNmeaParser parser;
        for (size_t at = 0; at < text.size(); at += step)
            parser.Feed(std::string_view(text).substr(at, step));
        parser.Finish();
        ASSERT_EQ(parser.Fixes().size(), whole.size()) << "chunks of " << step;
        for (size_t i = 0; i < whole.size(); ++i)
            EXPECT_EQ(parser.Fixes()[i].utcMicros, whole[i].utcMicros);
    }
}

// The quality must reach the record whether the GGA follows its RMC or precedes it. A quality of 0
// counts too: it replaces the 1 that status A would give.
TEST(NmeaParser, GgaQualityPairsByTimeOfDay) {
    const std::string rmc = Sentence("GPRMC,101010,A,0100.0000,N,00100.0000,E,0,0,010120,,");
    EXPECT_EQ(Parse(rmc + Sentence("GPGGA,101010,0100.0000,N,00100.0000,E,4,10,1,0,M,,M,,"))[0]
                  .record.fix,
              4);
    EXPECT_EQ(Parse(Sentence("GPGGA,101010,,,,,0,00,,,M,,M,,") + rmc)[0].record.fix, 0);
    EXPECT_EQ(Parse(Sentence("GPGGA,101009,0100.0000,N,00100.0000,E,5,10,1,0,M,,M,,") + rmc)[0]
                  .record.fix,
              1)
        << "a GGA of another moment leaves the RMC status";
}

TEST(NmeaParser, ParseFile) {
    const std::string path =
        (trimel_test::ScratchFolder("formats") / "nmea_parser_test.nmea").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The times run from 22:13:20 to 22:13:22, so the first record falls exactly on kT0.
    for (int s = 0; s < 3; ++s) {
        char body[96];
        std::snprintf(body, sizeof body, "GPRMC,2213%02d,A,2230.0000,N,11315.0000,E,0,0,141123,,",
                      20 + s);
        std::fputs(Sentence(body).c_str(), f);
    }
    // Closing flushes the buffered sentences, which ParseFile needs to find in the file.
    std::fclose(f);
    std::vector<NmeaFix> fixes;
    ASSERT_TRUE(CNmeaParser::ParseFile(path, fixes));
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_EQ(fixes[0].utcMicros, kT0);
    // fixes still holds the three records here, so a failed read must also empty the caller's
    // vector.
    EXPECT_FALSE(CNmeaParser::ParseFile(path + ".missing", fixes));
    EXPECT_TRUE(fixes.empty());
}
