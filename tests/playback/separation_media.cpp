/*
 * Builds test media and reads it back so that results can be compared with known values. A list of
 * fixes becomes a log of sentences, and that log and an ffmpeg camera file go to the mkrec
 * command, which writes a recording. Going the other way, one function collects a recording's
 * frames through the plugin manager and another turns a single sentence back into a fix. The
 * plugin manager and the scratch folder are shared by all callers, so loaded plugins and finished
 * camera files are reused.
 */
#include "playback/separation_media.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "access/folix_mgr.h"
#include "decode/media_tools.h"
#include "support/nmea_sentence.h"
#include "support/test_scratch.h"

namespace trimel_test {

namespace fs = std::filesystem;

std::string Scratch(const std::string &name) {
    return (trimel_test::ScratchFolder("playback") / name).string();
}

void LoadRealPlugins() {
    CFolixMgr *mgr = CFolixMgr::Get();
    for (const char *name : {"kwn", "mp4"})
        if (!mgr->FindPlugin((std::string("libfolix_") + name + ".so").c_str()))
            mgr->LoadFolder(std::string(TRIMEL_LIB_DIR) + "/plugin/folix_" + name + "/");
}

// The file name is the only cache key: a second call with the same name and container but another
// length or sound setting gets the first file back.
std::string MakeCamera(const std::string &name, int seconds, bool withSound,
                       const std::string &container) {
    const std::string path = Scratch(name + "." + container);
    if (fs::exists(path)) return path;
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=size=320x240:rate=25:duration=" + duration};
    if (withSound) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=16000:duration=" + duration,
                                 "-c:a", "aac", "-ac", "1"});
    }
    // ffmpeg writes to a ".part." name, renamed only on success, so an aborted run leaves nothing
    // that the exists check would accept. The container stays the last extension because ffmpeg
    // picks the output format from it.
    args.insert(args.end(), {"-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                             "-shortest", path + ".part." + container});
    if (!trimel_test::Ffmpeg(args)) return {};
    fs::rename(path + ".part." + container, path);
    return path;
}

std::vector<Fix> MakeFixes(uint64_t beginUs, int count) {
    std::vector<Fix> fixes;
    for (int i = 0; i < count; ++i) {
        Fix f;
        f.utcUs = beginUs + static_cast<uint64_t>(i) * 1000000u;
        // Whole micro-minutes, so the log's text holds the value exactly.
        f.latitude = 52.0 + (31.123456 + i * 0.012345) / 60.0;
        f.longitude = -(13.0 + (24.654321 + i * 0.023456) / 60.0);
        f.knots = 10.0 + i * 1.5;
        // Wraps to stay below 360: fix 19 gives 45 + 323 = 368, so 8.
        f.course = (45 + 17 * i) % 360;
        fixes.push_back(f);
    }
    return fixes;
}

namespace {

// Degrees and minutes run together without a separator, so both need zero padding: 52 degrees
// 31.123456 minutes becomes "5231.123456,N", and 13 degrees west with three digits starts with
// "013".
std::string Coordinate(double degrees, int degreeDigits, char positive, char negative) {
    const double a = std::fabs(degrees);
    const int whole = static_cast<int>(a);
    char text[64];
    std::snprintf(text, sizeof text, "%0*d%09.6f,%c", degreeDigits, whole, (a - whole) * 60.0,
                  degrees >= 0 ? positive : negative);
    return text;
}

}  // namespace

void WriteNmea(const std::string &path, const std::vector<Fix> &fixes) {
    std::ofstream out(path, std::ios::binary);
    for (const Fix &f : fixes) {
        // Sentences carry whole seconds here; any microseconds left over are dropped.
        const time_t seconds = static_cast<time_t>(f.utcUs / 1000000);
        struct tm tm {};
        gmtime_r(&seconds, &tm);
        char when[64], date[64], speed[64];
        std::snprintf(when, sizeof when, "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year % 100);
        // One string fills two fields, speed and course, such as "10.0,45.0".
        std::snprintf(speed, sizeof speed, "%.1f,%d.0", f.knots, f.course);
        out << NmeaSentence(
            std::string("GPRMC,") + when + ",A," + Coordinate(f.latitude, 2, 'N', 'S') + "," +
            Coordinate(f.longitude, 3, 'E', 'W') + "," + speed + "," + date + ",,,A");
    }
}

bool MakeGrec(const std::string &out, const std::string &camera, uint64_t beginUs,
              const std::string &audio, const std::string &nmea) {
    // The begin time is passed in whole seconds. An empty audio or nmea argument leaves its option
    // out.
    std::vector<std::string> args = {std::string(TRIMEL_BUILD_DIR) + "/bin/trimel",
                                     "mkrec",
                                     "-y",
                                     "-o",
                                     out,
                                     "--begin",
                                     std::to_string(beginUs / 1000000)};
    if (!audio.empty()) args.insert(args.end(), {"--audio", audio});
    if (!nmea.empty()) args.insert(args.end(), {"--gps", nmea});
    args.push_back(camera);
    return trimel_test::RunProgram(args) == 0;
}

namespace {

// ddmm.mmmm with its hemisphere as signed degrees.
bool Degrees(const std::string &value, const std::string &hemisphere, int degreeDigits,
             char negative, double &out) {
    // For "5231.123456" with two degree digits, 52 + 31.123456 / 60 gives about 52.5187. A single
    // letter other than the negative one counts as positive.
    if (value.size() < static_cast<size_t>(degreeDigits) + 2) return false;
    const double whole = std::atof(value.substr(0, degreeDigits).c_str());
    const double minutes = std::atof(value.substr(degreeDigits).c_str());
    out = whole + minutes / 60.0;
    if (hemisphere.size() != 1) return false;
    if (hemisphere[0] == negative) out = -out;
    return true;
}

}  // namespace

bool ParseRmc(const std::string &sentence, Fix &fix, bool &valid) {
    if (sentence.size() < 10 || sentence[0] != '$' || sentence.compare(1, 5, "GPRMC") != 0)
        return false;
    const size_t star = sentence.find('*');
    if (star == std::string::npos || sentence.substr(star + 3) != "\r\n") return false;
    // The checksum is the XOR of the characters between '$' and '*', both excluded.
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    if (std::strtoul(sentence.substr(star + 1, 2).c_str(), nullptr, 16) != sum) return false;
    std::vector<std::string> fields;
    std::stringstream body(sentence.substr(1, star - 1));
    for (std::string field; std::getline(body, field, ',');) fields.push_back(field);
    // Field 0 is "GPRMC", so time is field 1 and date field 9. The time must be exactly six
    // digits: "120000.00", the form WriteNmea writes, is refused.
    if (fields.size() < 10 || fields[1].size() != 6 || fields[9].size() != 6) return false;
    // A status other than "A" still returns true with speed, course and time filled in, but leaves
    // the position in fix untouched.
    valid = fields[2] == "A";
    if (valid && (!Degrees(fields[3], fields[4], 2, 'S', fix.latitude) ||
                  !Degrees(fields[5], fields[6], 3, 'W', fix.longitude)))
        return false;
    fix.knots = std::atof(fields[7].c_str());
    fix.course = std::atoi(fields[8].c_str());
    struct tm tm {};
    tm.tm_hour = std::atoi(fields[1].substr(0, 2).c_str());
    tm.tm_min = std::atoi(fields[1].substr(2, 2).c_str());
    tm.tm_sec = std::atoi(fields[1].substr(4, 2).c_str());
    tm.tm_mday = std::atoi(fields[9].substr(0, 2).c_str());
    tm.tm_mon = std::atoi(fields[9].substr(2, 2).c_str()) - 1;
    // tm_year counts from 1900, so a two-digit year 25 becomes 125, meaning 2025.
    tm.tm_year = 100 + std::atoi(fields[9].substr(4, 2).c_str());
    fix.utcUs = static_cast<uint64_t>(timegm(&tm)) * 1000000u;
    return true;
}

// Returns an empty list when the file can't be opened. A failed read ends the loop just as the end
// of the file does.
std::vector<PlainFrame> ReadWithPlugin(const std::string &file, uint32_t type) {
    LoadRealPlugins();
    int result = 1;
    std::unique_ptr<CFolix> recording =
        CFolixMgr::Get()->OpenFile(nullptr, file.c_str(), 0, nullptr, 0, 1, &result);
    std::vector<PlainFrame> frames;
    if (!recording) return frames;
    recording->SeekBegin();
    for (;;) {
        // Cleared for each read, so a slot the plugin leaves alone has length 0 and is skipped.
        FOLIX_FRAME pair[2] = {};
        if (recording->ReadFrame(&pair[0], &pair[1]) != 0) break;
        // The order the reader hands them on: second record first.
        for (const FOLIX_FRAME *f : {&pair[1], &pair[0]})
            if (f->length != 0 && f->type == type)
                frames.push_back({f->timestamp, f->type, {f->data, f->data + f->length}});
    }
    recording->Close();
    return frames;
}

}  // namespace trimel_test
