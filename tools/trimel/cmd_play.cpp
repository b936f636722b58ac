// trimel play: plays 1-10 cameras of one or more recordings in step, in one X11 window with a
// picture per camera, driven by keys (play_keys.h). The window is CPlayWindow, the playback
// handle CPlaySession; this file reads the arguments and runs the main loop. The library's
// callbacks arrive on its threads and are handed over inside CPlaySession; everything here runs
// on the main thread.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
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
#include "library_session.h"
#include "input_file.h"
#include "open_params.h"
#include "option_table.h"
#include "play_keys.h"
#include "play_session.h"
#include "play_window.h"
#include "trip_lists.h"
#include "trimel.h"

namespace {

std::atomic<bool> interrupted{false};

void OnInterrupt(int) { interrupted = true; }

constexpr int kTickMs = 100;  // how often the status line is brought up to date

struct Options {
    std::vector<std::string> files;
    std::string plugin;
    int32_t rate = 0, fromMs = 0, sound = 0, forSeconds = 0;
    int32_t gapMs = int32_t(CTripLists::kDefaultGapUs / 1000);
    bool keysOnly = false, trip = false;
};

// 0 when parsed, 2 for a usage error, COptionTable::kHelped when help was printed.
int Parse(int argc, char **argv, Options &o) {
    static const std::string keys = std::string("\n") + PlayKeysHelp() +
                                    "\nTRIMEL_DEBUG=1 in the environment (or -v) shows the "
                                    "library's debug lines.\n";
    COptionTable table(
        "play", "FILE...",
        "Plays recordings in step in one window, a picture per camera: every camera\n"
        "of each FILE, at most 10 in all. A status line shows the play time, the\n"
        "rate and whether play is paused. Needs an X display.");
    table
        .Number("--rate", "R", o.rate, -99, 31,
                "rate code: 0 normal, 11-19 = 1.1-1.9 times, 1-10 and 20-31 =\n"
                "2^R times (1 = 2x, 2 = 4x ... 6 = 64x), -1 = 1/2, -2 = 1/3,\n"
                "-3 = 1/4 ... -99 = 1/100 times")
        .Number("--from", "MS", o.fromMs, 0, INT32_MAX,
                "start this many milliseconds into the recordings")
        .Number("--sound", "N", o.sound, 0, TRIMEL_MAX_CHANNELS - 1,
                "the channel (0-based) whose sound plays (default 0); sound\n"
                "plays at normal speed only")
        .Flag("--keys-only", o.keysOnly, "show key frames only")
        .Flag("--trip", o.trip,
              "play the trip FILE belongs to (its camera group's or recorder\n"
              "folder's consecutive recordings) on one time line, every camera")
        .Number("--gap", "MS", o.gapMs, 0, 3600000,
                "with --trip: the longest gap between two recordings of a trip\n"
                "(default 2000)")
        .Plugin(o.plugin)
        .UtcOffset()
        .Number("--for", "SECONDS", o.forSeconds, 1, 86400,
                "quit by itself after that many seconds")
        .Epilog(keys.c_str());
    const int parsed = table.Parse(argc, argv, o.files);
    if (parsed != 0) return parsed;
    CArgReader args("play", 0, nullptr);
    if (!args.Failed() && o.files.empty()) args.Fail("no recording given");
    if (!args.Failed() && o.trip && o.files.size() != 1)
        args.Fail("--trip takes one FILE of the trip");
    if (!args.Failed() && o.files.size() > TRIMEL_MAX_CHANNELS)
        args.Fail("at most 10 recordings at once");
    if (args.Failed()) return 2;
    for (const auto &f : o.files)
        if (const int rc = CInputFile::Check("play", f)) return rc;
    return 0;
}

// Opens one camera of a recording without a window; 0 when it can be played.
int ProbeCamera(const PlayExports &api, const char *plugin, const std::string &file,
                int32_t camera) {
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], sizeof names[0], "%s", file.c_str());
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE handle = nullptr;
    const int rc = api.TRIMEL_OpenFile(plugin, names, &camera, &window, 1, COpenParams::Records(),
                                       COpenParams::Count(), 1, &handle);
    if (rc == 0) api.TRIMEL_CloseFile(handle);
    return rc;
}

// Every camera of every file, in order, at most TRIMEL_MAX_CHANNELS. False after reporting a
// file that no plugin can play.
bool ListChannels(const PlayExports &api, const Options &o, std::vector<PlayChannel> *channels) {
    const char *plugin = o.plugin.empty() ? nullptr : o.plugin.c_str();
    bool cut = false;
    for (const auto &file : o.files) {
        for (int32_t camera = 0; camera < TRIMEL_MAX_CHANNELS; ++camera) {
            const int rc = ProbeCamera(api, plugin, file, camera);
            if (rc != 0 && camera == 0) {
                std::fprintf(stderr, "trimel play: %s: no plugin can play this recording (%d)\n",
                             file.c_str(), rc);
                return false;
            }
            if (rc != 0) break;
            if (channels->size() == TRIMEL_MAX_CHANNELS) {
                cut = true;
                break;
            }
            channels->push_back({file, camera});
        }
    }
    if (cut) std::fprintf(stderr, "trimel play: more than 10 cameras: showing the first 10\n");
    return true;
}

std::string Title(const Options &o) {
    std::string title = "trimel play -";
    for (const auto &f : o.files) title += " " + f.substr(f.find_last_of('/') + 1);
    return title;
}

