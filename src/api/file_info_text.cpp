#include "api/file_info_text.h"

#include <cinttypes>
#include <cstdio>

namespace trimel {

void FormatFileInfoText(const TRIMEL_FILEINFO &info, char *text) {
    const TRIMEL_SYSTEMTIME &t = info.beginTime;
    // The two plugin values and the timestamps are shown as signed numbers, as hosts read them.
    std::snprintf(text, TRIMEL_FILEINFO_TEXT_SIZE, "%d%d%d%d%d%d,%d,%d,%d,%" PRId64 ",%" PRId64,
                  t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, info.durationMs,
                  static_cast<int32_t>(info.value20), static_cast<int32_t>(info.value24),
                  static_cast<int64_t>(info.beginTimestamp),
                  static_cast<int64_t>(info.endTimestamp));
}

}  // namespace trimel
