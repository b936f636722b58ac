// The frame-mark key of the plugin, configured in libfolix_kwn.ini beside the plugin:
//   [WATERMARK]
//   KEYFILE=path   key file (hex text or raw bytes); relative paths start at the plugin folder
//   KEY=hex        the key itself as 32-128 hex digits (used when KEYFILE is not set)
// No key is built in; without one no mark verifies. The settings file is read again when it
// changes. The key is never logged. Any thread may call (one internal lock).
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "frame_mark.h"

class CWatermarkKey {
  public:
    static CWatermarkKey &Instance();
    // Verifies a frame's mark with the configured key.
    bool Verify(const uint8_t *data, size_t length);
    // Forget the loaded key; the next check reads the settings again.
    void Reset();

  private:
    void Refresh();
    static std::string PluginFolder();

    std::mutex lock_;
    CFrameMark mark_;
    bool loaded_ = false;
    struct timespec iniTime_ {};
    off_t iniSize_ = -1;
};
