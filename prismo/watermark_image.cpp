#include "watermark_image.h"

#include <SDL.h>
#include <stb_image.h>

#include <algorithm>

#include "picture_layout.h"

namespace {
constexpr int kMargin = 8;
}

CWatermarkImage &CWatermarkImage::Instance() {
    static CWatermarkImage instance;
    return instance;
}

CWatermarkImage::~CWatermarkImage() { SDL_FreeSurface(picture_); }

bool CWatermarkImage::Load(const char *path) {
    SDL_Surface *loaded = nullptr;
    if (path != nullptr && path[0] != '\0') {
        int width = 0, height = 0, channels = 0;
        stbi_uc *pixels = stbi_load(path, &width, &height, &channels, 4);
        if (pixels != nullptr) {
            SDL_Surface *view = SDL_CreateRGBSurfaceWithFormatFrom(
                pixels, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
            if (view != nullptr) {
                loaded = SDL_ConvertSurfaceFormat(view, SDL_PIXELFORMAT_ARGB8888, 0);
                SDL_FreeSurface(view);
            }
            stbi_image_free(pixels);
        }
    }
    if (loaded != nullptr) SDL_SetSurfaceBlendMode(loaded, SDL_BLENDMODE_BLEND);
    std::lock_guard<std::mutex> guard(mutex_);
    SDL_FreeSurface(picture_);
    picture_ = loaded;
    enabled_ = loaded != nullptr;
    return loaded != nullptr;
}

void CWatermarkImage::Enable(bool enable) {
    std::lock_guard<std::mutex> guard(mutex_);
    enabled_ = enable;
}

void CWatermarkImage::DrawOnto(SDL_Surface *target, const LayoutRect &area) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!enabled_ || picture_ == nullptr || target == nullptr) return;
    const int roomW = area.Width() - 2 * kMargin;
    const int roomH = area.Height() - 2 * kMargin;
    if (roomW <= 0 || roomH <= 0) return;
    const double scale = std::min({1.0, static_cast<double>(roomW) / picture_->w,
                                   static_cast<double>(roomH) / picture_->h});
    const int w = std::max(1, static_cast<int>(picture_->w * scale));
    const int h = std::max(1, static_cast<int>(picture_->h * scale));
    SDL_Rect place{area.right - kMargin - w, area.bottom - kMargin - h, w, h};
    if (w == picture_->w && h == picture_->h) {
        SDL_BlitSurface(picture_, nullptr, target, &place);
    } else {
        SDL_BlitScaled(picture_, nullptr, target, &place);
    }
}
