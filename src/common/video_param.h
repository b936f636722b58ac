// The global video parameter: one process-wide 32-bit value, 0 when the library is loaded and
// set by TRIMEL_SetVideoParam. Non-zero makes the channel players check each shown frame's
// watermark. Any thread may read or write it (a single atomic value, no lock).
#pragma once

#include <cstdint>

namespace trimel {

void SetVideoParam(int32_t value);
int32_t GetVideoParam();

}  // namespace trimel
