#include "draw_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>

#include "font_cache.h"
#include "sdl_system.h"
#include "watermark_image.h"
#include "x11_link.h"
#include "src/common/auto_lock.h"

namespace {

constexpr int kMosaicBlock = 16;  // luma pixels per mosaic block side
constexpr int kDefaultTextHeight = 18;

LayoutRect FromRect(const PRISMO_RECT &r) { return {r.left, r.top, r.right, r.bottom}; }

int ClampInt(intptr_t value) {
    return static_cast<int>(std::clamp<intptr_t>(value, INT32_MIN, INT32_MAX));
}

// Replaces every block of the plane area by its mean value.
void PixelatePlane(uint8_t *plane, int stride, LayoutRect area, int block) {
    for (int top = area.top; top < area.bottom; top += block) {
        const int bottom = std::min(area.bottom, top + block);
        for (int left = area.left; left < area.right; left += block) {
            const int right = std::min(area.right, left + block);
            uint32_t sum = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x) sum += plane[y * stride + x];
            const uint8_t mean = static_cast<uint8_t>(sum / ((bottom - top) * (right - left)));
            for (int y = top; y < bottom; ++y)
                std::memset(plane + y * stride + left, mean, right - left);
        }
    }
}

// Mirrors the pixels of area in place: bit 0 left-right, bit 1 top-bottom.
void MirrorArea(SDL_Surface *surface, const LayoutRect &area, int mirror) {
    auto *pixels = static_cast<uint8_t *>(surface->pixels);
    const int pitch = surface->pitch;
    if (mirror & 1) {
        for (int y = area.top; y < area.bottom; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(pixels + y * pitch);
            std::reverse(row + area.left, row + area.right);
        }
    }
    if (mirror & 2) {
        const size_t bytes = static_cast<size_t>(area.Width()) * 4;
        std::vector<uint8_t> swap(bytes);
        for (int a = area.top, b = area.bottom - 1; a < b; ++a, --b) {
            uint8_t *rowA = pixels + a * pitch + area.left * 4;
            uint8_t *rowB = pixels + b * pitch + area.left * 4;
            std::memcpy(swap.data(), rowA, bytes);
            std::memcpy(rowA, rowB, bytes);
            std::memcpy(rowB, swap.data(), bytes);
        }
    }
}

}  // namespace

CDrawWindow::~CDrawWindow() {
    CAutoLock guard(&drawLock_);
    ReleaseDrawing();
    for (RenderedLine &line : rendered_) SDL_FreeSurface(line.surface);
}

int CDrawWindow::SetWindow(uintptr_t window) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.window = window;
    ++settings_.windowVersion;
    return 0;
}

int CDrawWindow::AdjustedWindow() {
    // The window is looked at afresh (its size) at the next draw.
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    ++settings_.windowVersion;
    return 0;
}

int CDrawWindow::SetIndex(int index) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.index = index;
    return 0;
}

int CDrawWindow::InitDraw(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return 1;
    }
    CAutoLock guard(&drawLock_);
    width_ = width;
    height_ = height;
    planes_.assign(CYuvConverter::CompactSize(width, height), 0);
    return 0;
}

int CDrawWindow::FreeDraw() {
    CAutoLock guard(&drawLock_);
    ReleaseDrawing();
    return 0;
}

void CDrawWindow::ReleaseDrawing() {
    ReleaseWindow();
    SDL_FreeSurface(composed_);
    composed_ = nullptr;
    hasPicture_ = false;
    composePending_ = false;
    windowChecked_ = false;
    width_ = height_ = 0;
    planes_.clear();
}

void CDrawWindow::ReleaseWindow() {
    if (sdlWindow_ != nullptr) {
        CAutoLock video(&CSdlSystem::Instance().VideoLock());
        CX11Link::CatchErrors(sdlDisplay_, [window = sdlWindow_] { SDL_DestroyWindow(window); });
        sdlWindow_ = nullptr;  // the host's window itself stays
        sdlDisplay_ = nullptr;
    }
}

void CDrawWindow::CopyPicture(const YuvPlanes &p) {
    YuvPlanes sized = p;
    sized.width = width_;
    sized.height = height_;
    CYuvConverter::CopyCompact(sized, planes_.data());
}

