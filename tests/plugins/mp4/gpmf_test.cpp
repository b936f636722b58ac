// GoPro telemetry (GPMF in a gpmd track) through the mp4 plugin's exports: every GPS sample an
// info frame on the recording's time line in UTC, equal to what exiftool reads from the same
// file; GPS9, samples without a fix and damaged payloads. The files are made by
// tests/support/gpmf_mp4.py from GoPro's published description of the format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/media_tool.h"
#include "support/nmea_sentence.h"
#include "support/run_program.h"

using trimel_test::Frame;
using trimel_test::Plugin;

namespace {

constexpr uint64_t kStartUtc = 1797314400250000ull;  // 2026-12-15 06:00:00.250 UTC
constexpr int kPerPayload = 10;

// A clip with a gpmd track of `seconds` payloads; extra options go to the helper.
std::string GoProClip(const std::string &name, int seconds, std::vector<std::string> extra) {
    static const std::string video = trimel_test::Make(
        "gpmf_video.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-g",
         "25", "-metadata", "creation_time=2026-12-15T07:00:00Z"});
    if (video.empty()) return "";
    const std::string out = trimel_test::TmpPath(name);
    std::vector<std::string> argv = {
        "python3",   std::string(TRIMEL_SOURCE_DIR) + "/tests/support/gpmf_mp4.py",
        video,       out,
        "--seconds", std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string output;
    return trimel_test::RunProgram(argv, &output, true) == 0 ? out : "";
}

// exiftool's values per document (one a payload): tag -> values in the order it prints them.
using ExifDocs = std::map<int, std::map<std::string, std::vector<std::string>>>;

ExifDocs ExifTool(const std::string &path) {
    std::string out;
    ExifDocs docs;
    if (trimel_test::RunProgram(
            {"exiftool", "-ee", "-n", "-a", "-G3", "-s", "-SampleTime", "-GPSDateTime",
             "-GPSLatitude", "-GPSLongitude", "-GPSSpeed", "-GPSMeasureMode", path},
            &out, false) != 0)
        return docs;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int doc = 0;
        char tag[64] = {};
        if (std::sscanf(line.c_str(), "[Doc%d] %63s", &doc, tag) != 2) continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        docs[doc][tag].push_back(line.substr(colon + 2));
    }
    return docs;
}

// "2026:12:15 06:00:00.250" as µs since 1970.
uint64_t ExifTime(const std::string &text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) < 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return uint64_t(timegm(&tm)) * 1000000u + uint64_t(ms) * 1000u;
}

class Gpmf : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(plugin.module, nullptr) << plugin.error; }

    struct Fix {
        uint64_t time = 0;
        FOLIX_GPSRECORD record{};
    };
    // Opens the file, returns its begin and its info frames' GPS records in read order.
    bool Read(const std::string &path, uint64_t &begin, std::vector<Fix> &fixes) {
        FOLIX_HANDLE h = 0;
        if (plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h) != 0) return false;
        FOLIX_FILEINFO info{};
        EXPECT_EQ(plugin.FEGetFileInfo(h, &info), 0);
        begin = info.beginTimestamp;
        fixes.clear();
        size_t video = 0;
        for (const Frame &f : trimel_test::ReadAll(plugin, h)) {
            video += f.type <= 1;
            if (f.type != 3) continue;
            EXPECT_GE(f.data.size(), 48u);
            if (f.data.size() < 48 || !(f.data[0] & FOLIX_INFO_HAS_GPS)) {
                ADD_FAILURE() << "an info frame without a GPS record";
                continue;
            }
            Fix fix;
            fix.time = f.timestamp;
            std::memcpy(&fix.record, f.data.data() + 4, sizeof fix.record);
            fixes.push_back(fix);
            if (f.data[0] & FOLIX_INFO_HAS_MOTION) ReadMotion(f, 48);
        }
        EXPECT_EQ(video, 100u) << "the video plays as it did without the track";
        plugin.FECloseFile(h);
        return true;
    }

    // The motion section of an info frame (folix.h) as samples with their times.
    void ReadMotion(const Frame &f, size_t at) {
        uint32_t blocks = 0;
        ASSERT_LE(at + 4, f.data.size());
        std::memcpy(&blocks, f.data.data() + at, 4);
        at += 4;
        for (uint32_t b = 0; b < blocks; ++b) {
            FOLIX_MOTIONBLOCK block;
            ASSERT_LE(at + sizeof block, f.data.size());
            std::memcpy(&block, f.data.data() + at, sizeof block);
            at += sizeof block;
            for (uint16_t k = 0; k < block.count; ++k) {
                Motion m;
                m.kind = block.kind;
                m.time = f.timestamp + uint64_t(k) * block.periodUs;
                ASSERT_LE(at + sizeof m.sample, f.data.size());
                std::memcpy(&m.sample, f.data.data() + at, sizeof m.sample);
                at += sizeof m.sample;
                motion.push_back(m);
            }
        }
        EXPECT_EQ(at, f.data.size()) << "the section fills the frame";
    }

    struct Motion {
        uint16_t kind = 0;
        uint64_t time = 0;
        FOLIX_MOTIONSAMPLE sample{};
    };
    std::vector<Motion> motion;
    Plugin plugin{"mp4"};
};

}  // namespace

