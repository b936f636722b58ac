// trimel convert: converts recordings into an AVI or MP4 file through the library's conversion
// exports: one recording, several side by side, or several one after another (--merge).
// Shows a progress bar on standard error when it is a terminal; Ctrl-C stops the conversion
// and completes the file with what was converted. A failure (disk full, a frame that cannot
// be taken) ends with exit code 1 and its reason; a file that reaches its size limit is
// completed and the conversion goes on in OUT-2.avi, OUT-3.avi, ... The conversion callback
// arrives on the library's worker thread; everything else runs on the main thread, which sleeps
// until the callback or a signal wakes it through a pipe (or the progress bar is due).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "export_manifest.h"
#include "library_session.h"
#include "input_file.h"
#include "open_params.h"
#include "option_table.h"
#include "output_file.h"
#include "trip_lists.h"
#include "playback_handle.h"
#include "trimel.h"

namespace {

// Looks an export up by its own name and gives it the type trimel.h declares: decltype supplies
// the signature and #name the lookup string, so the two cannot drift apart.
#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// The signal that asked the conversion to stop, 0 while none did. Ctrl-C keeps what was
// converted under the output name; SIGTERM and SIGHUP (a kill, a closed terminal) drop it and
// leave whatever the output name held before.
std::atomic<int> interrupted{0};
// Write end of the pipe that wakes the main thread (non-blocking: a full pipe is awake enough).
std::atomic<int> wakeFd{-1};

void Wake() {
    const int fd = wakeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

void OnInterrupt(int signal) {
    int none = 0;
    interrupted.compare_exchange_strong(none, signal);
    Wake();
}

// The pipe the main thread waits on; closes both ends when it goes.
class CWakePipe {
  public:
    CWakePipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
        wakeFd = fds_[1];
    }
    ~CWakePipe() {
        wakeFd = -1;
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    CWakePipe(const CWakePipe &) = delete;
    CWakePipe &operator=(const CWakePipe &) = delete;
    bool Ok() const { return fds_[0] >= 0; }
    // Sleeps until woken or timeoutMs passed (-1: no limit), then empties the pipe.
    void Wait(int timeoutMs) const {
        pollfd entry{fds_[0], POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) > 0) {
            char bytes[64];
            while (::read(fds_[0], bytes, sizeof bytes) > 0) {
            }
        }
    }

  private:
    int fds_[2] = {-1, -1};
};

// An empty file beside name that only this conversion uses (NAME.part-XXXXXX); the library
// writes the part there and it is renamed to name once the part is kept. Empty on failure.
std::string CreateWorkFile(const std::string &name) {
    // The work file ends as name does: the library chooses the container by the extension.
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
            ? name.substr(dot)
            : std::string();
    std::string work = name + ".part-XXXXXX" + extension;
    const int fd = ::mkostemps(work.data(), int(extension.size()), O_CLOEXEC);
    if (fd < 0) return std::string();
    ::close(fd);
    return work;
}

// Ends the process by the signal that stopped it, as the signal itself would have.
[[noreturn]] void EndBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// Shared between the library's worker thread, which writes through OnConvertEvent, and the main
// thread, which polls in ConvertParts. The fields are atomics, so no lock is needed.
struct Progress {
    std::atomic<int32_t> position{0};
    std::atomic<int32_t> percent{0};
    std::atomic<bool> finished{false};  // all input converted
    std::atomic<bool> failed{false};
    std::atomic<bool> cut{false};  // the file reached its size limit at position
};

void OnConvertEvent(int32_t event, int32_t value, TRIMEL_USER user) {
    auto *progress = reinterpret_cast<Progress *>(user);
    if (event == CONVERT_EVENT_POSITION) progress->position = value;
    if (event == CONVERT_EVENT_PROGRESS) progress->percent = value;
    if (event == CONVERT_EVENT_FINISHED || event == CONVERT_EVENT_FAILED ||
        event == CONVERT_EVENT_CUT) {
        progress->position = value;
        progress->failed = event == CONVERT_EVENT_FAILED;
        progress->cut = event == CONVERT_EVENT_CUT;
        progress->finished = true;
        Wake();
    }
}

// OUT.avi, then OUT-2.avi, OUT-3.avi, ... for the parts after a size limit.
std::string PartName(const std::string &output, int part) {
    if (part == 1) return output;
    const size_t slash = output.rfind('/');
    size_t dot = output.rfind('.');
    // A dot counts as the start of an extension only inside the last path component and not as its
    // first character. Part 2 of out.avi is out-2.avi, of a.b/clip it is a.b/clip-2, and of
    // /tmp/.avi it is /tmp/.avi-2.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = output.size();
    return output.substr(0, dot) + "-" + std::to_string(part) + output.substr(dot);
}

const char *kCopySeveral =
    "copy keeps each camera's own frames, and one video stream holds one camera; use --xvid (or "
    "--h264 into MP4) to put several side by side";

std::string Clock(double seconds) {
    // Rounds to the nearest second and never goes below zero: 75.6 becomes 76 and prints as 1:16.
    // There is no hours field, so 3661 prints as 61:01.
    const long s = seconds < 0 ? 0 : long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void DrawBar(const Progress &progress, double elapsed) {
    const int percent = progress.percent;
    const double position = progress.position / 1000.0;
    constexpr int kWidth = 30;
    // Counts on percent being 0 to 100. At 50 percent filled is 15: the precision in %.*s takes 15
    // of the 30 # characters and %*s pads an empty string to the remaining 15 columns, so the bar
    // keeps its width.
    const int filled = percent * kWidth / 100;
    const double rate = elapsed > 0 ? position / elapsed : 0;
    // Assumes the rest goes at the pace so far: 10 s elapsed at 25 percent gives 10 * 75 / 25 = 30
    // s left. At 0 percent there is nothing to divide by, and -1 is shown as --:--.
    const double left = percent > 0 ? elapsed * (100 - percent) / percent : -1;
    // The leading carriage return redraws the same terminal line; ConvertParts ends it with a
    // newline once the loop is over.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %s  %.1fx  left %s ", filled,
                 "##############################", kWidth - filled, "", percent,
                 Clock(position).c_str(), rate, left < 0 ? "--:--" : Clock(left).c_str());
    std::fflush(stderr);
}

// "0,1,2,3" into channel numbers 0-9; false for anything else.
bool ParseCameras(const std::string &text, std::vector<int32_t> &cameras) {
    cameras.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        int64_t value = 0;
        // For the last number comma is npos, and the huge length npos - at makes substr take the
        // rest of the text. An empty piece, as in "0,,1" or after a trailing comma, is handed to
        // ParseNumber like any other.
        if (!CArgReader::ParseNumber(text.substr(at, comma - at), 0, TRIMEL_MAX_CHANNELS - 1,
                                     value))
            return false;
        cameras.push_back(static_cast<int32_t>(value));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// "time,speed,position,camera" (any of them, "mph" for the speed in mph) into
// TRIMEL_OVERLAY_* bits; false for an unknown item.
bool ParseOverlay(const std::string &text, int32_t *items) {
    static const struct {
        const char *name;
        int32_t bit;
    } kItems[] = {{"time", TRIMEL_OVERLAY_TIME},
                  {"speed", TRIMEL_OVERLAY_SPEED},
                  {"position", TRIMEL_OVERLAY_POSITION},
                  {"camera", TRIMEL_OVERLAY_CAMERA},
                  {"mph", TRIMEL_OVERLAY_MPH}};
    *items = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma - at);
        bool known = false;
        for (const auto &entry : kItems)
            if (item == entry.name) {
                *items |= entry.bit;
                known = true;
            }
        if (!known) return false;
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// The container the library writes for this output name: ".avi" or ".mp4" (any case), or
// empty for a name it would not honour (the library writes AVI under any other name, which
// would give a file that is not what its name claims).
std::string ContainerOf(const std::string &path) {
    if (path.size() < 4) return std::string();
    std::string extension = path.substr(path.size() - 4);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".avi" || extension == ".mp4" ? extension : std::string();
}

// The recordings a trip list file names (its first line "#trimel-trip", then a path a line);
// false for any other file.
bool ReadTripList(const std::string &path, std::vector<std::string> &parts) {
    std::FILE *list = std::fopen(path.c_str(), "r");
    if (!list) return false;
    char line[TRIMEL_PATH_SIZE + 2];
    bool isList =
        std::fgets(line, sizeof line, list) && std::strncmp(line, "#trimel-trip", 12) == 0;
    while (isList && std::fgets(line, sizeof line, list)) {
        std::string part(line);
        while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.pop_back();
        if (!part.empty()) parts.push_back(part);
    }
    std::fclose(list);
    return isList;
}

const char *kDamaged = "damaged, or without H.264 or H.265 video: its plugin cannot read it";

// The conversion's open names no culprit: each recording (and its camera) is opened on its own
// until one fails, and that one is named with the reason. Gives the exit status, 1.
int ExplainOpenFailure(const HostLibrary &lib, const std::string &plugin,
                       const std::vector<std::string> &files, const std::vector<int32_t> &cameras,
                       bool sideBySide, int rc) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        std::string reader = plugin;
        if (reader.empty()) {
            char name[TRIMEL_PATH_SIZE] = {};
            if (EXPORT(lib, TRIMEL_CheckFileName)(file.c_str(), name) != 0) {
                // No plugin claims it; the library's own open tells a damaged file of a kind a
                // plugin knows (2) from a file no plugin knows.
                CPlaybackHandle any(lib);
                if (any.Open("", file, 0) == 2) return CInputFile::Fail("convert", file, kDamaged);
                return CInputFile::Unreadable("convert", file, "");
            }
            reader = name;
        }
        {
            CPlaybackHandle first(lib);
            const int opened = first.Open(reader, file, 0);
            if (opened == 2)
                return CInputFile::Fail("convert", file,
                                        std::string(kDamaged) + " (" + reader + ")");
            if (opened != 0) return CInputFile::Unreadable("convert", file, reader);
        }
        const int32_t camera = cameras[i];
        if (camera == 0) continue;
        {
            CPlaybackHandle wanted(lib);
            if (wanted.Open(reader, file, camera) == 0) continue;
        }
        int32_t count = 1;
        for (; count < TRIMEL_MAX_CHANNELS; ++count) {
            CPlaybackHandle probe(lib);
            if (probe.Open(reader, file, count) != 0) break;
        }
        return CInputFile::Fail(
            "convert", file,
            "has no camera " + std::to_string(camera) +
                (count == 1 ? " (its only camera is 0)"
                            : " (its cameras are 0-" + std::to_string(count - 1) + ")"));
    }
    std::fprintf(stderr,
                 "trimel convert: the recordings could not be opened for conversion (%d)%s\n", rc,
                 sideBySide ? "; side by side they need one picture size" : "");
    return 1;
}

