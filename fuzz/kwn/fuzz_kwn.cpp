// The .grec plugin on any bytes: the input is the recording; each of its first three cameras
// is read through the plugin's functions, backward steps and frame-mark checks included.
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/plugin_reader.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool initialized = (FOLIX_Initialize(), true);
    (void)initialized;
    if (size > kMaxInput) return 0;
    const std::string path = trimel_fuzz::WriteScratchFile("rec.grec", data, size);
    if (path.empty()) __builtin_trap();
    trimel_fuzz::PluginExtras extras;
    extras.backwardIFrame = FOLIX_FEBackwardIFrame;
    extras.checkWaterMark = FOLIX_CheckWaterMark;
    for (int channel = 0; channel < 3; ++channel)
        trimel_fuzz::ReadRecording(path.c_str(), channel, extras);
    return 0;
}
