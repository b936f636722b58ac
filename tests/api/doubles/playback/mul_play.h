// Test double of CMulPlay for the export-layer tests: records each forwarded operation in
// HandleProbe and keeps what Open received. Single-threaded tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/doubles/probe.h"
#include "playback/channel_owner.h"
#include "prismo.h"
#include "trimel.h"

// What the last open received.
struct MulPlayOpenArgs {
    std::string plugin;
    std::vector<std::string> names;
    std::vector<int32_t> channels;
    std::vector<TRIMEL_WINDOW> windows;
    int32_t count = 0;
    const FOLIX_OPENPARAM *params = nullptr;
    int32_t paramCount = 0;
    int32_t openFlag = 0;
};

class CMulPlay {
  public:
    using OpenArgs = MulPlayOpenArgs;
    static inline OpenArgs opened;
    static inline TRIMEL_FILEINFO fileInfo{};
    static inline int fileInfoResult = 0;

    CMulPlay() { ++HandleProbe::live; }
    ~CMulPlay() { --HandleProbe::live; }

    int Open(const char *plugin, const char (*names)[TRIMEL_PATH_SIZE], const int32_t *channels,
             const TRIMEL_WINDOW *windows, int32_t count, const FOLIX_OPENPARAM *params,
             int32_t paramCount, int32_t openFlag) {
        opened = OpenArgs{};
        opened.plugin = plugin ? plugin : "<null>";
        for (int32_t i = 0; i < count; ++i) {
            opened.names.emplace_back(names[i], strnlen(names[i], TRIMEL_PATH_SIZE));
            opened.channels.push_back(channels[i]);
            opened.windows.push_back(windows[i]);
        }
        opened.count = count;
        opened.params = params;
        opened.paramCount = paramCount;
        opened.openFlag = openFlag;
        HandleProbe::Record("Open", count);
        return HandleProbe::openResult;
    }
    int Close() {
        ++HandleProbe::closes;
        return HandleProbe::Record("Close");
    }
    int Play() { return HandleProbe::Record("Play"); }
    int Stop() { return HandleProbe::Record("Stop"); }
    int Pause(int32_t p) { return HandleProbe::Record("Pause", p); }
    int IsPause() const {
        HandleProbe::Record("IsPause");
        return 1;
    }
    int SetPlayRate(int32_t r) { return HandleProbe::Record("SetPlayRate", r); }
    int SetPlayTime(int32_t ms) { return HandleProbe::Record("SetPlayTime", ms); }
    int GetPlayTime(int32_t *ms) {
        *ms = 1234;
        return HandleProbe::Record("GetPlayTime");
    }
    int PlayFirstFrame() { return HandleProbe::Record("PlayFirstFrame"); }
    int PlayOneFrame(FrameStep s) {
        return HandleProbe::Record("PlayOneFrame", static_cast<int32_t>(s));
    }
    int SetFrameMode(FrameMode m) {
        return HandleProbe::Record("SetFrameMode", static_cast<int32_t>(m));
    }
    int SetPlayMode(int32_t c, PlayMode v) {
        return HandleProbe::Record("SetPlayMode", c, static_cast<int32_t>(v));
    }
    int ReadInfoFrame() { return HandleProbe::Record("ReadInfoFrame"); }
    int GetFileInfo(FOLIX_FILEINFO *info) {
        HandleProbe::Record("GetFileInfo");
        if (fileInfoResult == 0) *info = fileInfo;
        return fileInfoResult;
    }
    int GetTerminalInfo(FOLIX_TERMINALINFO *) { return HandleProbe::Record("GetTerminalInfo"); }
    int GetIOName(void *) { return HandleProbe::Record("GetIOName"); }
    int GetVideoSize(int32_t c, int32_t *w, int32_t *h) {
        *w = 640;
        *h = 480;
        return HandleProbe::Record("GetVideoSize", c);
    }
    int ReadFirstGPSInfo(int32_t c, int32_t n, FOLIX_GPSRECORD *) {
        return HandleProbe::Record("ReadFirstGPSInfo", c, n);
    }
    int PlaySound(int32_t c) { return HandleProbe::Record("PlaySound", c); }
    int StopSound() { return HandleProbe::Record("StopSound"); }
    int SetVolume(int32_t v) { return HandleProbe::Record("SetVolume", v); }
    int AdjustedWnd() { return HandleProbe::Record("AdjustedWnd"); }
    int ShowOSDText(int32_t c, int32_t line, const char *text, int32_t x, int32_t y, int32_t value,
                    uint32_t colour) {
        return HandleProbe::Record("ShowOSDText", c, line, text ? text : "<null>", x, y, value,
                                   colour);
    }
    int SetPlayRect(int32_t c, PRISMO_VALUE v) { return HandleProbe::Record("SetPlayRect", c, v); }
    int SetMirrorMode(int32_t c, PRISMO_VALUE v) {
        return HandleProbe::Record("SetMirrorMode", c, v);
    }
    int SetZoom(int32_t c, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE d) {
        return HandleProbe::Record("SetZoom", c, a, b, d);
    }
    int SetMosaics(int32_t c, PRISMO_MOSAIC m) {
        return HandleProbe::Record("SetMosaics", c, m.v0, m.v1, m.v2, m.v3);
    }
    int UpdateMosaics(int32_t c, PRISMO_VALUE v) {
        return HandleProbe::Record("UpdateMosaics", c, v);
    }
    int SetRClickPt(int32_t c, PRISMO_VALUE a, PRISMO_VALUE b) {
        return HandleProbe::Record("SetRClickPt", c, a, b);
    }
    int SetOffsetStart(int32_t c, PRISMO_VALUE a, PRISMO_VALUE b, PRISMO_VALUE d) {
        return HandleProbe::Record("SetOffsetStart", c, a, b, d);
    }
    int SetOffsetEnd(int32_t c, PRISMO_VALUE a, PRISMO_VALUE b) {
        return HandleProbe::Record("SetOffsetEnd", c, a, b);
    }
    int SplitScreen(int32_t c, PRISMO_VALUE v) { return HandleProbe::Record("SplitScreen", c, v); }
    int SetSplitScreenSound(int32_t c, int32_t v) {
        return HandleProbe::Record("SetSplitScreenSound", c, v);
    }
    int SetEndCallBack(TRIMEL_USER u, TRIMEL_EndCallBack f) {
        return HandleProbe::Record("SetEndCallBack", u, f != nullptr);
    }
    int SetInfoFrameCallBack(TRIMEL_USER u, TRIMEL_BFrameCallBack f) {
        return HandleProbe::Record("SetInfoFrameCallBack", u, f != nullptr);
    }
    int SetDecCallBack(TRIMEL_USER u, TRIMEL_DecCallBack f) {
        return HandleProbe::Record("SetDecCallBack", u, f != nullptr);
    }
    int SetDisplayCallBack(PRISMO_VALUE a, PRISMO_VALUE b) {
        return HandleProbe::Record("SetDisplayCallBack", a, b);
    }
    int SetMsgInitDraw(TRIMEL_WINDOW w, uint32_t m) {
        return HandleProbe::Record("SetMsgInitDraw", w, m);
    }
    int CaptureBMP(int32_t c, const char *p) { return HandleProbe::Record("CaptureBMP", c, p); }
    int CaptureJPEG(int32_t c, const char *p) { return HandleProbe::Record("CaptureJPEG", c, p); }
};
