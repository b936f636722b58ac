// GPS as NMEA text samples of an MP4 subtitle track (tx3g, made by ffmpeg from SRT cues)
// through the mp4 plugin's exports: each fix at its sample's time on a time line anchored in
// UTC by the sentences, as exiftool -ee lists the samples; no fix, damaged sentences and
// ordinary subtitles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/media_tool.h"
#include "support/nmea_sentence.h"
#include "support/run_program.h"

using trimel_test::Frame;
using trimel_test::Plugin;

namespace {

constexpr uint64_t kUtc = 1797314400000000ull;  // 2026-12-15 06:00:00 UTC

// An MP4 of 4 s video with one SRT cue a second holding `texts[i]` as its subtitle track.
std::string ClipWithText(const std::string &name, const std::vector<std::string> &texts) {
    std::string srt;
    for (size_t i = 0; i < texts.size(); ++i) {
        char cue[96];
        std::snprintf(cue, sizeof cue, "%zu\n00:00:%02zu,000 --> 00:00:%02zu,000\n", i + 1, i,
                      i + 1);
        srt += cue + texts[i] + "\n\n";
    }
    const std::string srtPath = trimel_test::TmpPath(name + ".srt");
    if (!trimel_test::WriteFile(srtPath, srt)) return "";
    return trimel_test::Make(
        name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-i", srtPath,
               "-map", "0:v", "-map", "1", "-c:v", "libx264", "-c:s", "mov_text", "-metadata",
               "creation_time=2026-12-15T07:00:00Z"});
}

std::string Rmc(int second, char status, const char *lat, double knots) {
    char body[128];
    std::snprintf(body, sizeof body, "GPRMC,0600%02d.000,%c,%s,N,00832.5016,E,%.1f,87.0,151226,,,A",
                  second, status, lat, knots);
    std::string s = trimel_test::NmeaSentence(body);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class TextTrack : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(plugin.module, nullptr) << plugin.error; }
    struct Fix {
        uint64_t time;
        FOLIX_GPSRECORD record;
    };
    std::vector<Fix> Read(const std::string &path, uint64_t &begin) {
        std::vector<Fix> fixes;
        FOLIX_HANDLE h = 0;
        EXPECT_EQ(plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h), 0);
        if (h == 0) return fixes;
        FOLIX_FILEINFO info{};
        EXPECT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        begin = info.beginTimestamp;
        size_t video = 0;
        for (const Frame &f : trimel_test::ReadAll(plugin, h)) {
            video += f.type <= 1;
            if (f.type != 3 || f.data.size() != 48) continue;
            Fix fix{f.timestamp, {}};
            std::memcpy(&fix.record, f.data.data() + 4, sizeof fix.record);
            fixes.push_back(fix);
        }
        EXPECT_EQ(video, 100u);
        plugin.FECloseFile(h);
        return fixes;
    }
    Plugin plugin{"mp4"};
};

}  // namespace

