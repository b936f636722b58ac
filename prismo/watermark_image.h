// CWatermarkImage: the process-wide watermark picture laid over every drawn picture while it
// is enabled. Set from any thread; drawing threads lay it over under its lock.
#pragma once

#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

struct SDL_Surface;
struct LayoutRect;

class CWatermarkImage {
  public:
    static CWatermarkImage &Instance();
    ~CWatermarkImage();

    // Loads the picture (any format stb_image reads; alpha kept). False when it cannot be
    // read; the previous picture is dropped either way. Enabling is separate (off at first).
    bool Load(const char *path);
    void Enable(bool enable);
    // Blends the picture, stretched to cover area, onto target. Nothing when disabled or unset.
    void DrawOnto(SDL_Surface *target, const LayoutRect &area);

  private:
    CWatermarkImage() = default;
    CMutexLock mutex_;
    SDL_Surface *picture_ TRIMEL_GUARDED_BY(mutex_) = nullptr;
    bool enabled_ TRIMEL_GUARDED_BY(mutex_) = false;
};