std::string ConvertError(const HostLibrary &lib, TRIMEL_HANDLE handle) {
    char text[256] = {};
    // Both a failing call and an empty text fall back to a general message, so callers always have
    // something to print after the colon.
    if (EXPORT(lib, TRIMEL_GetConvertError)(handle, text, int32_t(sizeof text)) != 0 || !*text)
        return "the conversion failed";
    return text;
}

// What each part's manifest records beside the part, and whether every frame must carry a
// good mark.
struct ExportFacts {
    std::vector<std::string> sources;
    std::vector<int32_t> cameras;
    bool merge = false;
    bool requireMarks = false;
};

// After a part is complete: prints its frame-mark verdict, refuses it (removing it) when
// marks are required and not all good, and writes its manifest. 0, or the exit code 1.
int FinishPart(const HostLibrary &lib, TRIMEL_HANDLE handle, const std::string &name,
               const ExportFacts &facts, int32_t fromMs, int32_t toMs) {
    ExportManifest manifest;
    if (EXPORT(lib, TRIMEL_GetConvertVerdict)(handle, &manifest.verdict) != 0) {
        std::fprintf(stderr, "trimel convert: %s: the frame-mark verdict cannot be read\n",
                     name.c_str());
        return 1;
    }
    const TRIMEL_MARKVERDICT &verdict = manifest.verdict;
    if (!COptionTable::Quiet()) std::printf("%s: frame marks: %s\n", name.c_str(), verdict.text);
    if (facts.requireMarks && (!verdict.marked || verdict.good != verdict.frames)) {
        ::unlink(name.c_str());
        std::fprintf(stderr, "trimel convert: %s: --require-marks: %s; the file was removed\n",
                     name.c_str(), verdict.text);
        return 1;
    }
    manifest.output = name;
    // Absolute paths, so that the export can be verified from any folder.
    for (const auto &source : facts.sources) {
        char *real = ::realpath(source.c_str(), nullptr);
        manifest.sources.push_back(real ? real : source);
        std::free(real);
    }
    manifest.cameras = facts.cameras;
    manifest.merge = facts.merge;
    manifest.fromMs = fromMs;
    manifest.toMs = toMs;
    return WriteManifest("convert", manifest);
}

