// Test helpers for the plugin tests: run ffmpeg/ffprobe (no shell), make media into the
// test scratch folder, read ffprobe's packet list, and load a plugin's FOLIX_* functions.
#ifndef TESTS_PLUGINS_MEDIA_TOOL_H
#define TESTS_PLUGINS_MEDIA_TOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "folix.h"

namespace media_tool {

// Runs argv[0] found on PATH with the arguments; returns its exit status (-1 when it could
// not run). Standard output goes to *out when given, else to /dev/null; standard error goes
// to *out as well when withErrors is set, else it is dropped.
int Run(const std::vector<std::string> &argv, std::string *out = nullptr, bool withErrors = false);

// TRIMEL_TEST_TMP/plugins/PROGRAM/name (a folder of its own per test program).
std::string TmpPath(const std::string &name);

// Runs "ffmpeg -y -v error <args> <output>" and returns the output path; an empty string
// when ffmpeg failed.
std::string Make(const std::string &name, const std::vector<std::string> &args);

struct Packet {
    int64_t pts = 0, dts = 0;  // in the stream time base; INT64_MIN when absent
    double ptsTime = 0, dtsTime = 0;
    int64_t size = 0;
    bool key = false;
};
// ffprobe's packets of one stream ("v:0", "a:0") in file order.
std::vector<Packet> Probe(const std::string &path, const std::string &stream);

// "$" + body + "*" + its checksum + CRLF: an NMEA sentence as a receiver writes it.
std::string NmeaSentence(const std::string &body);

// The parameter-set kinds (folix::kParamVps/Sps/Pps) an Annex-B buffer carries; h265
// selects the codec.
uint8_t ParamKinds(bool h265, const std::vector<uint8_t> &data);

// What FFmpeg's decoders complain about when they decode a file: "" for a clean stream.
std::string DecodeErrors(const std::string &path);

// Writes text into a file; true on success.
bool WriteFile(const std::string &path, const std::string &text);

// The FOLIX_* functions of a plugin library loaded with dlopen.
struct Plugin {
    void *module = nullptr;
    FOLIX_CheckFileName_t CheckFileName = nullptr;
    FOLIX_FEOpenFile_t FEOpenFile = nullptr;
    FOLIX_FECloseFile_t FECloseFile = nullptr;
    FOLIX_FESeekBegin_t FESeekBegin = nullptr;
    FOLIX_FEGetFileInfo_t FEGetFileInfo = nullptr;
    FOLIX_FEGetTerminalInfo_t FEGetTerminalInfo = nullptr;
    FOLIX_FEGetIOName_t FEGetIOName = nullptr;
    FOLIX_FEGetWaveFormat_t FEGetWaveFormat = nullptr;
    FOLIX_FEGetVideoDecode_t FEGetVideoDecode = nullptr;
    FOLIX_FEReadFrame_t FEReadFrame = nullptr;
    FOLIX_FEForwardIFrame_t FEForwardIFrame = nullptr;
    FOLIX_FESeekIFrame_t FESeekIFrame = nullptr;
    FOLIX_Initialize_t Initialize = nullptr;
    FOLIX_UnInitialize_t UnInitialize = nullptr;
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

}  // namespace media_tool

#endif
