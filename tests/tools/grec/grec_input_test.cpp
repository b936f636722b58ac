// The writer's text inputs: UTC times, GPX tracks and status CSV files.
#include <gtest/gtest.h>

#include "gps_track.h"
#include "status_script.h"

TEST(GrecInput, UtcTimes) {
    const struct {
        const char *text;
        bool ok;
        uint64_t us;
    } cases[] = {
        {"2026-12-15T06:00:00Z", true, 1797314400000000ull},
        {"2026-12-15 06:00:00.250", true, 1797314400250000ull},
        {"2026-12-15T08:00:00+02:00", true, 1797314400000000ull},
        {"1797314400.5", true, 1797314400500000ull},
        {"2026-13-15T06:00:00Z", false, 0},
        {"2026-12-15T06:00:00 junk", false, 0},
        {"", false, 0},
        {"-5", false, 0},
    };
    for (const auto &c : cases) {
        uint64_t us = 0;
        EXPECT_EQ(CGpsTrack::ParseUtc(c.text, us), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(us, c.us) << c.text;
        }
    }
}

TEST(GrecInput, GpxNeedsPositionAndTime) {
    std::vector<CGpsTrack::Point> points;
    std::string error;
    EXPECT_TRUE(CGpsTrack::ParseGpx(
                    "<gpx><trk><trkseg><trkpt lat=\"1.5\" lon=\"-2\"/><trkpt lat=\"1\" lon=\"2\">"
                    "<time>2026-12-15T06:00:01Z</time></trkpt></trkseg></trk></gpx>",
                    points, error) == false);  // the first point has no time
    const char *bad[] = {"<gpx></gpx>",
                         "<trkpt lat=\"91\" lon=\"0\"><time>2026-12-15T06:00:01Z</time></trkpt>",
                         "<trkpt lat=\"1\"><time>2026-12-15T06:00:01Z</time></trkpt>",
                         "<trkpt lat=\"1\" lon=\"1\"><time>2026-12-15T06:00:01Z</time>"};
    for (const char *text : bad) {
        points.clear();
        EXPECT_FALSE(CGpsTrack::ParseGpx(text, points, error)) << text;
    }
}

TEST(GrecInput, StatusCsv) {
    std::vector<CStatusScript::Change> changes;
    std::string error;
    ASSERT_TRUE(
        CStatusScript::Parse("seconds,slot,kind,source,value,state\r\n\n# c\n"
                             "2.5,9,4,0,-130,1\n0,0,1,3,0,1\n",
                             changes, error))
        << error;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].offsetUs, 0u);  // sorted by time
    EXPECT_EQ(changes[1].offsetUs, 2500000u);
    EXPECT_EQ(changes[1].slot, 9);
    EXPECT_EQ(changes[1].words[2], -130);
    const char *bad[] = {"1,10,1,1,1,1\n", "1,0,1,1,1\n", "1,0,1,1,1,1\nx,0,1,1,1,1\n",
                         "1,0,1,1,1,40000\n", "-1,0,1,1,1,1\n"};
    for (const char *text : bad) {
        EXPECT_FALSE(CStatusScript::Parse(text, changes, error)) << text;
        EXPECT_NE(error.find("line"), std::string::npos);
    }
}