TEST_F(TextTrack, FixesAtTheirSampleTimesAsExifToolListsThem) {
    // 0: a fix; 1: no fix yet (V); 2: a damaged sentence (checksum) then nothing; 3: RMC with
    // the GGA of the same moment (quality 2).
    std::string damaged = Rmc(2, 'A', "4722.6200", 30.0);
    damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
    const std::string gga = [] {
        std::string s = trimel_test::NmeaSentence(
            "GPGGA,060003.000,4722.6300,N,00832.5016,E,2,09,0.9,410.0,M,,M,,");
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }();
    const std::string path =
        ClipWithText("text_gps.mp4", {Rmc(0, 'A', "4722.6147", 24.0), Rmc(1, 'V', "4722.6150", 0.0),
                                      damaged, Rmc(3, 'A', "4722.6300", 27.0) + "\n" + gga});
    ASSERT_FALSE(path.empty());
    uint64_t begin = 0;
    const std::vector<Fix> fixes = Read(path, begin);
    EXPECT_EQ(begin, kUtc) << "the creation time (07:00, local) gives way to the GPS time";
    ASSERT_EQ(fixes.size(), 3u);
    const struct {
        uint64_t offset;
        int32_t fix;
        double lat;
        uint16_t speed100;
    } expected[] = {{0, 1, 47 + 22.6147 / 60, 4445},
                    {1000000, 0, 47 + 22.6150 / 60, 0},
                    {3000000, 2, 47 + 22.6300 / 60, 5000}};
    for (size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fixes[i].time, kUtc + expected[i].offset);
        EXPECT_EQ(fixes[i].record.fix, expected[i].fix);
        EXPECT_NEAR(fixes[i].record.latitude, expected[i].lat, 1e-9);
        EXPECT_NEAR(fixes[i].record.longitude, 8 + 32.5016 / 60, 1e-9);
        EXPECT_NEAR(fixes[i].record.speed100, expected[i].speed100, 1);
    }

    // exiftool lists the same samples at the same times, their text the sentences read.
    std::string out;
    ASSERT_EQ(trimel_test::RunProgram(
                  {"exiftool", "-ee", "-n", "-a", "-G3", "-s", "-SampleTime", "-Text", path}, &out,
                  false),
              0);
    std::istringstream lines(out);
    std::string line;
    std::vector<double> sampleTimes;
    std::vector<std::string> texts;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        if (line.find("SampleTime") != std::string::npos)
            sampleTimes.push_back(std::stod(line.substr(colon + 2)));
        if (line.find(" Text ") != std::string::npos) texts.push_back(line.substr(colon + 2));
    }
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], Rmc(0, 'A', "4722.6147", 24.0));
    EXPECT_NEAR(sampleTimes[1] * 1e6, double(fixes[1].time - begin), 1000);
    EXPECT_NEAR(sampleTimes[3] * 1e6, double(fixes[2].time - begin), 1000);
}

TEST_F(TextTrack, OrdinarySubtitlesGiveNoGps) {
    const std::string path = ClipWithText("text_plain.mp4", {"Hello", "$ not a sentence"});
    ASSERT_FALSE(path.empty());
    uint64_t begin = 0;
    EXPECT_TRUE(Read(path, begin).empty());
    EXPECT_EQ(begin, kUtc + 3600000000ull) << "the creation time stays the begin";
}

TEST_F(TextTrack, UtcOffsetCorrectsALocalCreationTimeOnly) {
    const std::string plain = ClipWithText("offset_plain.mp4", {"Hello"});
    const std::string gps = ClipWithText("offset_gps.mp4", {Rmc(0, 'A', "4722.6147", 24.0)});
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(gps.empty());
    const uint64_t created = kUtc + 3600000000ull;  // 07:00, the camera's local time
    const struct {
        const std::string *path;
        const char *param;
        uint64_t begin;
    } cases[] = {
        {&plain, "utc_offset=+01:00", kUtc},
        {&plain, " UTC_OFFSET = -05:30 ", created + 330 * 60000000ull},
        {&plain, "utc_offset=+2", created - 2 * 3600000000ull},
        {&plain, "utc_offset=1:00", created},    // no sign: not an offset
        {&plain, "utc_offset=+15:00", created},  // beyond any time zone
        {&plain, "utc_offset=+01:5", created},
        {&gps, "utc_offset=+03:00", kUtc},  // the GPS time is UTC already
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.param);
        FOLIX_OPENPARAM param{};
        std::snprintf(param.text, sizeof param.text, "%s", c.param);
        FOLIX_HANDLE h = 0;
        ASSERT_EQ(plugin.FEOpenFile(c.path->c_str(), 0, &param, 1, 0, &h), 0);
        FOLIX_FILEINFO info{};
        EXPECT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(uint64_t(info.beginTimestamp), c.begin);
        plugin.FECloseFile(h);
    }
}
