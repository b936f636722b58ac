#include "font_cache.h"

#include "src/common/auto_lock.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>

CFontCache &CFontCache::Instance() {
    static CFontCache instance;
    return instance;
}

CFontCache::~CFontCache() {
    for (auto &entry : fonts_) TTF_CloseFont(entry.second);
    if (started_) TTF_Quit();
}

TTF_Font *CFontCache::Font(int height) {
    if (!started_) {
        if (TTF_WasInit() == 0 && TTF_Init() != 0) return nullptr;
        started_ = true;
    }
    auto it = fonts_.find(height);
    if (it != fonts_.end()) return it->second;
    TTF_Font *font = TTF_OpenFont(PRISMO_FONT_PATH, height);
    if (font != nullptr) fonts_[height] = font;
    return font;
}

SDL_Surface *CFontCache::Render(const std::string &text, int height, uint32_t colour,
                                int *outline) {
    *outline = 0;
    if (text.empty()) return nullptr;
    CAutoLock guard(&mutex_);
    TTF_Font *font = Font(height);
    if (font == nullptr) return nullptr;
    const Uint8 r = static_cast<Uint8>(colour & 0xFF), g = static_cast<Uint8>(colour >> 8),
                b = static_cast<Uint8>(colour >> 16);
    const SDL_Color color{r, g, b, 255};
    SDL_Surface *glyphs = TTF_RenderUTF8_Blended(font, text.c_str(), color);
    if (glyphs == nullptr) return nullptr;
    // The outline: the same text drawn with thicker strokes behind it, in black, or in white
    // for dark text (luma below a quarter).
    const int width = std::max(1, height / 12);
    const bool dark = 299 * r + 587 * g + 114 * b < 64 * 1000;
    const Uint8 edge = dark ? 255 : 0;
    TTF_SetFontOutline(font, width);
    SDL_Surface *around =
        TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{edge, edge, edge, 255});
    TTF_SetFontOutline(font, 0);
    if (around == nullptr) return glyphs;  // no outline rather than no text
    SDL_Rect place{width, width, 0, 0};
    if (SDL_SetSurfaceBlendMode(glyphs, SDL_BLENDMODE_BLEND) != 0 ||
        SDL_BlitSurface(glyphs, nullptr, around, &place) != 0) {
        SDL_FreeSurface(around);
        return glyphs;
    }
    SDL_FreeSurface(glyphs);
    *outline = width;
    return around;
}
