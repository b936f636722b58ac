// trimel convert: converts recordings into an AVI or MP4 file through the library's conversion
// exports: one recording, several side by side, or several one after another (--merge).
// Shows a progress bar on standard error when it is a terminal; Ctrl-C stops the conversion
// and completes the file with what was converted. A failure (disk full, a frame that cannot
// be taken) ends with exit code 1 and its reason; a file that reaches its size limit is
// completed and the conversion goes on in OUT-2.avi, OUT-3.avi, ... The conversion callback
// arrives on the library's worker thread; everything else runs on the main thread.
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
#include <thread>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "export_manifest.h"
#include "host_library.h"
#include "input_file.h"
#include "option_table.h"
#include "output_file.h"
#include "playback_handle.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

std::atomic<bool> interrupted{false};

void OnInterrupt(int) { interrupted = true; }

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
    }
}

// OUT.avi, then OUT-2.avi, OUT-3.avi, ... for the parts after a size limit.
std::string PartName(const std::string &output, int part) {
    if (part == 1) return output;
    const size_t slash = output.rfind('/');
    size_t dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = output.size();
    return output.substr(0, dot) + "-" + std::to_string(part) + output.substr(dot);
}

const char *kCopySeveral =
    "copy keeps each camera's own frames, and one video stream holds one camera; use --xvid (or "
    "--h264 into MP4) to put several side by side";

// Duration of a recording in ms through a playback handle; fallback when it cannot be read.
int32_t DurationMs(const HostLibrary &lib, const char *plugin, const char *path, int32_t fallback) {
    auto open = EXPORT(lib, TRIMEL_OpenFile);
    auto info = EXPORT(lib, TRIMEL_GetFileInfo);
    auto close = EXPORT(lib, TRIMEL_CloseFile);
    if (!open || !info || !close) return fallback;
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], sizeof names[0], "%s", path);
    const int32_t channel = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE handle = nullptr;
    if (open(plugin, names, &channel, &window, 1, nullptr, 0, 1, &handle) != 0) return fallback;
    TRIMEL_FILEINFO fileInfo{};
    const bool known = info(handle, &fileInfo) == 0 && fileInfo.durationMs > 0;
    close(handle);
    return known ? fileInfo.durationMs : fallback;
}

