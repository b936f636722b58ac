// CDrawWindow: one drawing handle. Composes each picture in memory (the picture scaled into
// the play rectangle, mosaics, mirror, on-screen text, the watermark), hands it to the display
// callback and shows it in the host's X11 window through SDL. Without a window and without a
// display callback a picture is composed only when it is read back (ReadPicture). Settings
// may be changed from any thread (they are stored under a lock and used at the next draw);
// drawing, reading back, InitDraw and FreeDraw are serialised by the drawing lock. Lock order:
// the drawing lock before the settings lock and before CSdlSystem's video lock (those two are
// never held together).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_layout.h"
#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"
#include "prismo.h"
#include "yuv_converter.h"

struct SDL_Surface;
struct SDL_Window;

class CDrawWindow {
  public:
    static constexpr int kOsdLines = 16;
    static constexpr int kMaxMosaics = 16;
    static constexpr int kMaxPictureSide = 16384;

    CDrawWindow() = default;
    ~CDrawWindow();
    CDrawWindow(const CDrawWindow &) = delete;
    CDrawWindow &operator=(const CDrawWindow &) = delete;

    int SetWindow(uintptr_t window);
    int SetIndex(int index);
    int InitDraw(int width, int height);
    int FreeDraw();
    int Draw(const YuvPlanes &planes);
    int SetOsdText(int line, const char *text, int x, int y, int height, uint32_t colour);
    int AdjustedWindow();
    int SetPlayRect(const PRISMO_RECT *rect);
    int SetMirror(intptr_t mode);
    int SetZoom(bool on, const PRISMO_RECT *rect);
    int AddMosaic(const PRISMO_MOSAIC &mosaic);
    int UpdateMosaics(intptr_t value);
    int HitMosaic(intptr_t x, intptr_t y);
    int SetOffsetStart(intptr_t x, intptr_t y, bool on);
    int SetOffsetEnd(intptr_t x, intptr_t y);
    int SetSplit(intptr_t split);
    int SetDisplayCallback(PRISMO_DISPLAYCB callback, intptr_t user);
    int ReadPicture(uint8_t *bgra, int capacity, int *width, int *height);

  private:
    struct OsdLine {
        std::string text;
        int x = 0, y = 0, height = 0;
        uint32_t colour = 0;
        uint64_t version = 0;
    };
    // What a draw takes from the settings, copied under the settings lock.
    struct Settings {
        LayoutSettings layout;
        std::vector<LayoutRect> mosaics;
        bool mosaicsShown = true;
        OsdLine osd[kOsdLines];
        PRISMO_DISPLAYCB callback = nullptr;
        intptr_t callbackUser = 0;
        int index = 0;
        uintptr_t window = 0;
        uint64_t windowVersion = 0;
    };
    struct RenderedLine {
        uint64_t version = 0;
        SDL_Surface *surface = nullptr;
        int outline = 0;  // the outline's width around the glyphs
    };

    // The settings for this draw: a copy made again only when they changed (drawLock_ held).
    const Settings &FollowSettings() TRIMEL_REQUIRES(drawLock_);
    void CopyPicture(const YuvPlanes &planes) TRIMEL_REQUIRES(drawLock_);
    void PixelateMosaics(const std::vector<LayoutRect> &mosaics) TRIMEL_REQUIRES(drawLock_);
    bool FollowWindow(const Settings &settings) TRIMEL_REQUIRES(drawLock_);
    bool EnsureComposed(int width, int height) TRIMEL_REQUIRES(drawLock_);
    bool ComposePicture(const Settings &settings) TRIMEL_REQUIRES(drawLock_);
    void DrawOsd(const Settings &settings, const LayoutRect &area) TRIMEL_REQUIRES(drawLock_);
    bool Present() TRIMEL_REQUIRES(drawLock_);
    void ReleaseWindow() TRIMEL_REQUIRES(drawLock_);
    void ReleaseDrawing() TRIMEL_REQUIRES(drawLock_);

    // Settings (settingsLock_); every change moves settingsVersion_ on.
    CMutexLock settingsLock_;
    Settings settings_ TRIMEL_GUARDED_BY(settingsLock_);
    uint64_t settingsVersion_ TRIMEL_GUARDED_BY(settingsLock_) = 0;
    CPictureLayout lastLayout_ TRIMEL_GUARDED_BY(settingsLock_);

    // Drawing state (drawLock_; recursive so the display callback may read the picture back).
    CMutexLock drawLock_;
    int width_ TRIMEL_GUARDED_BY(drawLock_) = 0;
    int height_ TRIMEL_GUARDED_BY(drawLock_) = 0;
    std::vector<uint8_t> planes_ TRIMEL_GUARDED_BY(drawLock_);  // own copy: Y, then U, then V
    CYuvConverter converter_ TRIMEL_GUARDED_BY(drawLock_);
    SDL_Surface *composed_ TRIMEL_GUARDED_BY(drawLock_) = nullptr;
    SDL_Window *sdlWindow_ TRIMEL_GUARDED_BY(drawLock_) = nullptr;
    void *sdlDisplay_ TRIMEL_GUARDED_BY(drawLock_) = nullptr;  // SDL's X connection (Display*)
    bool windowChecked_ TRIMEL_GUARDED_BY(drawLock_) =
        false;  // the window settings were followed since the last release
    bool windowFailed_ TRIMEL_GUARDED_BY(drawLock_) = false;  // SDL could not take the host window
    uint64_t shownWindowVersion_ TRIMEL_GUARDED_BY(drawLock_) = 0;
    bool hasPicture_ TRIMEL_GUARDED_BY(drawLock_) = false;
    // The last picture is drawn into planes_ but not composed yet (nobody looked at it).
    bool composePending_ TRIMEL_GUARDED_BY(drawLock_) = false;
    // The settings copy of the last draw and the version it was made from.
    Settings drawSettings_ TRIMEL_GUARDED_BY(drawLock_);
    uint64_t drawSettingsVersion_ TRIMEL_GUARDED_BY(drawLock_) = 0;
    bool drawSettingsValid_ TRIMEL_GUARDED_BY(drawLock_) = false;
    RenderedLine rendered_[kOsdLines] TRIMEL_GUARDED_BY(drawLock_);
};
