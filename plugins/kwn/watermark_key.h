// The frame-mark key of the plugin, configured in libfolix_kwn.ini beside the plugin:
//   [WATERMARK]
//   KEYFILE=path   key file (hex text or raw bytes); relative paths start at the plugin folder
//   KEY=hex        the key itself as 32-128 hex digits (used when KEYFILE is not set)
// No key is built in; without one no mark verifies. The settings file is read again when it
// changes. The key is never logged. Any thread may call (one internal lock).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "frame_mark.h"
#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

class CWatermarkKey {
  public:
    static CWatermarkKey &Instance();
    // Verifies a frame's mark with the configured key.
    bool Verify(const uint8_t *data, size_t length);
    // Forget the loaded key; the next check reads the settings again.
    void Reset();

  private:
    void Refresh() TRIMEL_REQUIRES(lock_);
    static std::string PluginFolder();

    CMutexLock lock_;
    CFrameMark mark_ TRIMEL_GUARDED_BY(lock_);
    bool loaded_ TRIMEL_GUARDED_BY(lock_) = false;
    struct timespec iniTime_ TRIMEL_GUARDED_BY(lock_) {};
    off_t iniSize_ TRIMEL_GUARDED_BY(lock_) = -1;
};