void CDrawWindow::PixelateMosaics(const std::vector<LayoutRect> &mosaics) {
    const int chromaW = (width_ + 1) / 2;
    const int chromaH = (height_ + 1) / 2;
    uint8_t *y = planes_.data();
    uint8_t *u = y + static_cast<size_t>(width_) * height_;
    uint8_t *v = u + static_cast<size_t>(chromaW) * chromaH;
    for (const LayoutRect &m : mosaics) {
        // Even corners, so luma and chroma blocks cover the same pixels.
        LayoutRect area{std::max(0, m.left) & ~1, std::max(0, m.top) & ~1,
                        std::min(width_, m.right), std::min(height_, m.bottom)};
        if (area.Empty()) continue;
        PixelatePlane(y, width_, area, kMosaicBlock);
        const LayoutRect half{area.left / 2, area.top / 2, std::min(chromaW, (area.right + 1) / 2),
                              std::min(chromaH, (area.bottom + 1) / 2)};
        PixelatePlane(u, chromaW, half, kMosaicBlock / 2);
        PixelatePlane(v, chromaW, half, kMosaicBlock / 2);
    }
}

// Makes the SDL window follow the host window set (or adjusted) since the last draw.
bool CDrawWindow::FollowWindow(const Settings &s) {
    if (windowChecked_ && s.windowVersion == shownWindowVersion_) return !windowFailed_;
    ReleaseWindow();
    windowChecked_ = true;
    windowFailed_ = false;
    shownWindowVersion_ = s.windowVersion;
    if (s.window == 0) return true;
    CSdlSystem &sdl = CSdlSystem::Instance();
    CAutoLock video(&sdl.VideoLock());
    bool usable = true;
    // The host may destroy its window at any moment, also between the check and SDL's use of
    // it: SDL's requests run with their errors caught too, and an error fails the draw.
    // The calls run at once, on this thread, with the drawing lock still held.
    const bool noError = CX11Link::CatchErrors(nullptr, [&]() TRIMEL_REQUIRES(drawLock_) {
        usable = CX11Link::Instance().WindowExists(s.window) && sdl.EnsureVideo();
        if (!usable) return;
        sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<const void *>(s.window));
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (sdlWindow_ != nullptr && SDL_GetWindowWMInfo(sdlWindow_, &info) &&
            info.subsystem == SDL_SYSWM_X11) {
            sdlDisplay_ = info.info.x11.display;
        }
        CX11Link::Sync(sdlDisplay_);
    });
    if (!usable) return true;  // no usable display: the picture is composed in memory only
    if (!noError) ReleaseWindow();
    windowFailed_ = sdlWindow_ == nullptr;
    return !windowFailed_;
}

bool CDrawWindow::EnsureComposed(int width, int height) {
    if (composed_ != nullptr && composed_->w == width && composed_->h == height) return true;
    SDL_FreeSurface(composed_);
    composed_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (composed_ != nullptr) SDL_SetSurfaceBlendMode(composed_, SDL_BLENDMODE_NONE);
    return composed_ != nullptr;
}

bool CDrawWindow::ComposePicture(const Settings &s) {
    int outW = width_, outH = height_;
    if (sdlWindow_ != nullptr) {
        CAutoLock video(&CSdlSystem::Instance().VideoLock());
        SDL_GetWindowSize(sdlWindow_, &outW, &outH);
    }
    if (outW <= 0 || outH <= 0 || !EnsureComposed(outW, outH)) return false;
    SDL_FillRect(composed_, nullptr, 0xFF000000u);

    CPictureLayout layout;
    layout.Compute(s.layout, width_, height_, outW, outH);
    const LayoutRect &src = layout.Source();
    const LayoutRect &dst = layout.Target();
    if (!dst.Empty() && !src.Empty()) {
        const int chromaW = (width_ + 1) / 2;
        YuvPlanes own;
        own.y = planes_.data();
        own.u = own.y + static_cast<size_t>(width_) * height_;
        own.v = own.u + static_cast<size_t>(chromaW) * ((height_ + 1) / 2);
        own.yStride = width_;
        own.uvStride = chromaW;
        own.width = width_;
        own.height = height_;
        uint8_t *target =
            static_cast<uint8_t *>(composed_->pixels) + dst.top * composed_->pitch + dst.left * 4;
        if (!converter_.ToBgra(own, src.left, src.top, src.Width(), src.Height(), target,
                               composed_->pitch, dst.Width(), dst.Height())) {
            return false;
        }
        MirrorArea(composed_, dst, layout.Mirror());
    }
    DrawOsd(s, dst);
    CWatermarkImage::Instance().DrawOnto(composed_, dst);
    {
        CAutoLock guard(&settingsLock_);
        lastLayout_ = layout;
    }
    return true;
}

