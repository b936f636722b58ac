// Stand-in for CAVConvert until the converter is built (src/convert/av_convert.h): the
// exported conversion functions compile against these operations and are forwarded to the
// real class as soon as its header exists. Both opens fail with 1, so no conversion handle is
// ever handed out. Any thread may call (no state).
#pragma once

#include <cstdint>

#include "trimel.h"

class CAVConvert {
  public:
    int Open(const char *, const char (*)[TRIMEL_PATH_SIZE], const int32_t *, int32_t, int32_t,
             int32_t, const FOLIX_OPENPARAM *, int32_t, int32_t *, int32_t *) {
        return 1;
    }
    int OpenMerge(const char *, const char (*)[TRIMEL_PATH_SIZE], int32_t, int32_t, int32_t,
                  const FOLIX_OPENPARAM *, int32_t) {
        return 1;
    }
    int SetCallBack(TRIMEL_USER, TRIMEL_ConvertCallBack) { return 1; }
    void SetStartValue(intptr_t) {}
    int Start(int32_t, int32_t, const char *) { return 1; }
    int Stop() { return 1; }
    int Close() { return 1; }
};
