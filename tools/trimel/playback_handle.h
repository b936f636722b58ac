// CPlaybackHandle: one recording opened as a playback handle without a window, the way a
// host reads a recording's facts and pictures without showing them. Closes the handle when
// destroyed. Used on the command's thread; the picture callback it installs runs on the
// thread that makes the library show a picture (here always the command's thread, as the
// handle is never played).
#pragma once

#include <cstdint>
#include <string>

#include "host_library.h"
#include "trimel.h"

class CPlaybackHandle {
  public:
    // lib must be loaded and initialised and outlive the handle.
    explicit CPlaybackHandle(const HostLibrary &lib) : lib_(lib) {}
    ~CPlaybackHandle() { Close(); }
    CPlaybackHandle(const CPlaybackHandle &) = delete;
    CPlaybackHandle &operator=(const CPlaybackHandle &) = delete;

    // Opens camera `channel` of path with the named plugin (empty: every plugin in turn).
    // 0, or the library's open result.
    int Open(const std::string &plugin, const std::string &path, int32_t channel);
    void Close();
    TRIMEL_HANDLE Get() const { return handle_; }

    // Shows the first picture; false when no picture came.
    bool ShowFirstPicture();
    // Shows the picture on screen at ms from the recording's begin: seeks (which lands on the
    // key frame at or before that time), then steps forward one picture at a time while the
    // next picture is due no later than ms. False when no picture came.
    bool ShowPictureAt(int32_t ms, uint8_t frameRate);
    // Time of the picture shown last, µs since 1970; 0 before the first.
    uint64_t ShownTimestamp() const { return shownUs_; }
    // Picture size of the channel; false while unknown.
    bool VideoSize(int32_t &width, int32_t &height) const;

  private:
    static void OnPicture(int32_t channel, const uint8_t *y, int32_t yPitch, const uint8_t *u,
                          const uint8_t *v, int32_t uvPitch, int32_t width, int32_t height,
                          uint32_t timeLow, uint32_t timeHigh, int32_t reserved, TRIMEL_USER user);
    // One forward step; true when it showed a new picture.
    bool Step();

    const HostLibrary &lib_;
    TRIMEL_HANDLE handle_ = nullptr;
    uint64_t shownUs_ = 0;
    uint64_t pictures_ = 0;
};
