#include "watermark_image.h"

#include <SDL.h>
#include <stb_image.h>

#include "picture_layout.h"
#include "src/common/auto_lock.h"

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
    CAutoLock guard(&mutex_);
    SDL_FreeSurface(picture_);
    picture_ = loaded;
    return loaded != nullptr;
}

void CWatermarkImage::Enable(bool enable) {
    CAutoLock guard(&mutex_);
    enabled_ = enable;
}

void CWatermarkImage::DrawOnto(SDL_Surface *target, const LayoutRect &area) {
    CAutoLock guard(&mutex_);
    if (!enabled_ || picture_ == nullptr || target == nullptr || area.Empty()) return;
    // Stretched over the whole drawn picture, as captures and converted files get it.
    SDL_Rect place{area.left, area.top, area.Width(), area.Height()};
    if (place.w == picture_->w && place.h == picture_->h) {
        SDL_BlitSurface(picture_, nullptr, target, &place);
    } else {
        SDL_BlitScaled(picture_, nullptr, target, &place);
    }
}