TEST_F(Gpmf, Gps5FixesEqualExifToolsOnTheUtcTimeLine) {
    const std::string path = GoProClip("gpmf_gps5.mp4", 3, {});
    ASSERT_FALSE(path.empty());
    const ExifDocs docs = ExifTool(path);
    ASSERT_EQ(docs.size(), 3u) << "exiftool -ee reads three payloads";
    uint64_t begin = 0;
    std::vector<Fix> fixes;
    ASSERT_TRUE(Read(path, begin, fixes));
    // GoPro's creation time is local time; the GPS time gives the time line in UTC.
    EXPECT_EQ(begin, kStartUtc);
    ASSERT_EQ(fixes.size(), 3u * kPerPayload);
    for (const auto &[doc, tags] : docs) {
        SCOPED_TRACE(doc);
        const size_t first = size_t(doc - 1) * kPerPayload;
        ASSERT_EQ(tags.at("GPSLatitude").size(), size_t(kPerPayload));
        const double sampleTime = std::stod(tags.at("SampleTime").at(0));
        // The payload's first sample lies at its sample time and carries its GPSU time; the
        // others follow evenly over the payload's second.
        EXPECT_NEAR(double(fixes[first].time - begin), sampleTime * 1e6, 1000);
        EXPECT_NEAR(double(fixes[first].time), double(ExifTime(tags.at("GPSDateTime").at(0))),
                    1000);
        EXPECT_EQ(tags.at("GPSMeasureMode").at(0), "3");
        for (int n = 0; n < kPerPayload; ++n) {
            SCOPED_TRACE(n);
            const Fix &fix = fixes[first + size_t(n)];
            EXPECT_EQ(fix.time, fixes[first].time + uint64_t(n) * 100000u);
            EXPECT_EQ(fix.record.fix, 3);
            EXPECT_NEAR(fix.record.latitude, std::stod(tags.at("GPSLatitude").at(size_t(n))), 1e-6);
            EXPECT_NEAR(fix.record.longitude, std::stod(tags.at("GPSLongitude").at(size_t(n))),
                        1e-6);
            EXPECT_EQ(fix.record.speedUnit, 1);
            EXPECT_NEAR(fix.record.speed100 / 360.0, std::stod(tags.at("GPSSpeed").at(size_t(n))),
                        0.01);
        }
    }
}

TEST_F(Gpmf, AccelerometerSamplesRideInTheInfoFrames) {
    const std::string path = GoProClip("gpmf_motion.mp4", 2, {});
    ASSERT_FALSE(path.empty());
    uint64_t begin = 0;
    std::vector<Fix> fixes;
    ASSERT_TRUE(Read(path, begin, fixes));
    // 20 samples a second, SCAL 418, stored as the helper writes them.
    ASSERT_EQ(motion.size(), 40u);
    for (size_t t = 0; t < motion.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(motion[t].kind, FOLIX_MOTION_ACCEL);
        EXPECT_EQ(motion[t].time, kStartUtc + t * 50000u);
        EXPECT_NEAR(motion[t].sample.x, (4100 + int(t % 9)) / 418.0, 1e-5);
        EXPECT_NEAR(motion[t].sample.y, (-50 + int(t % 5)) / 418.0, 1e-5);
        EXPECT_NEAR(motion[t].sample.z, (120 - int(t % 11)) / 418.0, 1e-5);
    }
}