// Converts fromMs..toMs into output, and on into OUT-2.avi, ... each time a file reaches its
// size limit, each complete part with its manifest. The exit status: 0, 1 for a failure, 130
// when interrupted.
int ConvertParts(const HostLibrary &lib, TRIMEL_HANDLE handle, const std::string &output,
                 int32_t fromMs, int32_t toMs, const ExportFacts &facts) {
    const bool quiet = COptionTable::Quiet();
    const bool bar = isatty(STDERR_FILENO) && !quiet;
    constexpr int kBarMs = 100;
    const CWakePipe wake;
    if (!wake.Ok()) {
        std::fprintf(stderr, "trimel convert: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    for (int part = 1;; ++part) {
        const std::string name = PartName(output, part);
        const std::string work = CreateWorkFile(name);
        if (work.empty()) {
            std::fprintf(stderr, "trimel convert: cannot write %s: %s\n", name.c_str(),
                         std::strerror(errno));
            return 1;
        }
        Progress progress;
        EXPORT(lib, TRIMEL_SetConvertCallBack)
        (handle, reinterpret_cast<TRIMEL_USER>(&progress), &OnConvertEvent);
        if (EXPORT(lib, TRIMEL_StartConvert)(handle, fromMs, toMs, work.c_str(), 0) != 0) {
            std::fprintf(stderr, "trimel convert: cannot write %s: %s\n", name.c_str(),
                         ConvertError(lib, handle).c_str());
            ::unlink(work.c_str());
            return 1;
        }
        const auto started = std::chrono::steady_clock::now();
        while (!progress.finished && !interrupted) {
            // The bar is redrawn ten times a second; without it only the end wakes the thread.
            wake.Wait(bar ? kBarMs : -1);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (bar) DrawBar(progress, elapsed);
        }
        if (bar) std::fprintf(stderr, "\n");
        const int stopped = EXPORT(lib, TRIMEL_StopConvert)(handle);
        const double at = progress.position / 1000.0;
        const int signal = interrupted.load();
        if (signal == SIGTERM || signal == SIGHUP) {
            ::unlink(work.c_str());
            EndBySignal(signal);
        }
        // What was converted is kept, also before a failure or Ctrl-C.
        if (::rename(work.c_str(), name.c_str()) != 0) {
            std::fprintf(stderr, "trimel convert: cannot write %s: %s\n", name.c_str(),
                         std::strerror(errno));
            ::unlink(work.c_str());
            return 1;
        }
        if (stopped != 0 || progress.failed) {
            std::fprintf(stderr, "trimel convert: %s: %s after %.1f s\n", name.c_str(),
                         ConvertError(lib, handle).c_str(), at);
            return 1;
        }
        if (interrupted) {
            if (!quiet) std::printf("%s: stopped at %.1f s\n", name.c_str(), at);
            const int rc = FinishPart(lib, handle, name, facts, fromMs, progress.position);
            return rc != 0 ? rc : 130;
        }
        if (!progress.cut) {
            if (!quiet) std::printf("%s: converted at %.1f s\n", name.c_str(), at);
            return FinishPart(lib, handle, name, facts, fromMs, toMs);
        }
        if (const int rc = FinishPart(lib, handle, name, facts, fromMs, progress.position))
            return rc;
        // The file is complete up to the first picture it could not take; the next part
        // starts there (from its key frame: a few pictures may be in both files).
        std::printf("%s: %s at %.1f s; going on in %s\n", name.c_str(),
                    ConvertError(lib, handle).c_str(), at, PartName(output, part + 1).c_str());
        std::fflush(stdout);
        if (progress.position <= fromMs) {
            std::fprintf(stderr,
                         "trimel convert: %s: the size limit leaves no room for a picture\n",
                         name.c_str());
            return 1;
        }
        fromMs = progress.position;
    }
}

// One run of the subcommand: Parse reads the options, Validate checks them and the files
// before any work, Run converts through the library.
class CConvertCommand {
  public:
    CConvertCommand();
    // 0 when read, COptionTable::kHelped after the help, or the exit code of a mistake.
    int Parse(int argc, char **argv);
    // 0, or the exit code after the one-line error.
    int Validate();
    // The exit status of the conversion.
    int Run();

  private:
    int CheckArguments();
    int CheckFiles();
    // With --trip: the trip's list files, one per camera, take the place of the FILE
    // (trimel.h). 0, or the exit code after the one-line error.
    int ResolveTrip(const HostLibrary &lib);
    // The range against the recordings' durations, which the open conversion knows; fills in
    // the default end. 0 or 2.
    int CheckRange(const HostLibrary &lib, TRIMEL_HANDLE handle);
    // Opens the conversion handle: 0, or the exit code with the open failure explained.
    int Open(const HostLibrary &lib, TRIMEL_HANDLE *handle);
    const char *PluginName() const { return plugin_.empty() ? nullptr : plugin_.c_str(); }

    COptionTable table_;
    std::string output_, plugin_, cameraList_, overlayList_;
    std::vector<int32_t> cameras_;
    bool xvid_ = false, h264_ = false, merge_ = false, replace_ = false, trip_ = false;
    bool requireMarks_ = false;
    int32_t overlay_ = 0;  // TRIMEL_OVERLAY_* bits
    // One flag for the library: re-encode (Xvid into AVI, H.264 into MP4).
    int32_t Encode() const { return xvid_ || h264_ ? 1 : 0; }
    // The recordings behind the inputs, for the manifest: a trip's list file stands for the
    // recordings it lists.
    std::vector<std::string> Sources() const;
    int32_t fromMs_ = 0, toMs_ = -1, sound_ = 0;
    int32_t gapMs_ = int32_t(CTripLists::kDefaultGapUs / 1000);
    CTripLists lists_;  // the trip's list files, removed with the command
    bool toGiven_ = false;
    std::vector<std::string> files_;
};

CConvertCommand::CConvertCommand()
    : table_("convert", "FILE...",
             "Converts 1-10 recordings side by side (or, with --merge, any number one\n"
             "after another) into one AVI or MP4 file (chosen by OUT's extension).") {
    table_.Output(output_, COptionTable::kFileOnly, "the AVI or MP4 file to write")
        .Required()
        .Replace(replace_)
        .Flag("--xvid", xvid_,
              "decode and re-encode with Xvid (several recordings: one picture\n"
              "in a grid); without it the H.264 frames are copied")
        .Flag("--h264", h264_,
              "decode and re-encode with H.264 into an MP4 file (several\n"
              "recordings: one picture in a grid; settings H264Quality,\n"
              "H264Preset and H264Threads in [CONFIG] of libtrimel.ini)")
        .Flag("--merge", merge_, "the recordings one after another instead of side by side")
        .Text("--overlay", "LIST", overlayList_,
              "draw telemetry into each camera's picture (with --xvid or\n"
              "--h264): time,speed,position,camera (mph: the speed in mph)")
        .Flag("--require-marks", requireMarks_,
              "fail (and remove the output) unless every frame taken carries\n"
              "a good frame mark")
        .Flag("--trip", trip_,
              "the trip FILE belongs to (its camera group's or recorder folder's\n"
              "consecutive recordings) as one recording: with --xvid its cameras\n"
              "side by side, else one camera copied (--cameras N, default 0)")
        .Number("--gap", "MS", gapMs_, 0, 3600000,
                "with --trip: the longest gap between two recordings of a trip\n"
                "(default 2000)")
        .Number("--from", "MS", fromMs_, 0, INT32_MAX,
                "start this many milliseconds into the (first) recording")
        .Number("--to", "MS", toMs_, 0, INT32_MAX,
                "end this many milliseconds into the (last) recording\n"
                "(default: the recording's duration)")
        .Number("--sound", "N", sound_, 0, TRIMEL_MAX_CHANNELS - 1,
                "recording (0-based) whose sound and GPS data are kept")
        .Text("--cameras", "LIST", cameraList_,
              "camera (in-file channel) of each recording, e.g. 0,1,2,3\n"
              "(default 0 each); with one FILE and several cameras, those\n"
              "cameras of that one recording side by side")
        .Plugin(plugin_)
        .UtcOffset()
        .Epilog(
            "Ctrl-C stops early and keeps what was converted. A file that reaches its size\n"
            "limit is completed and the conversion goes on in OUT-2.avi, OUT-3.avi, ...\n");
}

int CConvertCommand::Parse(int argc, char **argv) { return table_.Parse(argc, argv, files_); }

int CConvertCommand::Validate() {
    if (const int rc = CheckArguments()) return rc;
    return CheckFiles();
}

int CConvertCommand::CheckArguments() {
    CArgReader args("convert", 0, nullptr);
    if (!args.Failed() && output_.empty()) args.Fail("no output file given (-o OUT.avi)");
    if (!args.Failed() && files_.empty()) args.Fail("no recording given");
    if (!args.Failed() && trip_ && (files_.size() != 1 || merge_))
        args.Fail("--trip takes one FILE of the trip, and not --merge");
    if (!args.Failed() && !cameraList_.empty()) {
        if (!ParseCameras(cameraList_, cameras_))
            args.Fail("--cameras takes channel numbers 0-9 separated by commas");
        else if (merge_)
            args.Fail("--cameras goes with recordings side by side, not --merge");
        else if (files_.size() == 1)
            files_.resize(cameras_.size(), files_.front());
        else if (cameras_.size() != files_.size())
            args.Fail("--cameras needs one camera per recording");
    }
    if (!args.Failed() && !merge_ && files_.size() > TRIMEL_MAX_CHANNELS)
        args.Fail("at most 10 recordings side by side");
    if (!args.Failed() && xvid_ && h264_) args.Fail("--xvid and --h264 exclude each other");
    if (!args.Failed() && !overlayList_.empty() && !ParseOverlay(overlayList_, &overlay_))
        args.Fail("--overlay takes time, speed, position, camera and mph separated by commas");
    if (!args.Failed() && overlay_ != 0 && !Encode())
        args.Fail("--overlay draws into re-encoded pictures: add --xvid or --h264");
    if (!args.Failed() && !merge_ && !Encode() && files_.size() > 1) args.Fail(kCopySeveral);
    if (!args.Failed() && !merge_ && sound_ >= int32_t(files_.size()))
        args.Fail("--sound " + std::to_string(sound_) + " names no recording (0-" +
                  std::to_string(files_.size() - 1) + ")");
    if (!args.Failed() && toMs_ >= 0 && toMs_ <= fromMs_) args.Fail("--to must be after --from");
    for (const auto &f : files_)
        if (!args.Failed() && f.size() >= TRIMEL_PATH_SIZE) args.Fail("path too long: " + f);
    return args.Failed() ? 2 : 0;
}

int CConvertCommand::CheckFiles() {
    {
        // The output's folder is tried (a file made and removed there) before any work.
        COutputFile probe("convert", output_);
        if (const int rc = probe.Check(files_, replace_)) return rc;
        const std::string container = ContainerOf(output_);
        if (container.empty())
            return table_.Mistake("-o " + output_ +
                                  ": convert writes AVI and MP4 files (name the output OUT.avi "
                                  "or OUT.mp4)");
        if (container == ".mp4" && xvid_)
            return table_.Mistake("-o " + output_ +
                                  ": Xvid pictures go into AVI files (name the output OUT.avi, "
                                  "or re-encode with --h264)");
        if (container == ".avi" && h264_)
            return table_.Mistake("-o " + output_ +
                                  ": H.264 pictures go into MP4 files (name the output OUT.mp4, "
                                  "or re-encode with --xvid)");
        if (const int rc = probe.Create()) return rc;
    }
    toGiven_ = toMs_ >= 0;
    cameras_.resize(files_.size(), 0);
    for (const auto &f : files_) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) {
            std::fprintf(stderr, "trimel convert: %s: %s\n", f.c_str(), std::strerror(errno));
            return 1;
        }
        if (!S_ISREG(st.st_mode))
            return CInputFile::Fail("convert", f, CInputFile::KindError(st.st_mode));
    }
    return 0;
}

