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
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "library_session.h"
#include "input_file.h"
#include "open_params.h"
#include "option_table.h"
#include "output_file.h"
#include "playback_handle.h"
#include "trimel.h"

namespace {

// Looks up a library function by name and gives the pointer the type of its declaration, so the
// two cannot drift apart.
#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

enum class Kind { Jpeg, Bmp, Unknown };

Kind KindOfName(std::string ext) {
    // Works on its own copy of ext. The unsigned char parameter matters because tolower is
    // undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "bmp") return Kind::Bmp;
    return Kind::Unknown;
}

Kind KindOf(const std::string &path) {
    const size_t dot = path.rfind('.');
    // A dot counts only after the last slash: "shots.d/capture" has no extension, while
    // "shots.d/a.JPG" gives "JPG" and so JPEG.
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Kind::Unknown;
    return KindOfName(path.substr(dot + 1));
}

// Returns the exit code, so a caller can report and set its result in one statement.
int Fail(const std::string &message) {
    std::fprintf(stderr, "trimel capture: %s\n", message.c_str());
    return 1;
}

// One run of the subcommand: Parse reads the options, Validate checks them and the recording
// and makes the output, Run shows the picture and captures it through the library.
class CCaptureCommand {
  public:
    CCaptureCommand();
    // 0 when read, COptionTable::kHelped after the help, or the exit code of a mistake.
    int Parse(int argc, char **argv) { return table_.Parse(argc, argv, files_); }
    // 0, or the exit code after the one-line error.
    int Validate();
    // 0, or 1 when the picture could not be shown or written.
    int Run();

  private:
    // Shows the picture at at_ in an open handle and captures it into the output.
    int Capture(const HostLibrary &lib, CPlaybackHandle &handle, const TRIMEL_FILEINFO &info);

    COptionTable table_;
    int32_t at_ = -1, channel_ = 0;
    bool replace_ = false;
    std::string output_ = "capture.jpg", plugin_, format_;
    std::vector<std::string> files_;
    Kind kind_ = Kind::Unknown;
    std::optional<COutputFile> out_;  // made by Validate
};

CCaptureCommand::CCaptureCommand()
    : table_("capture", "FILE",
             "Writes the picture shown MS milliseconds after the recording's begin: the\n"
             "picture due at that time (the last one not later than it).") {
    table_
        .Number("--at", "MS", at_, 0, INT32_MAX,
                "time from the begin, 0 to the recording's duration")
        .Required()
        .Output(output_, COptionTable::kFileOnly,
                "output file; .jpg/.jpeg writes JPEG, .bmp a 24-bit BMP\n"
                "(default: capture.jpg in the current folder)")
        .Replace(replace_)
        .Text("--format", "FMT", format_, "jpeg or bmp; overrides the extension")
        .Number("--channel", "N", channel_, 0, 9, "camera of a multi-camera recording (default 0)")
        .Plugin(plugin_)
        .UtcOffset();
}

int CCaptureCommand::Validate() {
    if (at_ < 0) return table_.Mistake("no time given (--at MS)");
    if (files_.size() != 1)
        return table_.Mistake(files_.empty() ? "no recording given" : "one recording at a time");
    const std::string &file = files_.front();
    out_.emplace("capture", output_);
    // An output that is the input is told as such, whatever its extension.
    if (const int rc = out_->Check({file}, replace_)) return rc;
    kind_ = format_.empty() ? KindOf(output_) : KindOfName(format_);
    if (kind_ == Kind::Unknown)
        return table_.Mistake(
            format_.empty()
                ? "the output must end in .jpg, .jpeg or .bmp (or give --format): " + output_
                : "--format takes jpeg or bmp");
    if (const int rc = CInputFile::Check("capture", file)) return rc;
    return out_->Create();
}

int CCaptureCommand::Run() {
    CLibrarySession session("capture");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    const std::string &file = files_.front();
    CPlaybackHandle handle(lib);
    TRIMEL_FILEINFO info{};
    const int opened = handle.Open(plugin_, file, channel_);
    if (opened != 0)
        return channel_ > 0 ? CInputFile::Fail("capture", file,
                                               "no camera " + std::to_string(channel_) + " to read")
                            : CInputFile::Unreadable("capture", file, plugin_);
    if (EXPORT(lib, TRIMEL_GetFileInfo)(handle.Get(), &info) != 0)
        return Fail(file + ": its file information cannot be read");
    if (at_ > info.durationMs)
        return Fail("--at " + std::to_string(at_) + " is past the end of " + file + " (" +
                    std::to_string(info.durationMs) + " ms)");
    if (!handle.ShowPictureAt(at_, info.frameRate))
        return Fail(file + ": no picture at " + std::to_string(at_) + " ms");
    return Capture(lib, handle, info);
}

int CCaptureCommand::Capture(const HostLibrary &lib, CPlaybackHandle &handle,
                             const TRIMEL_FILEINFO &info) {
    auto capture =
        kind_ == Kind::Bmp ? EXPORT(lib, TRIMEL_CaptureBMP) : EXPORT(lib, TRIMEL_CaptureJPEG);
    if (capture(handle.Get(), 0, out_->TempPath().c_str()) != 0) {
        out_->Discard();
        return out_->WriteFailed("the library could not write the picture");
    }
    if (const int rc = out_->Commit()) return rc;
    int32_t width = 0, height = 0;
    handle.VideoSize(width, height);
    const double shownMs = (handle.ShownTimestamp() - info.beginTimestamp) / 1000.0;
    if (!COptionTable::Quiet())
        std::printf("%s: %dx%d picture shown at %.3f s\n", output_.c_str(), width, height,
                    shownMs / 1000.0);
    return 0;
}

const TrimelCommand kCapture("capture", "write the picture at a time of a recording (JPEG, BMP)",
                             RunSteps<CCaptureCommand>);

}  // namespace
