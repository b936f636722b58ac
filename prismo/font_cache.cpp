#include "font_cache.h"

#include <SDL.h>
#include <SDL_ttf.h>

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

SDL_Surface *CFontCache::Render(const std::string &text, int height, uint32_t colour) {
    if (text.empty()) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    TTF_Font *font = Font(height);
    if (font == nullptr) return nullptr;
    const SDL_Color color{static_cast<Uint8>(colour & 0xFF), static_cast<Uint8>(colour >> 8),
                          static_cast<Uint8>(colour >> 16), 255};
    return TTF_RenderUTF8_Blended(font, text.c_str(), color);
}