std::string Clock(double seconds) {
    const long s = seconds < 0 ? 0 : long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void DrawBar(const Progress &progress, double elapsed) {
    const int percent = progress.percent;
    const double position = progress.position / 1000.0;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    const double rate = elapsed > 0 ? position / elapsed : 0;
    const double left = percent > 0 ? elapsed * (100 - percent) / percent : -1;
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
    for (int part = 1;; ++part) {
        const std::string name = PartName(output, part);
        Progress progress;
        EXPORT(lib, TRIMEL_SetConvertCallBack)
        (handle, reinterpret_cast<TRIMEL_USER>(&progress), &OnConvertEvent);
        if (EXPORT(lib, TRIMEL_StartConvert)(handle, fromMs, toMs, name.c_str(), 0) != 0) {
            std::fprintf(stderr, "trimel convert: cannot write %s: %s\n", name.c_str(),
                         ConvertError(lib, handle).c_str());
            return 1;
        }
        const auto started = std::chrono::steady_clock::now();
        while (!progress.finished && !interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (bar) DrawBar(progress, elapsed);
        }
        if (bar) std::fprintf(stderr, "\n");
        const int stopped = EXPORT(lib, TRIMEL_StopConvert)(handle);
        const double at = progress.position / 1000.0;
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

int RunConvert(int argc, char **argv) {
    std::string output, plugin, cameraList, overlayList;
    std::vector<int32_t> cameras;
    bool xvid = false, h264 = false, merge = false, replace = false, requireMarks = false;
    int32_t fromMs = 0, toMs = -1, sound = 0;
    std::vector<std::string> files;
    COptionTable table("convert", "FILE...",
                       "Converts 1-10 recordings side by side (or, with --merge, any number one\n"
                       "after another) into one AVI or MP4 file (chosen by OUT's extension).");
    table.Output(output, COptionTable::kFileOnly, "the AVI or MP4 file to write")
        .Required()
        .Replace(replace)
        .Flag("--h264", h264,
              "decode and re-encode with H.264 into an MP4 file (several\n"
              "recordings: one picture in a grid; settings H264Quality,\n"
              "H264Preset and H264Threads in [CONFIG] of libtrimel.ini)")
        .Flag("--xvid", xvid,
              "decode and re-encode with Xvid (several recordings: one picture\n"
              "in a grid); without it the H.264 frames are copied")
        .Flag("--merge", merge, "the recordings one after another instead of side by side")
        .Text("--overlay", "LIST", overlayList,
              "draw telemetry into each camera's picture (with --xvid or\n"
              "--h264): time,speed,position,camera (mph: the speed in mph)")
        .Flag("--require-marks", requireMarks,
              "fail (and remove the output) unless every frame taken carries\n"
              "a good frame mark")
        .Number("--from", "MS", fromMs, 0, INT32_MAX,
                "start this many milliseconds into the (first) recording")
        .Number("--to", "MS", toMs, 0, INT32_MAX,
                "end this many milliseconds into the (last) recording\n"
                "(default: the recording's duration)")
        .Number("--sound", "N", sound, 0, TRIMEL_MAX_CHANNELS - 1,
                "recording (0-based) whose sound and GPS data are kept")
        .Text("--cameras", "LIST", cameraList,
              "camera (in-file channel) of each recording, e.g. 0,1,2,3\n"
              "(default 0 each); with one FILE and several cameras, those\n"
              "cameras of that one recording side by side")
        .Plugin(plugin)
        .Epilog(
            "Ctrl-C stops early and keeps what was converted. A file that reaches its size\n"
            "limit is completed and the conversion goes on in OUT-2.avi, OUT-3.avi, ...\n");
    const int parsed = table.Parse(argc, argv, files);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    CArgReader args("convert", 0, nullptr);
    if (!args.Failed() && output.empty()) args.Fail("no output file given (-o OUT.avi)");
    if (!args.Failed() && files.empty()) args.Fail("no recording given");
    if (!args.Failed() && !cameraList.empty()) {
        if (!ParseCameras(cameraList, cameras))
            args.Fail("--cameras takes channel numbers 0-9 separated by commas");
        else if (merge)
            args.Fail("--cameras goes with recordings side by side, not --merge");
        else if (files.size() == 1)
            files.resize(cameras.size(), files.front());
        else if (cameras.size() != files.size())
            args.Fail("--cameras needs one camera per recording");
    }
    if (!args.Failed() && !merge && files.size() > TRIMEL_MAX_CHANNELS)
        args.Fail("at most 10 recordings side by side");
    if (!args.Failed() && xvid && h264) args.Fail("--xvid and --h264 exclude each other");
    int32_t overlay = 0;
    if (!args.Failed() && !overlayList.empty() && !ParseOverlay(overlayList, &overlay))
        args.Fail("--overlay takes time, speed, position, camera and mph separated by commas");
    if (!args.Failed() && overlay != 0 && !xvid && !h264)
        args.Fail("--overlay draws into re-encoded pictures: add --xvid or --h264");
    // One flag for the library: re-encode (Xvid into AVI, H.264 into MP4).
    const int32_t encode = xvid || h264 ? 1 : 0;
    if (!args.Failed() && !merge && !encode && files.size() > 1) args.Fail(kCopySeveral);
    if (!args.Failed() && !merge && sound >= int32_t(files.size()))
        args.Fail("--sound " + std::to_string(sound) + " names no recording (0-" +
                  std::to_string(files.size() - 1) + ")");
    if (!args.Failed() && toMs >= 0 && toMs <= fromMs) args.Fail("--to must be after --from");
    for (const auto &f : files)
        if (!args.Failed() && f.size() >= TRIMEL_PATH_SIZE) args.Fail("path too long: " + f);
    if (args.Failed()) return 2;
    {
        // The output's folder is tried (a file made and removed there) before any work.
        COutputFile probe("convert", output);
        if (const int rc = probe.Check(files, replace)) return rc;
        const std::string container = ContainerOf(output);
        if (container.empty())
            return table.Mistake("-o " + output +
                                 ": convert writes AVI and MP4 files (name the output OUT.avi "
                                 "or OUT.mp4)");
        if (container == ".mp4" && xvid)
            return table.Mistake("-o " + output +
                                 ": Xvid pictures go into AVI files (name the output OUT.avi, "
                                 "or re-encode with --h264)");
        if (container == ".avi" && h264)
            return table.Mistake("-o " + output +
                                 ": H.264 pictures go into MP4 files (name the output OUT.mp4, "
                                 "or re-encode with --xvid)");
        if (const int rc = probe.Create()) return rc;
    }
    const bool toGiven = toMs >= 0;
    cameras.resize(files.size(), 0);
    for (const auto &f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) {
            std::fprintf(stderr, "trimel convert: %s: %s\n", f.c_str(), std::strerror(errno));
            return 1;
        }
    }

    HostLibrary lib;
    if (!lib.Load()) {
        std::fprintf(stderr, "trimel convert: %s\n", lib.Error().c_str());
        return 1;
    }
    EXPORT(lib, TRIMEL_Initialize)();
    const char *pluginName = plugin.empty() ? nullptr : plugin.c_str();
    // --from counts in the first recording and --to in the last (the only one for side by
    // side), so both are checked against those.
    const int32_t firstMs = DurationMs(lib, pluginName, files.front().c_str(), 0);
    const int32_t lastMs = merge ? DurationMs(lib, pluginName, files.back().c_str(), 0) : firstMs;
    std::string rangeError;
    if (firstMs > 0 && fromMs >= firstMs)
        rangeError = "--from " + std::to_string(fromMs) + " is past the end of " + files.front() +
                     " (" + std::to_string(firstMs) + " ms)";
    else if (toGiven && lastMs > 0 && toMs > lastMs)
        rangeError = "--to " + std::to_string(toMs) + " is past the end of " + files.back() + " (" +
                     std::to_string(lastMs) + " ms)";
    if (!rangeError.empty()) {
        std::fprintf(stderr, "trimel convert: %s\n", rangeError.c_str());
        EXPORT(lib, TRIMEL_UnInitialize)();
        return 2;
    }
    if (!toGiven) toMs = lastMs > 0 ? lastMs : INT32_MAX;

    std::vector<std::array<char, TRIMEL_PATH_SIZE>> slots(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        std::snprintf(slots[i].data(), TRIMEL_PATH_SIZE, "%s", files[i].c_str());
    const auto names = reinterpret_cast<const char(*)[TRIMEL_PATH_SIZE]>(slots.data());
    const int32_t count = int32_t(files.size());
    TRIMEL_HANDLE handle = nullptr;
    int rc;
    if (merge) {
        rc = EXPORT(lib, TRIMEL_OpenConvertMerge)(pluginName, names, 0, count, encode, nullptr, 0,
                                                  &handle);
    } else {
        std::vector<int32_t> widths(files.size()), heights(files.size());
        rc =
            EXPORT(lib, TRIMEL_OpenConvert)(pluginName, names, cameras.data(), count, encode, sound,
                                            nullptr, 0, widths.data(), heights.data(), &handle);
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
        EXPORT(lib, TRIMEL_UnInitialize)();
        return 2;
    }
    if (rc != 0) {
        const int status =
            ExplainOpenFailure(lib, plugin, files, cameras, files.size() > 1 && !merge, rc);
        EXPORT(lib, TRIMEL_UnInitialize)();
        return status;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Under a file size limit (ulimit -f) the library keeps each file below it; a write past
    // it must fail rather than end the process.
    signal(SIGXFSZ, SIG_IGN);
    if (overlay != 0 && EXPORT(lib, TRIMEL_SetConvertOverlay)(handle, overlay) != 0) {
        std::fprintf(stderr, "trimel convert: the overlay cannot be set\n");
        EXPORT(lib, TRIMEL_CloseConvert)(handle);
        EXPORT(lib, TRIMEL_UnInitialize)();
        return 1;
    }
    ExportFacts facts;
    for (const auto &f : files)  // one file whose cameras go side by side is named once
        if (std::find(facts.sources.begin(), facts.sources.end(), f) == facts.sources.end())
            facts.sources.push_back(f);
    facts.cameras = cameras;
    facts.merge = merge;
    facts.requireMarks = requireMarks;
    const int status = ConvertParts(lib, handle, output, fromMs, toMs, facts);
    EXPORT(lib, TRIMEL_CloseConvert)(handle);
    EXPORT(lib, TRIMEL_UnInitialize)();
    return status;
}

const TrimelCommand kConvert("convert", "convert recordings into an AVI or MP4 file", RunConvert);

}  // namespace
