// trimel framelog: one line per frame record of a recording as a plugin hands it to the
// library (type, timestamp, length, CRC-32 of the data), for stored reference logs: the same
// recording gives the same log on every machine.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

#include "arg_reader.h"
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
    CArgReader args("framelog", argc, argv);
    std::string pluginName;
    int32_t channel = 0;
    bool help = false;
    std::vector<std::string> files;
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help = true;
        } else if (args.Option("--channel", nullptr, channel, 0, 9) ||
                   args.Option("--plugin", nullptr, pluginName)) {
        } else if (!args.Operand(files)) {
            args.Unknown();
        }
    }
    if (help && !args.Failed()) {
        Usage(stdout);
        return 0;
    }
    if (!args.Failed() && files.size() != 1)
        args.Fail(files.empty() ? "no recording given" : "one recording at a time");
    if (args.Failed()) return 2;
    const std::string &path = files.front();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "trimel framelog: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const std::unique_ptr<PluginLibrary> plugin = FindPlugin(path, pluginName);
    if (!plugin || !plugin->FEOpenFile || !plugin->FEReadFrame) {
        std::fprintf(stderr, "trimel framelog: %s: no plugin reads it\n", path.c_str());
        return 1;
    }
    FOLIX_HANDLE handle = 0;
    const int opened = plugin->FEOpenFile(path.c_str(), channel, nullptr, 0, 0, &handle);
    if (opened != 0) {
        std::fprintf(stderr, "trimel framelog: %s cannot open channel %d of %s (%d)\n",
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
