// BlackVue's GPS log through the mp4 plugin's exports: embedded (a top-level free box holding a
// `gps ` box of NMEA lines with millisecond prefixes) and as a .gps file beside the recording;
// the fixes equal exiftool -ee's, a damaged box leaves the video as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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

// In microseconds, the unit of the frame timestamps; Log divides by 1000 for its millisecond
// prefixes.
constexpr uint64_t kUtc = 1797314400000000ull;  // 2026-12-15 06:00:00 UTC

// One line per second, each with its own position, speed and course so that swapped fixes would
// show. For i = 2 the prefix is [1797314402000], the time 060002.00, the latitude 4722.6173, the
// speed 26.0 knots and the course 89.0. The seconds field is just i, so fixes must not exceed 60.
std::string Log(int fixes) {
    std::string log;
    for (int i = 0; i < fixes; ++i) {
        char body[128];
        std::snprintf(body, sizeof body,
                      "GPRMC,0600%02d.00,A,4722.%04d,N,00832.5016,E,%.1f,%.1f,151226,,,A", i,
                      6147 + 13 * i, 24.0 + i, 87.0 + i);
        log += "[" + std::to_string(kUtc / 1000 + uint64_t(i) * 1000) + "]" +
               trimel_test::NmeaSentence(body);
    }
    return log;
}

// Builds an MP4 box: a 32-bit big-endian size that counts its own 8 header bytes, a four-character
// type, then the body. A one-byte body gives size 9, and wrapping that box in another gives 17.
// The type must have at least four characters, hence the trailing space in "gps ".
std::vector<uint8_t> Box(const char *type, const std::vector<uint8_t> &body) {
    const uint32_t size = uint32_t(8 + body.size());
    std::string head = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    head.append(type, 4);
    std::vector<uint8_t> box(head.begin(), head.end());
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// Each test gets its own loaded plugin and a freshly made 4-second video at 25 frames a second,
// which is the 100 frames that Fixes expects. The tests add logs to copies of that video and
// compare what the plugin returns.
class BlackVue : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin.module, nullptr) << plugin.error;
        video_ = trimel_test::Make(
            "blackvue_video.mp4",
            {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v", "libx264"});
        ASSERT_FALSE(video_.empty());
    }
    // The video with `extra` appended at the top level.
    std::string WithBox(const std::string &name, const std::vector<uint8_t> &extra) {
        std::ifstream in(video_, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // Appending after the last box leaves the earlier bytes where they were, so the absolute
        // sample offsets in the MP4 index still hold. An empty extra gives a plain copy under
        // another name.
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        const std::string path = trimel_test::TmpPath(name);
        return trimel_test::WriteFile(path, std::string(bytes.begin(), bytes.end())) ? path : "";
    }
    // Returns the GPS fixes with their frame timestamps, and checks on the way that the file opens
    // and yields all 100 video frames. An empty result therefore cannot pass unnoticed when the
    // plugin failed to open the file.
    std::vector<std::pair<uint64_t, FOLIX_GPSRECORD>> Fixes(const std::string &path) {
        std::vector<std::pair<uint64_t, FOLIX_GPSRECORD>> fixes;
        FOLIX_HANDLE h = 0;
        EXPECT_EQ(plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h), 0);
        if (h == 0) return fixes;
        size_t video = 0;
        for (const Frame &f : trimel_test::ReadAll(plugin, h)) {
            video += f.type <= 1;
            if (f.type != 3 || f.data.size() < 48) continue;
            FOLIX_GPSRECORD r;
            // The record follows 4 leading bytes of the info frame. It is copied out because the
            // byte buffer need not be aligned for it.
            std::memcpy(&r, f.data.data() + 4, sizeof r);
            fixes.push_back({f.timestamp, r});
        }
        EXPECT_EQ(video, 100u);
        plugin.FECloseFile(h);
        return fixes;
    }
    std::string video_;
    Plugin plugin{"mp4"};
};

}  // namespace

