// Test double of CGpsSeparation for the export-layer tests: records each forwarded operation
// in HandleProbe. Single-threaded tests only.
#pragma once

#include <cstdint>
#include <string>

#include "api/doubles/probe.h"
#include "trimel.h"

class CGpsSeparation {
  public:
    CGpsSeparation() { ++HandleProbe::live; }
    ~CGpsSeparation() { --HandleProbe::live; }

    int Open(const char *plugin, const char *file, int32_t channel, const FOLIX_OPENPARAM *p) {
        HandleProbe::Record("Open", plugin ? plugin : "<null>", file, channel,
                            p ? p->text : "<null>");
        return HandleProbe::openResult;
    }
    int SetMsgCallBack(TRIMEL_USER u, TRIMEL_GPSDataMsgCallBack f) {
        return HandleProbe::Record("SetMsgCallBack", u, f != nullptr);
    }
    int SetFrameCallBack(TRIMEL_USER u, TRIMEL_GPSDataFrameCallBack f) {
        return HandleProbe::Record("SetFrameCallBack", u, f != nullptr);
    }
    int Start() { return HandleProbe::Record("Start"); }
    int Stop() { return HandleProbe::Record("Stop"); }
    int Close() {
        ++HandleProbe::closes;
        return HandleProbe::Record("Close");
    }
};
