// Test helpers for the kwn plugin: the plugin loaded from a private folder (so a test can put
// libfolix_kwn.ini beside it), synthetic recordings written with CGrecWriter, and camera files
// made with the ffmpeg command.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "folix.h"
#include "folix_kwn.h"
#include "grec_format.h"

// The plugin functions the tests call.
#define KWN_FUNCTIONS(X)       \
    X(FOLIX_Initialize)        \
    X(FOLIX_CheckFileName)     \
    X(FOLIX_CheckFolder)       \
    X(FOLIX_SearchDay)         \
    X(FOLIX_SearchFile)        \
    X(FOLIX_SearchAlarmFile)   \
    X(FOLIX_SearchEvent)       \
    X(FOLIX_FEOpenFile)        \
    X(FOLIX_FECloseFile)       \
    X(FOLIX_FESeekBegin)       \
    X(FOLIX_FEGetFileInfo)     \
    X(FOLIX_FEGetTerminalInfo) \
    X(FOLIX_FEGetIOName)       \
    X(FOLIX_FEGetWaveFormat)   \
    X(FOLIX_FEGetVideoDecode)  \
    X(FOLIX_FEReadFrame)       \
    X(FOLIX_FEForwardIFrame)   \
    X(FOLIX_FESeekIFrame)      \
    X(FOLIX_CheckWaterMark)    \
    X(FOLIX_FECopyFile)

namespace kwntest {

namespace fs = std::filesystem;

struct Plugin {
    void *lib = nullptr;
    fs::path folder;
#define KWN_MEMBER(name) name##_t name = nullptr;
    KWN_FUNCTIONS(KWN_MEMBER)
#undef KWN_MEMBER

    // Copies the built plugin into `dir` and loads it from there.
    bool Load(const fs::path &dir);
    ~Plugin();
    void WriteIni(const std::string &text) const;
};

// The process-wide plugin copy (in TRIMEL_TEST_TMP/kwn/plugin-PROGRAM).
Plugin &SharedPlugin();
fs::path TmpDir(const std::string &name);  // a fresh, empty scratch folder

struct ReadFrame {
    uint64_t timestampUs;
    uint32_t type;
    std::vector<uint8_t> data;
    bool operator==(const ReadFrame &) const = default;
};

// Every frame of a channel through FOLIX_FEReadFrame (both records of each read, in order).
std::vector<ReadFrame> ReadAll(const Plugin &p, FOLIX_HANDLE h, uint32_t request = 0);
FOLIX_HANDLE OpenOk(const Plugin &p, const fs::path &file, int channel);

// A synthetic recording: `channels` cameras, 25 video frames a second with a key frame every
// `gop` frames, 20 ms audio frames, a shared info frame every 200 ms; `seconds` long.
struct Synthetic {
    grec::Header header;
    std::vector<std::vector<ReadFrame>> expected;  // per camera, in file order
};
Synthetic WriteSynthetic(const fs::path &file, int channels, int seconds, int gop, uint64_t beginUs,
                         bool finish = true);

// Runs ffmpeg with the arguments (test media only); true on success.
bool Ffmpeg(const std::string &args);

}  // namespace kwntest
