// Media and library set-up for the playback tests: MP4 recordings made with ffmpeg, .grec
// recordings made with `trimel mkrec`, ffmpeg's per-frame picture MD5s, and the library's
// plugins and display library found in the build tree. Test code only, on the test's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trimel_test {

// Points the library at the build tree (plugins, display library) and loads the plugins.
void InitLibrary();

struct ClipSpec {
    std::string name;  // file name in the scratch folder (.mp4)
    int seconds = 3;   // duration
    int width = 352, height = 288;
    int gop = 25;              // a key frame every gop frames (25 fps)
    std::string creationTime;  // ISO 8601 UTC, e.g. 2026-12-15T06:00:00Z
    bool sound = false;        // an 8 kHz sine tone
    int toneHz = 440;
    std::string codec = "libx264";  // or libx265
    int bframes = 0;                // B-frames between references (ffmpeg's default is 3)
    // Frames of random noise coded losslessly (each about width x height bytes), instead of
    // the test pattern: large frames of a size the test chooses.
    bool noise = false;
};
// Makes the clip (once per program); its path, empty when ffmpeg failed.
std::string MakeMp4(const ClipSpec &spec);

// A two-camera .grec with A-law sound (a 440 Hz tone on camera 0, 660 Hz on camera 1) and a
// GPS fix every second from begin on (made once). The cameras are MP4 clips of the given
// length; marked: the frames carry keyed watermarks (the key is not given to the plugin).
std::string MakeGrec(const std::string &name, int seconds, const std::string &begin,
                     bool marked = false);

// Picture MD5s of every frame of path, decoded by ffmpeg to yuv420p, by presentation time in
// microseconds from the stream's start.
std::map<int64_t, std::string> FrameMd5(const std::string &path);

// MD5 (lower-case hex) of a 4:2:0 picture given plane by plane with their pitches.
std::string PictureMd5(const uint8_t *y, int yPitch, const uint8_t *u, const uint8_t *v,
                       int uvPitch, int width, int height);

// Microseconds since 1970 of an ISO 8601 UTC time.
uint64_t UtcUs(const std::string &iso);

}  // namespace trimel_test