TEST_F(BlackVue, EmbeddedLogEqualsExifTool) {
    const std::string text = Log(3);
    const std::string path = WithBox(
        "blackvue.mp4", Box("free", Box("gps ", std::vector<uint8_t>(text.begin(), text.end()))));
    ASSERT_FALSE(path.empty());
    const auto fixes = Fixes(path);
    ASSERT_EQ(fixes.size(), 3u);

    std::string out;
    ASSERT_EQ(
        trimel_test::RunProgram({"exiftool", "-ee", "-n", "-a", "-G3", "-s", "-GPSDateTime",
                                 "-GPSLatitude", "-GPSLongitude", "-GPSSpeed", "-GPSTrack", path},
                                &out, false),
        0);
    std::map<std::string, std::vector<std::string>> tags;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        char tag[64] = {};
        const size_t colon = line.find(": ");
        // Keeps lines like "[Doc2] GPSLatitude : 47.37" and drops those outside a numbered
        // sub-document. Values are stored per tag in output order, so index i stands for fix i.
        // The width 63 leaves room for the terminator in tag.
        if (line.rfind("[Doc", 0) != 0 || colon == std::string::npos ||
            std::sscanf(line.c_str(), "[Doc%*d] %63s", tag) != 1)
            continue;
        tags[tag].push_back(line.substr(colon + 2));
    }
    ASSERT_EQ(tags["GPSLatitude"].size(), 3u) << out;
    for (size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE(i);
        const FOLIX_GPSRECORD &r = fixes[i].second;
        EXPECT_EQ(fixes[i].first, kUtc + i * 1000000u);
        char when[48];
        std::snprintf(when, sizeof when, "2026:12:15 06:00:%02d.00Z", int(i));
        EXPECT_EQ(tags["GPSDateTime"][i], when);
        EXPECT_NEAR(r.latitude, std::stod(tags["GPSLatitude"][i]), 1e-6);
        EXPECT_NEAR(r.longitude, std::stod(tags["GPSLongitude"][i]), 1e-6);
        // exiftool gives km/h here; the record holds km/h x 100.
        EXPECT_NEAR(r.speed100 / 100.0 / 3.6, std::stod(tags["GPSSpeed"][i]) / 3.6, 0.01);
        // Adding 0.5 before the cut to an integer rounds to the nearest whole degree.
        EXPECT_EQ(r.course, uint16_t(std::stod(tags["GPSTrack"][i]) + 0.5));
    }
}

