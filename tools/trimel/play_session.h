// CPlaySession: the playback handle of `trimel play` and what its keys do with it: pause,
// steps, rate, first frame, sound, captures, and the on-screen status and GPS lines of
// channel 0. Every member function is called on the command's main thread (the X thread).
//
// Threads: the library calls OnInfoFrame (B-frame callback) on its channel threads, or on the
// calling thread, with its own locks held, and OnEnd on the handle's clock thread. Neither
// calls back into the library: OnInfoFrame copies the newest GPS fix into gps_ under
// gpsLock_, OnEnd sets the atomic ended_; the main thread reads both in Refresh() and draws the
// text through the library from there. gpsLock_ is a leaf lock: nothing else is taken while it
// is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host_library.h"
#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"
#include "trimel.h"

// One channel of the handle: a recording and its in-file camera number.
struct PlayChannel {
    std::string file;
    int32_t camera = 0;
};

// The exports the command uses, resolved once.
// clang-format off
#define TRIMEL_PLAY_EXPORTS(X) \
    X(TRIMEL_AdjustedWnd) \
    X(TRIMEL_CaptureJPEG) \
    X(TRIMEL_CloseFile) \
    X(TRIMEL_GetFileInfo) \
    X(TRIMEL_GetPlayTime) \
    X(TRIMEL_GetVideoSize) \
    X(TRIMEL_IsPause) \
    X(TRIMEL_OpenFile) \
    X(TRIMEL_Pause) \
    X(TRIMEL_Play) \
    X(TRIMEL_PlayFirstFrame) \
    X(TRIMEL_PlayOneFrame) \
    X(TRIMEL_PlaySound) \
    X(TRIMEL_SetBFrameCallBack) \
    X(TRIMEL_SetEndCallBack) \
    X(TRIMEL_SetFrameMode) \
    X(TRIMEL_SetPlayRate) \
    X(TRIMEL_SetPlayRect) \
    X(TRIMEL_SetPlayTime) \
    X(TRIMEL_ShowOSDText) \
    X(TRIMEL_StopSound)
// clang-format on

struct PlayExports {
#define X(name) decltype(&::name) name = nullptr;
    TRIMEL_PLAY_EXPORTS(X)
#undef X
    // Resolves every export; false with the first missing name in *missing.
    bool Resolve(const HostLibrary &lib, std::string *missing);
};

class CPlaySession {
  public:
    explicit CPlaySession(const PlayExports &api) : api_(api) {}
    ~CPlaySession();
    CPlaySession(const CPlaySession &) = delete;
    CPlaySession &operator=(const CPlaySession &) = delete;

    // Opens the channels into the windows (one each); 0, or the library's result.
    int Open(const char *plugin, const std::vector<PlayChannel> &channels,
             const std::vector<uintptr_t> &windows);
    // Starts play at fromMs with the rate code, the sound of that channel, key frames only
    // when asked.
    void Start(int32_t fromMs, int32_t rate, int32_t sound, bool keysOnly);
    int32_t DurationMs() const { return durationMs_; }

    void TogglePause();
    void Step(bool backward, bool keyFramesOnly);
    void ChangeRate(int direction);  // +1 faster, -1 slower
    void FirstFrame();
    void SelectSound(int channel);
    void ToggleMute();
    // Keeps each camera's picture in its aspect within its window (width, height of each, in
    // channel order), centred with black bands; a picture whose size is not known yet is left
    // as it is. Called after each event turn: cheap when nothing changed.
    void FitPictures(const std::vector<std::pair<int, int>> &cells);
    void CaptureAll();
    void ToggleGps();
    void WindowResized();
    // Brings the status and GPS lines up to date; call it often (every ~100 ms).
    void Refresh();

  private:
    struct GpsFix {
        bool valid = false;
        double latitude = 0, longitude = 0, speed = 0;
        bool mph = false;
        int course = 0;
    };

    static void OnInfoFrame(int32_t channel, const uint8_t *data, uint32_t length,
                            uint64_t timestamp, TRIMEL_USER user);
    static void OnEnd(int32_t reason, TRIMEL_USER user);
    std::string StatusText();
    std::string GpsText();
    std::string CaptureName(int channel, int32_t playMs) const;

    const PlayExports &api_;
    TRIMEL_HANDLE handle_ = nullptr;
    int count_ = 0;
    int32_t durationMs_ = 0;
    uint64_t beginUs_ = 0;  // the handle's time base on the recordings' time line
    int32_t rate_ = 0;
    int32_t sound_ = 0;
    bool muted_ = false;
    bool gpsShown_ = false;
    std::string statusShown_, gpsTextShown_;

    std::atomic<bool> ended_{false};
    CMutexLock gpsLock_;  // a leaf lock
    GpsFix gps_ TRIMEL_GUARDED_BY(gpsLock_);
    // The play rectangle set for each channel (left, top, right, bottom), to set it again only
    // when it changes.
    std::vector<std::array<int32_t, 4>> fitted_;
};
