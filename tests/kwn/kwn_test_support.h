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

namespace kwntest {

namespace fs = std::filesystem;

struct Plugin {
    void *lib = nullptr;
    fs::path folder;
#define KWN_FN(name) name##_t name = nullptr;
    KWN_FN(FOLIX_Initialize)
    KWN_FN(FOLIX_CheckFileName)
    KWN_FN(FOLIX_CheckFolder)
    KWN_FN(FOLIX_SearchDay)
    KWN_FN(FOLIX_SearchFile)
    KWN_FN(FOLIX_SearchAlarmFile)
    KWN_FN(FOLIX_SearchEvent)
    KWN_FN(FOLIX_FEOpenFile)
    KWN_FN(FOLIX_FECloseFile)
    KWN_FN(FOLIX_FESeekBegin)
    KWN_FN(FOLIX_FEGetFileInfo)
    KWN_FN(FOLIX_FEGetTerminalInfo)
    KWN_FN(FOLIX_FEGetIOName)
    KWN_FN(FOLIX_FEGetWaveFormat)
    KWN_FN(FOLIX_FEGetVideoDecode)
    KWN_FN(FOLIX_FEReadFrame)
    KWN_FN(FOLIX_FEForwardIFrame)
    KWN_FN(FOLIX_FESeekIFrame)
    KWN_FN(FOLIX_CheckWaterMark)
    KWN_FN(FOLIX_FECopyFile)
#undef KWN_FN

    // Copies the built plugin into `dir` and loads it from there.
    bool Load(const fs::path &dir);
    ~Plugin();
    void WriteIni(const std::string &text) const;
};

// The process-wide plugin copy (in TRIMEL_TEST_TMP/kwn/plugin).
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
Synthetic WriteSynthetic(const fs::path &file, int channels, int seconds, int gop,
                         uint64_t beginUs, bool finish = true);

// Runs ffmpeg with the arguments (test media only); true on success.
bool Ffmpeg(const std::string &args);

}  // namespace kwntest
