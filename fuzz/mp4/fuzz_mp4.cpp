// The mp4 plugin on any bytes: byte 0 picks the recording's name (.mp4, .mkv, .ts or .h264;
// the plugin decides by content, the name only matters for the sidecar) and the in-file
// channel, and whether a GPS sidecar log (NAME.nmea) lies beside it; with a sidecar, the next
// two bytes give its length and it follows; the rest is the recording. The plugin's name
// check opens and probes the whole file as the open does (the same code, costing as much
// again), so it runs only when bit 4 of byte 0 asks for it.
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/plugin_reader.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Larger recordings only make each run slower; the demuxers' reach is the same.
constexpr size_t kMaxInput = 256 * 1024;

}  // namespace

// A damaged file can make libavformat allocate and free thousands of buffers above the
// sanitizer's large-block size in one open; a full 256 MiB quarantine of those, each in its own
// mapping, grew the process past 2 GB (the same input needs about 1 MB of heap in a plain
// build). A smaller quarantine still catches use after free within an input.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1 || size > kMaxInput) return 0;
    static const char *const kNames[] = {"rec.mp4", "rec.mkv", "rec.ts", "rec.h264"};
    const uint8_t selector = data[0];
    ++data;
    --size;
    const std::string name = kNames[selector & 3];
    const int channel = (selector >> 3) & 1;
    if (selector & 4) {
        size_t length = trimel_fuzz::TakeLe16(data, size);
        if (length > size) length = size;
        if (trimel_fuzz::WriteScratchFile("rec.nmea", data, length).empty()) __builtin_trap();
        data += length;
        size -= length;
    } else {
        trimel_fuzz::RemoveScratchFile("rec.nmea");
    }
    const std::string path = trimel_fuzz::WriteScratchFile(name, data, size);
    if (path.empty()) __builtin_trap();
    trimel_fuzz::ReadRecording(path.c_str(), channel, {}, (selector & 0x10) != 0);
    trimel_fuzz::RemoveScratchFile(name);
    return 0;
}
