// CFontCache: the process-wide DejaVu Sans fonts, one per text height, and the lock that
// serialises SDL_ttf (not safe for concurrent use). Any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

class CFontCache {
  public:
    static CFontCache &Instance();
    // Closes the fonts (at unload).
    ~CFontCache();

    // The text rendered in colour 0x00BBGGRR with alpha edges and a dark outline (a light
    // one for dark text), so that it stays readable over any picture, as a new surface the
    // caller frees; null when the text is empty or the font cannot be loaded. *outline: the
    // outline's width, by which the glyphs lie inside the surface's top left corner.
    SDL_Surface *Render(const std::string &text, int height, uint32_t colour, int *outline);

  private:
    CFontCache() = default;
    TTF_Font *Font(int height) TRIMEL_REQUIRES(mutex_);
    CMutexLock mutex_;
    bool started_ TRIMEL_GUARDED_BY(mutex_) = false;
    std::map<int, TTF_Font *> fonts_ TRIMEL_GUARDED_BY(mutex_);
};
