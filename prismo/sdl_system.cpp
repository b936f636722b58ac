#include "sdl_system.h"

#include <SDL.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "x11_link.h"
#include "src/common/auto_lock.h"

namespace {

constexpr char kSessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// True when libdbus finds a session bus without launching one: an address in the environment,
// or the user's bus socket in the runtime folder.
bool SessionBusIsSet() {
    const char *address = std::getenv(kSessionBusVariable);
    if (address != nullptr && address[0] != '\0') return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return false;
    struct stat info {};
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Lives once per thread; its destructor runs when the thread ends (also for the main thread at
// exit), after the thread's last SDL call.
struct SdlThreadData {
    bool used = false;
    ~SdlThreadData() {
        if (used) SDL_TLSCleanup();
    }
};
thread_local SdlThreadData threadData;
}  // namespace

void CSdlSystem::ReleaseThreadDataAtExit() { threadData.used = true; }

CMutexLock &CSdlSystem::VideoLock() {
    ReleaseThreadDataAtExit();
    return videoLock_;
}

CSdlSystem &CSdlSystem::Instance() {
    static CSdlSystem instance;
    return instance;
}

CSdlSystem::CSdlSystem() {
    // A library must leave the host's signal handling alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Pictures are composed in memory and copied to the window through X11 directly; a GL
    // renderer behind the window surface would only add a context per window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

void CSdlSystem::StartCore() {
    std::call_once(coreOnce_, [this] {
        // libdbus connects to an address it is given and never launches a bus for it; it
        // knows no "disabled:" transport, so the connection fails at once and SDL goes on
        // without D-Bus (no input-method or screen-saver calls over it) for the process.
        const bool decline = !SessionBusIsSet();
        if (decline) setenv(kSessionBusVariable, "disabled:", 1);
        // SDL loads libdbus and its dependencies here and unloads them again when no bus can
        // be had; the thread that did so keeps stale entries for their thread-local data, which
        // the leak checker of sanitizer builds trips over when it scans a live thread. A short
        // thread of its own does the start while the calling thread waits for it.
        bool started = false;
        try {
            std::thread([&started] {
                ReleaseThreadDataAtExit();
                started = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
            }).join();
        } catch (const std::system_error &) {
            // No thread could be started: SDL's core stays off (video and audio start it on
            // their own when asked), and the variable is still taken back below.
        }
        coreStarted_ = started;
        if (decline) unsetenv(kSessionBusVariable);
    });
}

CSdlSystem::~CSdlSystem() {
    if (videoState_ == 1) {
        // SDL's video started inside CatchErrors and keeps the X error handler it found then
        // (the library's) to put back when it stops: stopping it inside CatchErrors too leaves
        // the handler from before the library in place.
        CAutoLock guard(&videoLock_);
        CX11Link::CatchErrors(nullptr, [] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
    }
    if (audioState_ == 1) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (coreStarted_) SDL_QuitSubSystem(SDL_INIT_EVENTS);
    // Nobody else in the process uses SDL: let it free what it keeps (its D-Bus link too).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool CSdlSystem::EnsureVideo() {
    StartCore();
    CAutoLock guard(&videoLock_);
    if (videoState_ == 0) {
        const char *display = std::getenv("DISPLAY");
        const bool named = display != nullptr && display[0] != '\0';
        videoState_ = named && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
    }
    return videoState_ == 1;
}

bool CSdlSystem::EnsureAudio() {
    StartCore();
    CAutoLock guard(&audioLock_);
    if (audioState_ == 0) {
        audioState_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
    }
    return audioState_ == 1;
}
