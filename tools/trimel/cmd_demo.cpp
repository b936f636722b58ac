// trimel demo: loads the library like a host, initialises it and shows what it finds and can
// do with a recording: the plugin that reads it, its file information, its first picture
// size and GPS position, a short conversion and a GPS data separation. Without a recording
// argument it makes a small sample with ffmpeg. Runs on the main thread; the conversion and
// separation callbacks arrive on the library's worker threads.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_table.h"
#include "host_library.h"
#include "trimel.h"

// POSIX leaves it to the program to declare environ. RunProgram passes it on so the child gets the
// same environment, including PATH.
extern char **environ;

namespace {

// Built by expanding the X(name) entries of export_names.inc into strings, so an export added to
// that list is checked by RunDemo without a change here.
const char *const kExports[] = {
#define X(name) #name,
#include "export_names.inc"
#undef X
};

// Resolves an export with the type trimel.h declares for it.
#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// Runs a program with an argument vector (no shell); true when it exits with 0.
bool RunProgram(const std::vector<std::string> &args) {
    // The pointers refer to the strings in args, which outlive the call. posix_spawnp wants
    // non-const pointers, hence the cast, and a null pointer to mark the end of the vector.
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output and error text go to /dev/null to keep them out of the demo's own report;
    // the caller learns of a problem only through the return value.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH for a bare name such as ffmpeg; a name with a slash is used as it is. The
    // return value is an error number, 0 meaning that the child was started.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 4-second 320x240 H.264 recording with AAC sound, made with ffmpeg in folder.
std::string MakeCameraSample(const std::string &folder) {
    std::string path = folder + "/sample.mp4";
    // Picture and tone come from ffmpeg's own generators, so no input file is needed. 25 pictures
    // a second with -g 25 puts key frames at most one second apart. -nostdin keeps ffmpeg off the
    // terminal and -y lets it overwrite without asking.
    bool made = RunProgram({"ffmpeg",
                            "-nostdin",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x240:rate=25:duration=4",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=4",
                            "-c:v",
                            "libx264",
                            "-g",
                            "25",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            "-shortest",
                            path});
    // An empty string tells RunDemo that there is no sample, for instance because ffmpeg is not
    // installed.
    return made ? path : std::string();
}

// A recorder file with two cameras (the camera sample twice), AAC sound and a GPS track of
// five points, made with this tool's mkrec command.
std::string MakeRecorderSample(const std::string &folder, const std::string &camera) {
    std::string track = folder + "/track.gpx";
    FILE *f = std::fopen(track.c_str(), "w");
    if (!f) return std::string();
    std::fprintf(f, "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n");
    // One point per second, moving east: the last, i = 4, has longitude 13.405754 and second 04.
    // The first bears the time given to mkrec as --begin, so track and recording start together.
    // The time format writes a literal 0 before i and so holds for one digit only.
    for (int i = 0; i < 5; ++i)
        std::fprintf(f,
                     "<trkpt lat=\"%.6f\" lon=\"%.6f\"><time>2026-12-15T06:00:0%dZ</time>"
                     "<speed>12.5</speed><course>90</course></trkpt>\n",
                     52.520008, 13.404954 + i * 0.0002, i);
    std::fprintf(f, "</trkseg></trk></gpx>\n");
    std::fclose(f);

    std::error_code ec;
    // Finds the running executable itself, so mkrec comes from this same build and not from
    // whatever PATH offers. If the link cannot be read, ec is set and the test below returns
    // before anything is run.
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::string path = folder + "/sample.grec";
    if (ec || !RunProgram({self, "mkrec", "-o", path, "--begin", "2026-12-15T06:00:00Z", "--audio",
                           "aac", "--gps", track, camera, camera}))
        return std::string();
    return path;
}

void ShowPlugins(const HostLibrary &lib) {
    std::printf("recording plugins:\n");
    std::error_code ec;
    // Plugins are looked for one level down, in the subfolders of a folder named plugin beside the
    // loaded library.
    auto pluginRoot = std::filesystem::path(lib.Path()).parent_path() / "plugin";
    int plugins = 0;
    // With an error code a folder that cannot be opened gives an empty loop instead of an
    // exception: a missing plugin folder ends in "(none yet)", and a plain file lying in it is
    // passed over by the inner loop.
    for (const auto &dir : std::filesystem::directory_iterator(pluginRoot, ec)) {
        std::error_code inner;
        for (const auto &f : std::filesystem::directory_iterator(dir.path(), inner)) {
            if (f.path().extension() == ".so") {
                std::printf("  %s\n", f.path().filename().c_str());
                ++plugins;
            }
        }
    }
    if (!plugins) std::printf("  (none yet)\n");
}

// Opens cameras in-file channels 0..cameras-1 of file as one playback handle.
void ShowPlayback(const HostLibrary &lib, const std::string &plugin, const std::string &file,
                  int32_t cameras) {
    // The arrays have room for TRIMEL_MAX_CHANNELS entries, so cameras must not exceed that;
    // RunDemo passes 1 or 2. For 2, slots 0 and 1 hold the same path with channels 0 and 1.
    char names[TRIMEL_MAX_CHANNELS][TRIMEL_PATH_SIZE] = {};
    int32_t channels[TRIMEL_MAX_CHANNELS] = {};
    TRIMEL_WINDOW windows[TRIMEL_MAX_CHANNELS] = {};  // no window: composed in memory
    for (int32_t i = 0; i < cameras; ++i) {
        std::snprintf(names[i], sizeof names[i], "%s", file.c_str());
        channels[i] = i;
    }
    TRIMEL_HANDLE h = nullptr;
    int rc = EXPORT(lib, TRIMEL_OpenFile)(plugin.c_str(), names, channels, windows, cameras,
                                          nullptr, 0, 0, &h);
    std::printf("playback of %d camera(s): TRIMEL_OpenFile -> %d\n", cameras, rc);
    // No handle was opened, so there is nothing to close. From here on the function runs through
    // to TRIMEL_CloseFile, whatever the single queries return.
    if (rc != 0) return;

    char text[TRIMEL_FILEINFO_TEXT_SIZE] = {};
    if (EXPORT(lib, TRIMEL_GetFileInfoEx)(h, text) == 0)
        std::printf("  file information: %s\n", text);
    TRIMEL_FILEINFO info{};
    if (EXPORT(lib, TRIMEL_GetFileInfo)(h, &info) == 0)
        std::printf("  begins %04u-%02u-%02u %02u:%02u:%02u, %d ms long\n", info.beginTime.wYear,
                    info.beginTime.wMonth, info.beginTime.wDay, info.beginTime.wHour,
                    info.beginTime.wMinute, info.beginTime.wSecond, info.durationMs);
    EXPORT(lib, TRIMEL_PlayFirstFrame)(h);
    // Start at 0, so "0 x 0" is printed when the library delivers no size.
    int32_t width = 0, height = 0;
    EXPORT(lib, TRIMEL_GetVideoSize)(h, 0, &width, &height);
    std::printf("  first picture: %d x %d\n", width, height);
    TRIMEL_GPSRECORD gps{};
    if (EXPORT(lib, TRIMEL_ReadFirstGPSInfo)(h, 0, 200, &gps) == 0)
        std::printf("  first GPS position: %.6f, %.6f\n", gps.latitude, gps.longitude);
    else
        std::printf("  no GPS position in the first frames\n");
    EXPORT(lib, TRIMEL_CloseFile)(h);
}

// Written by the callback on the worker thread and read by the main thread, hence the atomics.
struct ConvertState {
    std::atomic<int> finished{0};
    std::atomic<int> progress{0};
};

void ShowConversion(const HostLibrary &lib, const std::string &plugin, const std::string &file,
                    const std::string &folder) {
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], sizeof names[0], "%s", file.c_str());
    int32_t channels[1] = {0}, widths[1] = {0}, heights[1] = {0};
    TRIMEL_HANDLE h = nullptr;
    // One recording, channel 0, with the re-encoding switch and the sound index both 0: the H.264
    // frames are copied, as trimel convert does without --xvid.
    int rc = EXPORT(lib, TRIMEL_OpenConvert)(plugin.c_str(), names, channels, 1, 0, 0, nullptr, 0,
                                             widths, heights, &h);
    std::printf("conversion: TRIMEL_OpenConvert -> %d\n", rc);
    if (rc != 0) return;