// What one key press does; false when it asks to quit.
bool HandleKey(CPlaySession &session, const PlayWindowEvent &event) {
    const PlayKey key = ActionForKey(event);
    switch (key.action) {
        case PlayAction::TogglePause:
            session.TogglePause();
            break;
        case PlayAction::StepForward:
            session.Step(false, false);
            break;
        case PlayAction::StepBack:
            session.Step(true, false);
            break;
        case PlayAction::KeyFrameForward:
            session.Step(false, true);
            break;
        case PlayAction::KeyFrameBack:
            session.Step(true, true);
            break;
        case PlayAction::Faster:
            session.ChangeRate(+1);
            break;
        case PlayAction::Slower:
            session.ChangeRate(-1);
            break;
        case PlayAction::FirstFrame:
            session.FirstFrame();
            break;
        case PlayAction::Sound:
            session.SelectSound(key.channel);
            break;
        case PlayAction::ToggleMute:
            session.ToggleMute();
            break;
        case PlayAction::Capture:
            session.CaptureAll();
            break;
        case PlayAction::ToggleGps:
            session.ToggleGps();
            break;
        case PlayAction::Quit:
            return false;
        case PlayAction::None:
            break;
    }
    return true;
}

// Runs until q, the window's close, a signal or the --for time; the exit code.
int RunLoop(CPlayWindow &window, CPlaySession &session, int32_t forSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        forSeconds > 0 ? Clock::now() + std::chrono::seconds(forSeconds) : Clock::time_point::max();
    while (!interrupted && Clock::now() < deadline) {
        // One event at most per turn, so the status line keeps up while a key is held down.
        PlayWindowEvent event;
        if (window.Wait(kTickMs, &event)) {
            if (event.kind == PlayWindowEvent::Kind::Close) return 0;
            if (event.kind == PlayWindowEvent::Kind::Resized) session.WindowResized();
            if (event.kind == PlayWindowEvent::Kind::Key && !HandleKey(session, event)) return 0;
        }
        session.FitPictures(window.CellSizes());
        session.Refresh();
    }
    return interrupted ? 130 : 0;
}

// Opens the window and the playback handle into it and plays until the user quits; the exit
// code.
int PlayInWindow(const PlayExports &api, const Options &o,
                 const std::vector<PlayChannel> &channels) {
    std::string error;
    std::unique_ptr<CPlayWindow> window =
        CPlayWindow::Open(static_cast<int>(channels.size()), Title(o), &error);
    if (!window) {
        std::fprintf(stderr, "trimel play: %s\n", error.c_str());
        return 1;
    }
    CPlaySession session(api);  // made after the window: the handle closes before its windows go
    const int opened =
        session.Open(o.plugin.empty() ? nullptr : o.plugin.c_str(), channels, window->Cells());
    if (opened != 0) {
        std::fprintf(stderr, "trimel play: the recordings could not be opened (%d)\n", opened);
        return 1;
    }
    if (session.DurationMs() > 0 && o.fromMs > session.DurationMs()) {
        std::fprintf(stderr, "trimel play: --from %d lies beyond the end (%d ms)\n", o.fromMs,
                     session.DurationMs());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    session.Start(o.fromMs, o.rate, o.sound, o.keysOnly);
    return RunLoop(*window, session, o.forSeconds);
}

// A machine without a sound card: the sound library's device probing would print its
// complaints on standard error; the silent driver plays the pictures the same. A driver the
// user chose is kept.
void ChooseSilentSoundWithoutCard() {
    if (std::getenv("SDL_AUDIODRIVER") == nullptr && ::access("/dev/snd", F_OK) != 0)
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
}

int RunPlay(int argc, char **argv) {
    Options o;
    const int parsed = Parse(argc, argv, o);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;

    ChooseSilentSoundWithoutCard();
    CLibrarySession session("play");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    PlayExports api;
    std::string missing;
    if (!api.Resolve(lib, &missing)) {
        std::fprintf(stderr, "trimel play: %s lacks %s\n", lib.Path().c_str(), missing.c_str());
        return 1;
    }
    int rc = 1;
    // A trip plays through its list files, one per camera of a camera group, or one read
    // with each camera of multi-camera files (trimel.h).
    CTripLists lists;
    if (o.trip) {
        std::string error;
        if (lists.WriteFor(lib, o.files.front(), uint64_t(o.gapMs) * 1000, error) != 0) {
            std::fprintf(stderr, "trimel play: %s\n", error.c_str());
            return 1;
        }
        lists.ReportUnreadable("play");
        o.files.clear();
        // A camera none of whose files can be read is left out; the others play.
        const auto check = lib.Get<decltype(&TRIMEL_CheckFileName)>("TRIMEL_CheckFileName");
        for (const std::string &list : lists.Lists()) {
            char plugin[TRIMEL_PATH_SIZE] = {};
            if ((o.files.empty() || o.files.back() != list) && check &&
                check(list.c_str(), plugin) == 0)
                o.files.push_back(list);
        }
        if (o.files.empty()) {
            std::fprintf(stderr, "trimel play: no file of the trip can be read\n");
            return 1;
        }
    }
    std::vector<PlayChannel> channels;
    if (!ListChannels(api, o, &channels)) {
        rc = 1;
    } else if (o.sound >= static_cast<int32_t>(channels.size())) {
        std::fprintf(stderr, "trimel play: --sound %d: there are only %zu channels\n", o.sound,
                     channels.size());
        rc = 2;
    } else {
        rc = PlayInWindow(api, o, channels);
    }
    return rc;
}

const TrimelCommand kPlay("play", "play recordings in a window, driven by keys", RunPlay);

}  // namespace