TEST_F(Gpmf, Gps9SamplesCarryTheirOwnTimeAndFix) {
    // ExifTool 12.57 (Debian 12) does not read GPS9; the values are the helper's own.
    const std::string path = GoProClip("gpmf_gps9.mp4", 2, {"--kind", "gps9"});
    ASSERT_FALSE(path.empty());
    uint64_t begin = 0;
    std::vector<Fix> fixes;
    ASSERT_TRUE(Read(path, begin, fixes));
    EXPECT_EQ(begin, kStartUtc);
    ASSERT_EQ(fixes.size(), 2u * kPerPayload);
    for (size_t t = 0; t < fixes.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(fixes[t].time, kStartUtc + t * 100000u);
        EXPECT_EQ(fixes[t].record.fix, 3);
        EXPECT_NEAR(fixes[t].record.latitude, 47.3769120 + double(t) * 0.0000131, 1e-7);
        EXPECT_NEAR(fixes[t].record.longitude, 8.5416940 - double(t) * 0.0000217, 1e-7);
        EXPECT_NEAR(fixes[t].record.speed100 / 360.0, 12.34 + double(t % 7) * 0.5, 0.01);
    }
}

TEST_F(Gpmf, SamplesWithoutFixAreMarkedAndDamagedPayloadsSkipped) {
    // Payload 1 is damaged, payload 2 says fix 0: payloads 0, 2 and 3 give their samples,
    // those of 2 marked as no fix.
    const std::string path = GoProClip("gpmf_damaged.mp4", 4, {"--damage", "1", "--no-fix", "2"});
    ASSERT_FALSE(path.empty());
    uint64_t begin = 0;
    std::vector<Fix> fixes;
    ASSERT_TRUE(Read(path, begin, fixes));
    EXPECT_EQ(begin, kStartUtc);
    ASSERT_EQ(fixes.size(), 3u * kPerPayload);
    const uint64_t payloadTimes[] = {0, 2000000, 3000000};
    for (size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t payload = i / kPerPayload;
        EXPECT_EQ(fixes[i].time, kStartUtc + payloadTimes[payload] + (i % kPerPayload) * 100000u);
        EXPECT_EQ(fixes[i].record.fix, payload == 1 ? 0 : 3);
    }
}

TEST_F(Gpmf, TrackReadAsReadingReachesItWithSeeksAndTheLogBeside) {
    // Twenty payloads of 200 ms (more than the plugin reads at a time; keys every second) and
    // a log beside the clip with one fix among them.
    const std::string path = GoProClip("gpmf_seek.mp4", 20, {"--payload-ms", "200"});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(trimel_test::WriteFile(
        trimel_test::TmpPath("gpmf_seek.nmea"),
        trimel_test::NmeaSentence(
            "GPRMC,060001.55,A,4722.6147,N,00832.5016,E,24.0,87.0,151226,,,A")));
    FOLIX_HANDLE h = 0;
    ASSERT_EQ(plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h), 0);
    auto infoTimes = [&](uint32_t request) {
        std::vector<uint64_t> times;
        std::vector<Frame> frames;
        if (request == FOLIX_REQUEST_INFO_ONLY) {
            while (trimel_test::ReadOnce(plugin.FEReadFrame, h, frames, request) == 0 &&
                   frames.size() < 1000) {
            }
        } else {
            frames = trimel_test::ReadAll(plugin, h);
        }
        for (const Frame &f : frames)
            if (f.type == 3) times.push_back(f.timestamp - kStartUtc);
        return times;
    };
    std::vector<uint64_t> all;
    for (uint64_t t = 0; t < 4000000; t += 20000) {
        all.push_back(t);
        if (t == 1300000) all.push_back(t);  // the log's fix, after the track's at that time
    }
    EXPECT_EQ(infoTimes(FOLIX_REQUEST_PLAIN), all);
    ASSERT_EQ(plugin.FESeekBegin(h), 0);
    EXPECT_EQ(infoTimes(FOLIX_REQUEST_INFO_ONLY), all);
    const uint64_t at = kStartUtc + 2000000;
    ASSERT_EQ(plugin.FESeekIFrame(h, uint32_t(at), uint32_t(at >> 32)), 0);
    EXPECT_EQ(infoTimes(FOLIX_REQUEST_PLAIN), std::vector<uint64_t>(all.begin() + 101, all.end()));
    plugin.FECloseFile(h);
}
