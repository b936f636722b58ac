// The file information record as the one-line text of TRIMEL_GetFileInfoEx. Pure formatting;
// any thread may call.
#pragma once

#include "trimel.h"

namespace trimel {

// Writes year, month, day, hour, minute and second of the begin time run together, then
// the duration, the two plugin values, the begin and the end timestamp (microseconds), each
// after a comma. The text is at most TRIMEL_FILEINFO_TEXT_SIZE - 1 characters; text must hold
// TRIMEL_FILEINFO_TEXT_SIZE bytes.
void FormatFileInfoText(const TRIMEL_FILEINFO &info, char *text);

}  // namespace trimel
