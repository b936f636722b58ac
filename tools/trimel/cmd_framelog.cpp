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

#include "command_table.h"
#include "folix.h"
#include "input_file.h"
#include "open_params.h"
#include "option_table.h"
#include "output_file.h"
#include "plugin_library.h"

namespace {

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
            if (plugin->Name() == name.substr(name.rfind('/') + 1)) return plugin;
        } else if (plugin->CheckFileName && plugin->CheckFileName(path.c_str()) == 0) {
            return plugin;
        }
    }
    return nullptr;
}

void PrintFrame(FILE *out, const FOLIX_FRAME &frame) {
    if (frame.length == 0) return;
    std::fprintf(out, "%" PRIu32 ", %" PRIu64 ", %" PRIu32 ", 0x%08" PRIx32 "\n", frame.type,
                 frame.timestamp, frame.length, Crc32(frame.data, frame.length));
}

int RunFramelog(int argc, char **argv) {
    std::string pluginName, output;
    int32_t channel = 0;
    bool replace = false;
    COptionTable table("framelog", "FILE",
                       "Prints each frame record a recording plugin reads from FILE, in order:\n"
                       "type, timestamp (microseconds since 1970), length, CRC-32 of the data.");
    table.Output(output, COptionTable::kStream, "output file (default and -: standard output)")
        .Replace(replace)
        .Number("--channel", "N", channel, 0, 9, "camera channel of the recording (default 0)")
        .Plugin(pluginName)
        .UtcOffset();
    std::vector<std::string> files;
    const int parsed = table.Parse(argc, argv, files);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    if (files.size() != 1)
        return table.Mistake(files.empty() ? "no recording given" : "one recording at a time");
    const std::string &path = files.front();
    const bool toFile = !output.empty() && output != "-";
    COutputFile out("framelog", output);
    if (toFile) {
        if (const int rc = out.Check({path}, replace)) return rc;
    }
    if (const int rc = CInputFile::Check("framelog", path)) return rc;
    if (toFile) {
        if (const int rc = out.Create()) return rc;
    }
    const std::unique_ptr<PluginLibrary> plugin = FindPlugin(path, pluginName);
    if (!plugin || !plugin->FEOpenFile || !plugin->FEReadFrame)
        return CInputFile::Unreadable("framelog", path, pluginName);
    FOLIX_HANDLE handle = 0;
    const int opened = plugin->FEOpenFile(path.c_str(), channel, COpenParams::Records(),
                                          COpenParams::Count(), 0, &handle);
    if (opened != 0) {
        if (channel > 0)
            return CInputFile::Fail("framelog", path,
                                    "no camera " + std::to_string(channel) + " to read");
        return CInputFile::Unreadable("framelog", path, plugin->Name());
    }
    FILE *to = toFile ? out.Stream() : stdout;
    std::fprintf(to, "# type, timestamp, length, crc32\n");
    for (;;) {
        FOLIX_FRAME first{}, second{};
        second.type = FOLIX_REQUEST_PLAIN;
        if (plugin->FEReadFrame(handle, &first, &second) != 0) break;
        PrintFrame(to, first);
        PrintFrame(to, second);
    }
    if (plugin->FECloseFile) plugin->FECloseFile(handle);
    if (toFile) return out.Commit();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "trimel framelog: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

TrimelCommand reg("framelog", "print type, time, length and CRC-32 of every frame record",
                  RunFramelog);

}  // namespace
