// The raw-stream plugin on any bytes: byte 0 picks the name's extension (.h264, .264, .h265 or
// .265, which names the codec the plugin expects), the rest is the stream.
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/plugin_reader.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr size_t kMaxInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1 || size > kMaxInput) return 0;
    static const char *const kNames[] = {"rec.h264", "rec.264", "rec.h265", "rec.265"};
    const std::string name = kNames[data[0] & 3];
    const std::string path = trimel_fuzz::WriteScratchFile(name, data + 1, size - 1);
    if (path.empty()) __builtin_trap();
    trimel_fuzz::ReadRecording(path.c_str(), 0);
    trimel_fuzz::RemoveScratchFile(name);
    return 0;
}