TEST_F(BlackVue, AccelerometerRecordsEqualExifTool) {
    // Five records 100 ms apart and a cut sixth one.
    std::vector<uint8_t> records;
    // Each record takes 10 bytes: a 32-bit millisecond time and three signed 16-bit values, all
    // big-endian. For i = 1 these are 00 00 00 64, 00 0B, FF EB and 00 1F, meaning 100 ms and 11,
    // -21, 31.
    for (int i = 0; i < 6; ++i) {
        const uint32_t ms = uint32_t(i) * 100;
        const int16_t v[3] = {int16_t(10 + i), int16_t(-20 - i), int16_t(30 + i)};
        records.insert(records.end(),
                       {uint8_t(ms >> 24), uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms)});
        for (int16_t x : v) records.insert(records.end(), {uint8_t(uint16_t(x) >> 8), uint8_t(x)});
    }
    // Six records make 60 bytes; 57 remain, so the last has 7 of its 10 and must not produce a
    // sample.
    records.resize(records.size() - 3);
    const std::string path = WithBox("blackvue_3gf.mp4", Box("free", Box("3gf ", records)));
    ASSERT_FALSE(path.empty());
    // The same records in a .3gf file beside a plain copy give the same frames.
    const std::string beside = WithBox("blackvue_beside3gf.mp4", {});
    // The extension is in capitals on purpose of the check: on a case-sensitive file system the
    // plugin has to find this spelling too.
    ASSERT_TRUE(trimel_test::WriteFile(trimel_test::TmpPath("blackvue_beside3gf.3GF"),
                                       std::string(records.begin(), records.end())));
    std::string out;
    ASSERT_EQ(trimel_test::RunProgram(
                  {"exiftool", "-ee", "-n", "-a", "-G3", "-s", "-TimeCode", "-Accelerometer", path},
                  &out, false),
              0);
    std::vector<double> times;
    std::vector<std::array<double, 3>> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (line.rfind("[Doc", 0) != 0 || colon == std::string::npos) continue;
        if (line.find("TimeCode") != std::string::npos)
            times.push_back(std::stod(line.substr(colon + 2)));
        std::array<double, 3> v{};
        if (line.find("Accelerometer") != std::string::npos &&
            std::sscanf(line.c_str() + colon + 2, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3)
            values.push_back(v);
    }
    ASSERT_EQ(values.size(), 5u) << out;

    for (const std::string &file : {path, beside}) {
        SCOPED_TRACE(file);
        FOLIX_HANDLE h = 0;
        ASSERT_EQ(plugin.FEOpenFile(file.c_str(), 0, nullptr, 0, 0, &h), 0);
        FOLIX_FILEINFO info{};
        plugin.FEGetFileInfo(h, &info);
        std::vector<std::pair<uint64_t, FOLIX_MOTIONSAMPLE>> motion;
        for (const Frame &f : trimel_test::ReadAll(plugin, h)) {
            if (f.type != 3) continue;
            // The exact size means one block with one sample and no GPS record in the frame. The
            // block is read at byte 8 and the sample at byte 16.
            ASSERT_EQ(f.data.size(),
                      4u + 4 + sizeof(FOLIX_MOTIONBLOCK) + sizeof(FOLIX_MOTIONSAMPLE));
            EXPECT_EQ(f.data[0], FOLIX_INFO_HAS_MOTION);
            FOLIX_MOTIONBLOCK block;
            std::memcpy(&block, f.data.data() + 8, sizeof block);
            EXPECT_EQ(block.kind, FOLIX_MOTION_ACCEL_CAMERA);
            EXPECT_EQ(block.count, 1);
            FOLIX_MOTIONSAMPLE sample;
            std::memcpy(&sample, f.data.data() + 16, sizeof sample);
            // Subtracting the start of the recording gives an offset that can be compared with
            // exiftool's TimeCode.
            motion.push_back({f.timestamp - info.beginTimestamp, sample});
        }
        plugin.FECloseFile(h);
        ASSERT_EQ(motion.size(), values.size());
        for (size_t i = 0; i < motion.size(); ++i) {
            SCOPED_TRACE(i);
            // TimeCode is in seconds, so 0.1 becomes 100000 microseconds; the tolerance is one
            // millisecond.
            EXPECT_NEAR(double(motion[i].first), times[i] * 1e6, 1000);
            EXPECT_NEAR(motion[i].second.x, values[i][0], 1e-5);
            EXPECT_NEAR(motion[i].second.y, values[i][1], 1e-5);
            EXPECT_NEAR(motion[i].second.z, values[i][2], 1e-5);
        }
    }
}

TEST_F(BlackVue, LogBesideTheRecordingAndDamagedBoxes) {
    // A .gps file beside a copy of the video.
    const std::string copy = WithBox("beside.mp4", {});
    // The log is matched to the video by the shared base name, beside.
    ASSERT_TRUE(trimel_test::WriteFile(trimel_test::TmpPath("beside.gps"), Log(2)));
    EXPECT_EQ(Fixes(copy).size(), 2u);

    // A free box that says it is longer than the file, and a gps box longer than its free box:
    // no GPS, and the video reads as before.
    std::vector<uint8_t> cut = Box("free", Box("gps ", {'x'}));
    // Byte 3 is the low byte of the outer size: 17 becomes 240, far beyond the end of the file.
    cut[3] = 0xF0;
    EXPECT_TRUE(Fixes(WithBox("cut_free.mp4", cut)).empty());
    std::vector<uint8_t> inner = Box("free", Box("gps ", {'x'}));
    // Byte 11 is the low byte of the inner size, after the 8-byte outer header: 9 becomes 127,
    // while the free box has only 9 bytes of body.
    inner[11] = 0x7F;
    EXPECT_TRUE(Fixes(WithBox("cut_gps.mp4", inner)).empty());
}