int CConvertCommand::ResolveTrip(const HostLibrary &lib) {
    if (!trip_) return 0;
    std::string error;
    if (lists_.WriteFor(lib, files_.front(), uint64_t(gapMs_) * 1000, error) != 0) {
        std::fprintf(stderr, "trimel convert: %s\n", error.c_str());
        return 1;
    }
    lists_.ReportUnreadable("convert");
    std::vector<int32_t> chosen = cameraList_.empty() ? std::vector<int32_t>{} : cameras_;
    if (chosen.empty())
        for (size_t c = 0; c < (Encode() ? lists_.Lists().size() : 1); ++c)
            chosen.push_back(int32_t(c));
    files_.clear();
    cameras_.clear();
    for (const int32_t c : chosen) {
        if (c < 0 || size_t(c) >= lists_.Lists().size()) {
            std::fprintf(stderr, "trimel convert: the trip has no camera %d (it has %zu)\n", c,
                         lists_.Lists().size());
            return 2;
        }
        files_.push_back(lists_.Lists()[size_t(c)]);
        cameras_.push_back(lists_.Channels()[size_t(c)]);
    }
    if (!Encode() && files_.size() > 1) {
        std::fprintf(stderr, "trimel convert: %s\n", kCopySeveral);
        return 2;
    }
    return 0;
}

