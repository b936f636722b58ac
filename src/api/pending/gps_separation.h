// Stand-in for CGpsSeparation until the GPS data separation is built
// (src/playback/gps_separation.h): the exported separation functions compile against these
// operations and are forwarded to the real class as soon as its header exists. Open fails
// with 1, so no separation handle is ever handed out. Any thread may call (no state).
#pragma once

#include <cstdint>

#include "trimel.h"

class CGpsSeparation {
  public:
    int Open(const char *, const char *, int32_t, const FOLIX_OPENPARAM *) { return 1; }
    int SetMsgCallBack(TRIMEL_USER, TRIMEL_GPSDataMsgCallBack) { return 1; }
    int SetFrameCallBack(TRIMEL_USER, TRIMEL_GPSDataFrameCallBack) { return 1; }
    int Start() { return 1; }
    int Stop() { return 1; }
    int Close() { return 1; }
};
