// Reads a recording through the FOLIX_* functions of the plugin linked into a fuzz target, as
// the library does: open, every query, every frame forward (with both request codes), a seek
// into the middle, key frames backwards, a rewind, close. Every frame handed out must be
// readable for its whole length (the address sanitizer checks each byte). Single-threaded.
#pragma once

#include "folix.h"

namespace trimel_fuzz {

// The functions only some plugins export; null when the plugin has none.
struct PluginExtras {
    FOLIX_FEBackwardIFrame_t backwardIFrame = nullptr;
    FOLIX_CheckWaterMark_t checkWaterMark = nullptr;
};

// Opens path (in-file channel) with the linked plugin and reads it as above; with checkName,
// asks the plugin's name check first, as the library does before it opens a file. Gives up after
// a bounded number of reads, so a plugin that never reports the end does not hang the run
// (the fuzzer's time-out shows that instead).
void ReadRecording(const char *path, int channel, const PluginExtras &extras = {},
                   bool checkName = true);

}  // namespace trimel_fuzz
