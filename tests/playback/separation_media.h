// Media for the source-reader and separation tests, made at test time: camera files with
// ffmpeg, NMEA logs with known fixes, .grec recordings with `trimel mkrec`, and the real
// recording plugins loaded into the plugin manager. Test code only, on the test's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace playback_test {

// One GPS fix of a generated log: the values a $GPRMC sentence of it carries.
struct Fix {
    uint64_t utcUs = 0;
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    double knots = 0;      // one decimal
    int course = 0;        // whole degrees
};

// A path in this program's scratch folder for the playback tests.
std::string Scratch(const std::string &name);
// Loads the built kwn and mp4 plugins into the plugin manager unless it has them.
void LoadRealPlugins();

// H.264 320x240 at 25 fps, a key frame every 25 frames, no B-frames, with a 440 Hz tone
// unless silent; `seconds` long. Made once per name. Empty on failure.
std::string MakeCamera(const std::string &name, int seconds, bool withSound = true,
                       const std::string &container = "mp4");
// `count` fixes one second apart from beginUs, moving north-east; written as $GPRMC lines.
std::vector<Fix> MakeFixes(uint64_t beginUs, int count);
void WriteNmea(const std::string &path, const std::vector<Fix> &fixes);
// `trimel mkrec -o out --begin beginUs --audio audio [--gps nmea] camera`; true on success.
bool MakeGrec(const std::string &out, const std::string &camera, uint64_t beginUs,
              const std::string &audio, const std::string &nmea);

// Checks a $GPRMC sentence: "*HH\r\n" checksum, fields; fills fix. False when malformed.
bool ParseRmc(const std::string &sentence, Fix &fix, bool &valid);

// The frames of one type a plugin hands out for the file from its start (SeekBegin), through
// a recording object of its own.
struct PlainFrame {
    uint64_t timestamp = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
std::vector<PlainFrame> ReadWithPlugin(const std::string &file, uint32_t type);

}  // namespace playback_test