int CConvertCommand::CheckRange(const HostLibrary &lib, TRIMEL_HANDLE handle) {
    // --from counts in the first recording and --to in the last (the only one for side by
    // side), so both are checked against those.
    int32_t firstMs = 0, lastMs = 0;
    EXPORT(lib, TRIMEL_GetConvertDurations)(handle, &firstMs, &lastMs);
    std::string rangeError;
    if (firstMs > 0 && fromMs_ >= firstMs)
        rangeError = "--from " + std::to_string(fromMs_) + " is past the end of " + files_.front() +
                     " (" + std::to_string(firstMs) + " ms)";
    else if (toGiven_ && lastMs > 0 && toMs_ > lastMs)
        rangeError = "--to " + std::to_string(toMs_) + " is past the end of " + files_.back() +
                     " (" + std::to_string(lastMs) + " ms)";
    if (!rangeError.empty()) {
        std::fprintf(stderr, "trimel convert: %s\n", rangeError.c_str());
        return 2;
    }
    if (!toGiven_) toMs_ = lastMs > 0 ? lastMs : INT32_MAX;
    return 0;
}

int CConvertCommand::Open(const HostLibrary &lib, TRIMEL_HANDLE *handle) {
    std::vector<std::array<char, TRIMEL_PATH_SIZE>> slots(files_.size());
    for (size_t i = 0; i < files_.size(); ++i)
        std::snprintf(slots[i].data(), TRIMEL_PATH_SIZE, "%s", files_[i].c_str());
    const auto names = reinterpret_cast<const char(*)[TRIMEL_PATH_SIZE]>(slots.data());
    const int32_t count = int32_t(files_.size());
    int rc;
    if (merge_) {
        rc = EXPORT(lib, TRIMEL_OpenConvertMerge)(PluginName(), names, 0, count, Encode(),
                                                  COpenParams::Records(), COpenParams::Count(),
                                                  handle);
    } else {
        std::vector<int32_t> widths(files_.size()), heights(files_.size());
        // Cameras of different picture sizes (a camera group's front, rear, interior) each
        // fit their tile.
        rc = EXPORT(lib, TRIMEL_OpenConvertFit)(
            PluginName(), names, cameras_.data(), count, Encode(), sound_, COpenParams::Records(),
            COpenParams::Count(), widths.data(), heights.data(), handle);
    }
    if (rc == TRIMEL_CONVERT_COPY_SEVERAL || rc == TRIMEL_CONVERT_MERGE_CODECS ||
        rc == TRIMEL_CONVERT_MERGE_SIZES) {
        std::fprintf(stderr, "trimel convert: %s\n",
                     rc == TRIMEL_CONVERT_COPY_SEVERAL ? kCopySeveral
                     : rc == TRIMEL_CONVERT_MERGE_CODECS
                         ? "the recordings have different video codecs, so their frames cannot "
                           "be copied into one stream; use --xvid to re-encode them"
                         : "the recordings have different picture sizes, so their frames cannot "
                           "be copied into one stream; use --xvid to scale them to the first "
                           "one's size");
        return 2;
    }
    if (rc != 0)
        return ExplainOpenFailure(lib, plugin_, files_, cameras_, files_.size() > 1 && !merge_, rc);
    return 0;
}