void CDrawWindow::DrawOsd(const Settings &s, const LayoutRect &area) {
    for (int i = 0; i < kOsdLines; ++i) {
        const OsdLine &line = s.osd[i];
        RenderedLine &rendered = rendered_[i];
        if (rendered.version != line.version) {
            SDL_FreeSurface(rendered.surface);
            rendered.surface = CFontCache::Instance().Render(
                line.text, line.height > 0 ? line.height : kDefaultTextHeight, line.colour,
                &rendered.outline);
            rendered.version = line.version;
        }
        if (rendered.surface != nullptr) {
            // The glyphs where the host asked for them, their outline around them.
            SDL_Rect place{area.left + line.x - rendered.outline,
                           area.top + line.y - rendered.outline, 0, 0};
            SDL_BlitSurface(rendered.surface, nullptr, composed_, &place);
        }
    }
}

bool CDrawWindow::Present() {
    if (sdlWindow_ == nullptr) return true;
    CAutoLock video(&CSdlSystem::Instance().VideoLock());
    bool shown = false;
    const bool noError = CX11Link::CatchErrors(sdlDisplay_, [&]() TRIMEL_REQUIRES(drawLock_) {
        SDL_Surface *surface = SDL_GetWindowSurface(sdlWindow_);
        shown = surface != nullptr && SDL_BlitSurface(composed_, nullptr, surface, nullptr) == 0 &&
                SDL_UpdateWindowSurface(sdlWindow_) == 0;
        // Nobody else reads SDL's event queue: keep it from growing.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    });
    if (!noError) {
        // The host's window went away: drop ours; the caller frees and initialises the drawing
        // again, which looks at the window afresh.
        ReleaseWindow();
        return false;
    }
    return shown;
}

const CDrawWindow::Settings &CDrawWindow::FollowSettings() {
    // A draw takes its own copy of the settings, made again only after they changed, so that
    // drawing a picture allocates nothing while the settings stand.
    CAutoLock settings(&settingsLock_);
    if (!drawSettingsValid_ || drawSettingsVersion_ != settingsVersion_) {
        drawSettings_ = settings_;
        drawSettingsVersion_ = settingsVersion_;
        drawSettingsValid_ = true;
    }
    return drawSettings_;
}

int CDrawWindow::Draw(const YuvPlanes &planes) {
    CAutoLock guard(&drawLock_);
    if (width_ == 0 || planes.y == nullptr || planes.u == nullptr || planes.v == nullptr ||
        planes.yStride < width_ || planes.uvStride < width_ / 2) {
        return 1;
    }
    const Settings &s = FollowSettings();
    CopyPicture(planes);
    if (s.mosaicsShown) PixelateMosaics(s.mosaics);
    if (!FollowWindow(s)) return 1;
    if (sdlWindow_ == nullptr && s.callback == nullptr) {
        // Nothing shows the composed picture and nobody is handed it: it is composed only
        // when it is read back (ReadPicture), from the planes and settings of this draw.
        // Composing is most of a draw's cost, and a headless player reads back rarely.
        CPictureLayout layout;
        layout.Compute(s.layout, width_, height_, width_, height_);
        {
            CAutoLock settings(&settingsLock_);
            lastLayout_ = layout;
        }
        composePending_ = true;
        hasPicture_ = true;
        return 0;
    }
    composePending_ = false;
    if (!ComposePicture(s)) return 1;
    hasPicture_ = true;
    if (s.callback != nullptr) {
        s.callback(s.index, static_cast<uint8_t *>(composed_->pixels), composed_->w, composed_->h,
                   composed_->pitch, s.callbackUser);
    }
    return Present() ? 0 : 1;
}

int CDrawWindow::SetOsdText(int line, const char *text, int x, int y, int height, uint32_t colour) {
    if (line < 0 || line >= kOsdLines || height < 0 || height > 512) return 1;
    CAutoLock guard(&settingsLock_);
    OsdLine &l = settings_.osd[line];
    const char *newText = text != nullptr ? text : "";
    // The same text again (players set their lines for every picture) changes nothing, so
    // the line is neither rendered again nor the settings copied again.
    if (l.text == newText && l.x == x && l.y == y && l.height == height &&
        l.colour == (colour & 0xFFFFFF))
        return 0;
    l.text = newText;
    l.x = x;
    l.y = y;
    l.height = height;
    l.colour = colour & 0xFFFFFF;
    ++l.version;
    ++settingsVersion_;
    return 0;
}

int CDrawWindow::SetPlayRect(const PRISMO_RECT *rect) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.playRectSet = rect != nullptr;
    if (rect != nullptr) settings_.layout.playRect = FromRect(*rect);
    return 0;
}

int CDrawWindow::SetMirror(intptr_t mode) {
    if (mode < 0 || mode > 3) return 1;
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.mirror = static_cast<int>(mode);
    return 0;
}

int CDrawWindow::SetZoom(bool on, const PRISMO_RECT *rect) {
    if (on && (rect == nullptr || FromRect(*rect).Empty())) return 1;
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.zoom = on;
    if (on) settings_.layout.zoomRect = FromRect(*rect);
    return 0;
}

int CDrawWindow::AddMosaic(const PRISMO_MOSAIC &m) {
    const LayoutRect rect{m.v0, m.v1, m.v2, m.v3};
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    if (rect.Empty() || static_cast<int>(settings_.mosaics.size()) >= kMaxMosaics) return -1;
    settings_.mosaics.push_back(rect);
    return static_cast<int>(settings_.mosaics.size()) - 1;
}

int CDrawWindow::UpdateMosaics(intptr_t value) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    switch (value) {
        case 0:
            settings_.mosaicsShown = false;
            return 0;
        case 1:
            settings_.mosaicsShown = true;
            return 0;
        case -1:
            settings_.mosaics.clear();
            return 0;
        default:
            return 1;
    }
}

