// Test helpers for the plugin tests: make media into the test scratch folder with ffmpeg,
// read ffprobe's packet list, and load a plugin's FOLIX_* functions.
#ifndef TESTS_PLUGINS_MEDIA_TOOL_H
#define TESTS_PLUGINS_MEDIA_TOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "folix.h"
#include "support/nmea_sentence.h"
#include "support/run_program.h"

namespace trimel_test {

// TRIMEL_TEST_TMP/plugins/PROGRAM/name (a folder of its own per test program).
std::string TmpPath(const std::string &name);

// Makes TmpPath(name) with ffmpeg from args (as Ffmpeg does, the same bytes on every
// machine) and returns its path; an empty string when ffmpeg failed.
std::string Make(const std::string &name, const std::vector<std::string> &args);

struct Packet {
    int64_t pts = 0, dts = 0;  // in the stream time base; INT64_MIN when absent
    double ptsTime = 0, dtsTime = 0;
    int64_t size = 0;
    bool key = false;
};
// ffprobe's packets of one stream ("v:0", "a:0") in file order.
std::vector<Packet> Probe(const std::string &path, const std::string &stream);

// The parameter-set kinds (folix::kParamVps/Sps/Pps) an Annex-B buffer carries; h265
// selects the codec.
uint8_t ParamKinds(bool h265, const std::vector<uint8_t> &data);

// What FFmpeg's decoders complain about when they decode a file: "" for a clean stream.
std::string DecodeErrors(const std::string &path);

// Writes text into a file; true on success.
bool WriteFile(const std::string &path, const std::string &text);

// The FOLIX_* functions of a plugin library loaded with dlopen (null for those it lacks).
struct Plugin {
    void *module = nullptr;
#define TEST_PLUGIN_MEMBER(name) FOLIX_##name##_t name = nullptr;
    FOLIX_FUNCTIONS(TEST_PLUGIN_MEMBER)
#undef TEST_PLUGIN_MEMBER
    std::string error;

    explicit Plugin(const std::string &name);  // "mp4" -> TRIMEL_LIB_DIR/plugin/folix_mp4/...
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
};

// One frame as returned by a read, copied out of the plugin's buffers.
struct Frame {
    uint64_t timestamp = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// Calls read (FEReadFrame or FEForwardIFrame) once with the request code in the second
// record; appends the non-empty records; returns the plugin's result.
int ReadOnce(FOLIX_FEReadFrame_t read, FOLIX_HANDLE handle, std::vector<Frame> &frames,
             uint32_t request = FOLIX_REQUEST_PLAIN);
// Reads until the plugin reports the end (at most limit reads).
std::vector<Frame> ReadAll(const Plugin &plugin, FOLIX_HANDLE handle, size_t limit = 100000);

}  // namespace trimel_test

#endif
