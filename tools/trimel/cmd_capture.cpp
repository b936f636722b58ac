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

#include "command_table.h"
#include "library_session.h"
#include "input_file.h"
#include "option_table.h"
#include "output_file.h"
#include "playback_handle.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

enum class Kind { Jpeg, Bmp, Unknown };

Kind KindOfName(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "bmp") return Kind::Bmp;
    return Kind::Unknown;
}

Kind KindOf(const std::string &path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Kind::Unknown;
    return KindOfName(path.substr(dot + 1));
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "trimel capture: %s\n", message.c_str());
    return 1;
}

int RunCapture(int argc, char **argv) {
    int32_t at = -1, channel = 0;
    bool replace = false;
    std::string output = "capture.jpg", plugin, format;
    COptionTable table("capture", "FILE",
                       "Writes the picture shown MS milliseconds after the recording's begin: the\n"
                       "picture due at that time (the last one not later than it).");
    table
        .Number("--at", "MS", at, 0, INT32_MAX,
                "time from the begin, 0 to the recording's duration")
        .Required()
        .Output(output, COptionTable::kFileOnly,
                "output file; .jpg/.jpeg writes JPEG, .bmp a 24-bit BMP\n"
                "(default: capture.jpg in the current folder)")
        .Replace(replace)
        .Text("--format", "FMT", format, "jpeg or bmp; overrides the extension")
        .Number("--channel", "N", channel, 0, 9, "camera of a multi-camera recording (default 0)")
        .Plugin(plugin);
    std::vector<std::string> files;
    const int parsed = table.Parse(argc, argv, files);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    if (at < 0) return table.Mistake("no time given (--at MS)");
    if (files.size() != 1)
        return table.Mistake(files.empty() ? "no recording given" : "one recording at a time");
    const std::string &file = files.front();
    COutputFile out("capture", output);
    // An output that is the input is told as such, whatever its extension.
    if (const int rc = out.Check({file}, replace)) return rc;
    const Kind kind = format.empty() ? KindOf(output) : KindOfName(format);
    if (kind == Kind::Unknown)
        return table.Mistake(
            format.empty()
                ? "the output must end in .jpg, .jpeg or .bmp (or give --format): " + output
                : "--format takes jpeg or bmp");
    if (const int rc = CInputFile::Check("capture", file)) return rc;
    if (const int rc = out.Create()) return rc;
    CLibrarySession session("capture");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    int result = 0;
    {
        CPlaybackHandle handle(lib);
        TRIMEL_FILEINFO info{};
        const int opened = handle.Open(plugin, file, channel);
        if (opened != 0) {
            result = channel > 0
                         ? CInputFile::Fail("capture", file,
                                            "no camera " + std::to_string(channel) + " to read")
                         : CInputFile::Unreadable("capture", file, plugin);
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
            if (capture(handle.Get(), 0, out.TempPath().c_str()) != 0) {
                out.Discard();
                result = out.WriteFailed("the library could not write the picture");
            } else if ((result = out.Commit()) == 0) {
                int32_t width = 0, height = 0;
                handle.VideoSize(width, height);
                const double shownMs = (handle.ShownTimestamp() - info.beginTimestamp) / 1000.0;
                if (!COptionTable::Quiet())
                    std::printf("%s: %dx%d picture shown at %.3f s\n", output.c_str(), width,
                                height, shownMs / 1000.0);
            }
        }
    }
    return result;
}

const TrimelCommand kCapture("capture", "write the picture at a time of a recording (JPEG, BMP)",
                             RunCapture);

}  // namespace
