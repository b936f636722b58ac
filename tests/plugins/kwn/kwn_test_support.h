// Test helpers for the kwn plugin: the plugin loaded from a private folder (so a test can put
// libfolix_kwn.ini beside it) and synthetic recordings written with CGrecWriter.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "folix.h"
#include "folix_kwn.h"
#include "grec_format.h"
#include "support/run_program.h"

namespace trimel_test {

namespace fs = std::filesystem;

// The plugin's functions under their exported names (null for those it lacks).
struct KwnPlugin {
    void *lib = nullptr;
    fs::path folder;
#define KWN_MEMBER(name) FOLIX_##name##_t FOLIX_##name = nullptr;
    FOLIX_FUNCTIONS(KWN_MEMBER)
#undef KWN_MEMBER

    // Copies the built plugin into `dir` and loads it from there.
    bool Load(const fs::path &dir);
    ~KwnPlugin();
    void WriteIni(const std::string &text) const;
};

// The process-wide plugin copy (in TRIMEL_TEST_TMP/kwn/plugin-PROGRAM).
KwnPlugin &SharedPlugin();
fs::path TmpDir(const std::string &name);  // a fresh, empty scratch folder

struct ReadFrame {
    uint64_t timestampUs;
    uint32_t type;
    std::vector<uint8_t> data;
    bool operator==(const ReadFrame &) const = default;
};

// Every frame of a channel through FOLIX_FEReadFrame (both records of each read, in order).
std::vector<ReadFrame> ReadAll(const KwnPlugin &p, FOLIX_HANDLE h, uint32_t request = 0);
FOLIX_HANDLE OpenOk(const KwnPlugin &p, const fs::path &file, int channel);

// A synthetic recording: `channels` cameras, 25 video frames a second with a key frame every
// `gop` frames, 20 ms audio frames, a shared info frame every 200 ms; `seconds` long.
struct Synthetic {
    grec::Header header;
    std::vector<std::vector<ReadFrame>> expected;  // per camera, in file order
};
Synthetic WriteSynthetic(const fs::path &file, int channels, int seconds, int gop, uint64_t beginUs,
                         bool finish = true);

}  // namespace trimel_test
