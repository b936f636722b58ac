#include "api/watermark_settings.h"

CWatermarkSettings &CWatermarkSettings::Instance() {
    // Built once on first use (thread-safe), destroyed with the other statics at exit.
    static CWatermarkSettings settings;
    return settings;
}