int CDrawWindow::HitMosaic(intptr_t x, intptr_t y) {
    CAutoLock guard(&settingsLock_);
    int px = 0, py = 0;
    if (!lastLayout_.OutputToPicture(ClampInt(x), ClampInt(y), &px, &py)) return -1;
    for (int i = static_cast<int>(settings_.mosaics.size()) - 1; i >= 0; --i) {
        if (settings_.mosaics[i].Contains(px, py)) return i;
    }
    return -1;
}

int CDrawWindow::SetOffsetStart(intptr_t x, intptr_t y, bool on) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.crop = on;
    settings_.layout.cropLeft = std::max(0, ClampInt(x));
    settings_.layout.cropTop = std::max(0, ClampInt(y));
    return 0;
}

int CDrawWindow::SetOffsetEnd(intptr_t x, intptr_t y) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.cropRight = std::max(0, ClampInt(x));
    settings_.layout.cropBottom = std::max(0, ClampInt(y));
    return 0;
}

int CDrawWindow::SetSplit(intptr_t split) {
    if (split < 0 || split > 4) return 1;
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.layout.split = static_cast<int>(split);
    return 0;
}

int CDrawWindow::SetDisplayCallback(PRISMO_DISPLAYCB callback, intptr_t user) {
    CAutoLock guard(&settingsLock_);
    ++settingsVersion_;
    settings_.callback = callback;
    settings_.callbackUser = user;
    return 0;
}

int CDrawWindow::ReadPicture(uint8_t *bgra, int capacity, int *width, int *height) {
    CAutoLock guard(&drawLock_);
    if (hasPicture_ && composePending_) {
        // The last draw left composing to the first reader (see Draw).
        if (!ComposePicture(drawSettings_)) return 1;
        composePending_ = false;
    }
    if (!hasPicture_ || composed_ == nullptr) return 1;
    if (width != nullptr) *width = composed_->w;
    if (height != nullptr) *height = composed_->h;
    const size_t rowBytes = static_cast<size_t>(composed_->w) * 4;
    if (bgra == nullptr || capacity < 0 ||
        static_cast<size_t>(capacity) < rowBytes * composed_->h) {
        return 2;
    }
    for (int row = 0; row < composed_->h; ++row) {
        std::memcpy(bgra + row * rowBytes,
                    static_cast<uint8_t *>(composed_->pixels) + row * composed_->pitch, rowBytes);
    }
    return 0;
}