    ConvertState state;
    // The lambda captures nothing, which lets it convert to the plain function pointer the library
    // takes; state travels through the user value instead.
    EXPORT(lib, TRIMEL_SetConvertCallBack)
    (h, reinterpret_cast<TRIMEL_USER>(&state), [](int32_t event, int32_t value, TRIMEL_USER u) {
        auto *s = reinterpret_cast<ConvertState *>(u);
        if (event == CONVERT_EVENT_PROGRESS) s->progress = value;
        if (event == CONVERT_EVENT_FINISHED) s->finished = 1;
    });
    std::string out = folder + "/sample.avi";
    rc = EXPORT(lib, TRIMEL_StartConvert)(h, 0, 4000, out.c_str(), 0);
    std::printf("  TRIMEL_StartConvert -> %d\n", rc);
    // Waits at most 300 times 100 ms, about 30 seconds, and not at all when the start failed.
    for (int i = 0; rc == 0 && i < 300 && !state.finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stop and close come before the size is read, so the file is no longer being written, and
    // before state goes out of scope, as the callback holds its address.
    EXPORT(lib, TRIMEL_StopConvert)(h);
    EXPORT(lib, TRIMEL_CloseConvert)(h);
    std::error_code ec;
    // The error code form does not throw for a missing file; ec then selects "no file" below and
    // size is not used.
    auto size = std::filesystem::file_size(out, ec);
    std::printf("  %s: %s, %s\n", out.c_str(), state.finished ? "finished" : "not finished",
                ec ? "no file" : (std::to_string(size) + " bytes").c_str());
}

struct SeparationState {
    std::atomic<int> audio{0}, info{0}, done{0};
};

void ShowSeparation(const HostLibrary &lib, const std::string &plugin, const std::string &file) {
    TRIMEL_HANDLE h = nullptr;
    int rc =
        EXPORT(lib, TRIMEL_OpenGPSDataSeparation)(plugin.c_str(), file.c_str(), 0, nullptr, &h);
    std::printf("GPS data separation: TRIMEL_OpenGPSDataSeparation -> %d\n", rc);
    if (rc != 0) return;
    SeparationState state;
    auto user = reinterpret_cast<TRIMEL_USER>(&state);
    EXPORT(lib, TRIMEL_SetGPSDataFrameCallBack)
    (h, user, [](int32_t type, const uint8_t *, uint32_t, uint64_t, TRIMEL_USER u) {
        // Anything that is not an info frame is counted as audio. The increment is atomic, as the
        // main thread reads the same counters.
        auto *s = reinterpret_cast<SeparationState *>(u);
        (type == TRIMEL_FRAME_INFO ? s->info : s->audio)++;
    });
    // The message values are not looked at: the first message sets done. Both callbacks are in
    // place before TRIMEL_StartSeparation, so no early frame goes uncounted.
    EXPORT(lib, TRIMEL_SetGPSDataMsgCallBack)
    (h, user,
     [](int32_t, int32_t, TRIMEL_USER u) { reinterpret_cast<SeparationState *>(u)->done = 1; });
    if (EXPORT(lib, TRIMEL_StartSeparation)(h) == 0)
        for (int i = 0; i < 300 && !state.done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closed also when the start failed, since the handle is open by then. The counts are printed
    // afterwards, when the separation is over.
    EXPORT(lib, TRIMEL_CloseSeparation)(h);
    std::printf("  %d audio frames, %d info records%s\n", state.audio.load(), state.info.load(),
                state.done ? ", end of recording reached" : "");
}

int RunDemo(int argc, char **argv) {
    if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::printf(
            "usage: trimel demo [RECORDING]\n"
            "Loads libtrimel.so, initialises it and shows what it can do with the\n"
            "recording (by default a 4-second sample made with ffmpeg).\n");
        return 0;
    }
    HostLibrary lib;
    if (!lib.Load()) {
        std::fprintf(stderr, "demo: cannot load libtrimel.so: %s\n", lib.Error().c_str());
        return 1;
    }
    std::printf("libtrimel loaded from %s\n", lib.Path().c_str());

    size_t found = 0;
    // Looks the names up without calling them, so that a library lacking some exports is reported
    // by name and not met halfway through the demo.
    for (const char *name : kExports) {
        if (lib.Find(name))
            ++found;
        else
            std::printf("  missing export: %s\n", name);
    }
    std::printf("exported functions: %zu of %zu\n", found, sizeof(kExports) / sizeof(kExports[0]));
    const bool complete = found == sizeof(kExports) / sizeof(kExports[0]);
    if (!complete) {
        std::printf("the library is incomplete; only what it exports is shown\n");
        // These two are called below even for an incomplete library, so without them the demo
        // cannot go on.
        if (!lib.Find("TRIMEL_Initialize") || !lib.Find("TRIMEL_UnInitialize")) return 1;
    }

    std::printf("TRIMEL_Initialize -> %d\n", EXPORT(lib, TRIMEL_Initialize)());
    ShowPlugins(lib);

    // mkdtemp replaces the XXXXXX in place with a unique ending, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/trimel-demo-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::fprintf(stderr, "demo: cannot make a scratch folder\n");
        EXPORT(lib, TRIMEL_UnInitialize)();
        return 1;
    }
    const std::string folder = tmpl;
    std::vector<std::pair<std::string, int32_t>> recordings;  // file, cameras to open
    if (argc > 1) {
        recordings.emplace_back(argv[1], 1);
    } else {
        std::string camera = MakeCameraSample(folder);
        // The recorder sample is built from the camera sample, so without that it is not tried. If
        // only mkrec fails, the camera sample is still shown.
        std::string recorder = camera.empty() ? "" : MakeRecorderSample(folder, camera);
        if (!recorder.empty()) recordings.emplace_back(recorder, 2);
        if (!camera.empty()) recordings.emplace_back(camera, 1);
        if (recordings.empty()) std::printf("no recording: ffmpeg could not make the samples\n");
    }
    for (const auto &[file, cameras] : recordings) {
        // The functions below call their exports without testing them one by one, so nothing is
        // examined unless the whole list was found.
        if (!complete) {
            std::printf("recording %s not examined: the library is incomplete\n", file.c_str());
            continue;
        }
        char plugin[TRIMEL_PATH_SIZE] = {};
        int rc = EXPORT(lib, TRIMEL_CheckFileName)(file.c_str(), plugin);
        std::printf("TRIMEL_CheckFileName(%s) -> %d%s%s\n", file.c_str(), rc,
                    rc == 0 ? ", read by " : ", no plugin reads it", plugin);
        // Only a result of 0 comes with a plugin to use; a recording that no plugin reads is
        // passed over, and this does not change the exit status.
        if (rc != 0) continue;
        ShowPlayback(lib, plugin, file, cameras);
        ShowConversion(lib, plugin, file, folder);
        ShowSeparation(lib, plugin, file);
    }
    std::printf("TRIMEL_UnInitialize -> %d\n", EXPORT(lib, TRIMEL_UnInitialize)());
    // For a recording the user named, the converted sample.avi is worth keeping and its folder is
    // printed. With generated samples the whole folder is removed. The user's recording itself is
    // not in that folder.
    if (argc > 1) {
        std::printf("output kept in %s\n", folder.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // The exit status tells only whether all listed exports were found; what the calls on a
    // recording returned is printed but not counted.
    return complete ? 0 : 1;
}

TrimelCommand reg("demo", "load the library and show what it finds and can do", RunDemo);

}  // namespace
