#include "sdl_system.h"

#include <SDL.h>

#include <cstdlib>

#include "x11_link.h"

namespace {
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

std::recursive_mutex &CSdlSystem::VideoLock() {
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

CSdlSystem::~CSdlSystem() {
    if (videoState_ == 1) {
        // SDL's video started inside CatchErrors and keeps the X error handler it found then
        // (the library's) to put back when it stops: stopping it inside CatchErrors too leaves
        // the handler from before the library in place.
        std::lock_guard<std::recursive_mutex> guard(videoLock_);
        CX11Link::CatchErrors(nullptr, [] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
    }
    if (audioState_ == 1) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // Nobody else in the process uses SDL: let it free what it keeps (its D-Bus link too).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool CSdlSystem::EnsureVideo() {
    std::lock_guard<std::recursive_mutex> guard(videoLock_);
    if (videoState_ == 0) {
        const char *display = std::getenv("DISPLAY");
        const bool named = display != nullptr && display[0] != '\0';
        videoState_ = named && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : -1;
    }
    return videoState_ == 1;
}

bool CSdlSystem::EnsureAudio() {
    std::lock_guard<std::mutex> guard(audioLock_);
    if (audioState_ == 0) {
        audioState_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
    }
    return audioState_ == 1;
}