int CConvertCommand::Run() {
    CLibrarySession session("convert");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    if (const int rc = ResolveTrip(lib)) return rc;
    TRIMEL_HANDLE handle = nullptr;
    if (const int rc = Open(lib, &handle)) return rc;
    if (const int rc = CheckRange(lib, handle)) {
        EXPORT(lib, TRIMEL_CloseConvert)(handle);
        return rc;
    }
    // No interface waits for the processor here: the worker runs without its pauses.
    EXPORT(lib, TRIMEL_SetConvertPause)(handle, 0);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Under a file size limit (ulimit -f) the library keeps each file below it; a write past
    // it must fail rather than end the process.
    signal(SIGXFSZ, SIG_IGN);
    if (overlay_ != 0 && EXPORT(lib, TRIMEL_SetConvertOverlay)(handle, overlay_) != 0) {
        std::fprintf(stderr, "trimel convert: the overlay cannot be set\n");
        EXPORT(lib, TRIMEL_CloseConvert)(handle);
        return 1;
    }
    ExportFacts facts;
    facts.sources = Sources();
    facts.cameras = cameras_;
    facts.merge = merge_;
    facts.requireMarks = requireMarks_;
    const int status = ConvertParts(lib, handle, output_, fromMs_, toMs_, facts);
    EXPORT(lib, TRIMEL_CloseConvert)(handle);
    return status;
}

std::vector<std::string> CConvertCommand::Sources() const {
    std::vector<std::string> sources;
    auto add = [&sources](const std::string &path) {
        // One file whose cameras go side by side is named once.
        if (std::find(sources.begin(), sources.end(), path) == sources.end())
            sources.push_back(path);
    };
    for (const auto &file : files_) {
        std::vector<std::string> parts;
        if (trip_ && ReadTripList(file, parts)) {
            for (const auto &part : parts) add(part);
        } else {
            add(file);
        }
    }
    return sources;
}

const TrimelCommand kConvert("convert", "convert recordings into an AVI or MP4 file",
                             RunSteps<CConvertCommand>);

}  // namespace
