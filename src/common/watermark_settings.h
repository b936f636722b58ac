// CWatermarkSettings: the process-wide watermark settings, made on first use by Instance() and
// destroyed at process exit. Loads the watermark picture (Theme/watermark.dat under the
// application directory) and hands it to the display library, keeps the enabled switch and
// stamps the watermark onto captured picture files.
// Threads: Load and Unload run on the host's thread that initialises the library; Enable and
// the readers may run on any thread. The switch and the loaded mark are single atomic values;
// the picture is handed out as a shared, immutable object, so a stamp or an overlay that is
// under way keeps it even if the host unloads it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/img_base.h"
#include "common/mutex_lock.h"
#include "common/thread_annotations.h"
#include "prismo.h"

class CWatermarkSettings {
  public:
    // The two display-library calls the settings make. Until SetDisplay they reach nothing.
    struct DisplayCalls {
        PRISMO_SetWatermarkFile_t setWatermarkFile = nullptr;
        PRISMO_EnableWatermark_t enableWatermark = nullptr;
    };

    // The single settings object of the process.
    static CWatermarkSettings &Instance();

    // Connects the display library (the exported layer does this before the first use).
    void SetDisplay(const DisplayCalls &calls);

    // Loads Theme/watermark.dat under the application directory. When it reads as a picture,
    // hands its path to the display library and sets the loaded mark; otherwise the mark is
    // clear and nothing is stamped.
    void Load();
    // Clears the loaded mark and releases the picture.
    void Unload();
    // Stores the switch and passes it to the display library at once.
    void Enable(int32_t flag);

    int32_t Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    int32_t Loaded() const { return loaded_.load(std::memory_order_acquire); }
    // Path of the watermark picture (set by the first Load; empty before).
    std::string PicturePath() const;
    // The loaded watermark picture, or null when none is loaded.
    std::shared_ptr<const CImgBase> Picture() const;

    // When the watermark is loaded and enabled: loads the captured file at path, draws the
    // watermark stretched over all of it and writes it back in its format (jpeg non-zero:
    // JPEG at quality 100, else BMP). The file is replaced only by a completely written one.
    // Whether the file was replaced (else it was left as it was).
    bool StampPicture(const char *path, int jpeg);

    CWatermarkSettings(const CWatermarkSettings &) = delete;
    CWatermarkSettings &operator=(const CWatermarkSettings &) = delete;

  private:
    CWatermarkSettings() = default;

    mutable CMutexLock mutex_;  // a leaf lock: no display call is made under it
    std::string picturePath_ TRIMEL_GUARDED_BY(mutex_);
    std::shared_ptr<const CImgBase> picture_ TRIMEL_GUARDED_BY(mutex_);
    DisplayCalls display_ TRIMEL_GUARDED_BY(mutex_);
    std::atomic<int32_t> loaded_{0};
    std::atomic<int32_t> enabled_{0};
};
