// trimel framelog: one line per frame record of a recording as a plugin hands it to the
// library (type, timestamp, length, CRC-32 of the data), for stored reference logs: the same
// recording gives the same log on every machine.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/crc.h>
}

#include "command_table.h"
#include "folix.h"
#include "plugin_library.h"

namespace {

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: trimel framelog [--channel N] [--plugin NAME] FILE\n"
                 "\n"
                 "Prints each frame record a recording plugin reads from FILE, in order:\n"
                 "  type, timestamp (microseconds since 1970), length, CRC-32 of the data\n"
                 "  --channel N    camera channel of the recording (default 0)\n"
                 "  --plugin NAME  use libfolix_NAME.so (default: the first plugin that\n"
                 "                 reads the file, by file name)\n");
}

// The standard CRC-32 (as zlib and PNG compute it).
uint32_t Crc32(const uint8_t *data, size_t length) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, data, length) ^ UINT32_MAX;
}

// The plugin that reads the file: the named one, or the first one that says it reads it.
std::unique_ptr<PluginLibrary> FindPlugin(const std::string &path, const std::string &name) {
    for (const std::string &file : PluginLibrary::Installed()) {
        auto plugin = std::make_unique<PluginLibrary>();
        if (!plugin->Load(file)) continue;
        if (!name.empty()) {
            if (plugin->Name() == "libfolix_" + name + ".so") return plugin;
        } else if (plugin->CheckFileName && plugin->CheckFileName(path.c_str()) == 0) {
            return plugin;
        }
    }
    return nullptr;
}

void PrintFrame(const FOLIX_FRAME &frame) {
    if (frame.length == 0) return;
    std::printf("%" PRIu32 ", %" PRIu64 ", %" PRIu32 ", 0x%08" PRIx32 "\n", frame.type,
                frame.timestamp, frame.length, Crc32(frame.data, frame.length));
}

int RunFramelog(int argc, char **argv) {
    std::string path, pluginName;
    int channel = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--channel" && i + 1 < argc) {
            char *end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || value < 0 || value > 9) {
                std::fprintf(stderr, "framelog: --channel takes 0 to 9\n");
                return 2;
            }
            channel = int(value);
        } else if (arg == "--plugin" && i + 1 < argc) {
            pluginName = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            Usage(stderr);
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (path.empty()) {
        Usage(stderr);
        return 2;
    }
    const std::unique_ptr<PluginLibrary> plugin = FindPlugin(path, pluginName);
    if (!plugin || !plugin->FEOpenFile || !plugin->FEReadFrame) {
        std::fprintf(stderr, "framelog: no plugin reads %s\n", path.c_str());
        return 1;
    }
    FOLIX_HANDLE handle = 0;
    const int opened = plugin->FEOpenFile(path.c_str(), channel, nullptr, 0, 0, &handle);
    if (opened != 0) {
        std::fprintf(stderr, "framelog: %s cannot open channel %d of %s (%d)\n",
                     plugin->Name().c_str(), channel, path.c_str(), opened);
        return 1;
    }
    std::printf("# type, timestamp, length, crc32\n");
    for (;;) {
        FOLIX_FRAME first{}, second{};
        second.type = FOLIX_REQUEST_PLAIN;
        if (plugin->FEReadFrame(handle, &first, &second) != 0) break;
        PrintFrame(first);
        PrintFrame(second);
    }
    if (plugin->FECloseFile) plugin->FECloseFile(handle);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

TrimelCommand reg("framelog", "print type, time, length and CRC-32 of every frame record",
                  RunFramelog);

}  // namespace
