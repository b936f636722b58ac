// trimel capture: the picture a host shows at a moment of a recording, written as JPEG or BMP
// through the library's captures. The recording is opened without a window, so no display is
// needed: the library decodes the pictures into memory. Runs on the main thread.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "host_library.h"
#include "playback_handle.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: trimel capture --at MS [-o OUT.jpg|OUT.bmp] [--channel N]\n"
                 "                      [--plugin NAME] FILE\n"
                 "\n"
                 "Writes the picture shown MS milliseconds after the recording's begin: the\n"
                 "picture due at that time (the last one not later than it).\n"
                 "  --at MS       time from the begin, 0 to the recording's duration\n"
                 "  -o OUT        output file; .jpg/.jpeg writes JPEG, .bmp a 24-bit BMP\n"
                 "                (default: capture.jpg in the current folder)\n"
                 "  --channel N   camera of a multi-camera recording (default 0)\n"
                 "  --plugin      plugin library to read with (default: each in turn)\n");
}

enum class Kind { Jpeg, Bmp, Unknown };

Kind KindOf(const std::string &path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Kind::Unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "bmp") return Kind::Bmp;
    return Kind::Unknown;
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "trimel capture: %s\n", message.c_str());
    return 1;
}

int RunCapture(int argc, char **argv) {
    CArgReader args("capture", argc, argv);
    bool help = false;
    int32_t at = -1, channel = 0;
    std::string output = "capture.jpg", plugin;
    std::vector<std::string> files;
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help = true;
        } else if (args.Option("--at", nullptr, at, 0, INT32_MAX) ||
                   args.Option("--channel", nullptr, channel, 0, 9) ||
                   args.Option("-o", "--output", output) ||
                   args.Option("--plugin", nullptr, plugin)) {
        } else if (!args.Operand(files)) {
            args.Unknown();
        }
    }
    if (help && !args.Failed()) {
        Usage(stdout);
        return 0;
    }
    if (!args.Failed() && at < 0) args.Fail("no time given (--at MS)");
    if (!args.Failed() && files.size() != 1)
        args.Fail(files.empty() ? "no recording given" : "one recording at a time");
    const Kind kind = KindOf(output);
    if (!args.Failed() && kind == Kind::Unknown)
        args.Fail("the output must end in .jpg, .jpeg or .bmp: " + output);
    if (args.Failed()) return 2;
    const std::string &file = files.front();

    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return Fail(file + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return Fail(file + ": is a folder, not a recording");
    HostLibrary lib;
    if (!lib.Load()) return Fail("cannot load the library: " + lib.Error());
    EXPORT(lib, TRIMEL_Initialize)();
    int result = 0;
    {
        CPlaybackHandle handle(lib);
        TRIMEL_FILEINFO info{};
        const int opened = handle.Open(plugin, file, channel);
        if (opened != 0) {
            result = Fail(file +
                          (channel > 0 ? ": no camera " + std::to_string(channel) + " to read"
                                       : std::string(": not a recording that can be read")) +
                          " (error " + std::to_string(opened) + ")");
        } else if (EXPORT(lib, TRIMEL_GetFileInfo)(handle.Get(), &info) != 0) {
            result = Fail(file + ": its file information cannot be read");
        } else if (at > info.durationMs) {
            result = Fail("--at " + std::to_string(at) + " is past the end of " + file + " (" +
                          std::to_string(info.durationMs) + " ms)");
        } else if (!handle.ShowPictureAt(at, info.frameRate)) {
            result = Fail(file + ": no picture at " + std::to_string(at) + " ms");
        } else {
            auto capture = kind == Kind::Bmp ? EXPORT(lib, TRIMEL_CaptureBMP)
                                             : EXPORT(lib, TRIMEL_CaptureJPEG);
            if (capture(handle.Get(), 0, output.c_str()) != 0) {
                result = Fail("cannot write " + output);
            } else {
                int32_t width = 0, height = 0;
                handle.VideoSize(width, height);
                const double shownMs = (handle.ShownTimestamp() - info.beginTimestamp) / 1000.0;
                std::printf("%s: %dx%d picture shown at %.3f s\n", output.c_str(), width, height,
                            shownMs / 1000.0);
            }
        }
    }
    EXPORT(lib, TRIMEL_UnInitialize)();
    return result;
}

const TrimelCommand kCapture("capture", "write the picture at a time of a recording (JPEG, BMP)",
                             RunCapture);

}  // namespace
