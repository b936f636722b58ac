// Stand-in for CMulPlay until the playback engine is built (src/playback/mul_play.h): the
// exported playback functions compile against these operations and are forwarded to the real
// class as soon as its header exists. Open fails with 1, so no playback handle is ever handed
// out and the exports give their failure codes. Any thread may call (no state).
#pragma once

#include <cstdint>

#include "prismo.h"
#include "trimel.h"

class CMulPlay {
  public:
    int Open(const char *, const char (*)[TRIMEL_PATH_SIZE], const int32_t *, const TRIMEL_WINDOW *,
             int32_t, const FOLIX_OPENPARAM *, int32_t, int32_t) {
        return 1;
    }
    int Close() { return 1; }
    int Play() { return 1; }
    int Stop() { return 1; }
    int Pause(int32_t) { return 1; }
    int IsPause() const { return 0; }
    int SetPlayRate(int32_t) { return 1; }
    int SetPlayTime(int32_t) { return 1; }
    int GetPlayTime(int32_t *) { return 1; }
    int PlayFirstFrame() { return 1; }
    int PlayOneFrame(int32_t, int32_t) { return 1; }
    int SetFrameMode(int32_t) { return 1; }
    int SetPlayMode(int32_t, int32_t) { return 1; }
    int ReadInfoFrame() { return 1; }
    int GetFileInfo(FOLIX_FILEINFO *) { return 1; }
    int GetTerminalInfo(FOLIX_TERMINALINFO *) { return 1; }
    int GetIOName(void *) { return 1; }
    int GetVideoSize(int32_t, int32_t *, int32_t *) { return 1; }
    int ReadFirstGPSInfo(int32_t, int32_t, FOLIX_GPSRECORD *) { return 1; }
    int PlaySound(int32_t) { return 1; }
    int StopSound() { return 1; }
    int SetVolume(int32_t) { return 1; }
    int AdjustedWnd() { return 1; }
    int ShowOSDText(int32_t, int32_t, const char *, int32_t, int32_t, int32_t, uint32_t) {
        return 1;
    }
    int SetPlayRect(int32_t, PRISMO_VALUE) { return 1; }
    int SetMirrorMode(int32_t, PRISMO_VALUE) { return 1; }
    int SetZoom(int32_t, PRISMO_VALUE, PRISMO_VALUE, PRISMO_VALUE) { return 1; }
    int SetMosaics(int32_t, PRISMO_MOSAIC) { return 1; }
    int UpdateMosaics(int32_t, PRISMO_VALUE) { return 1; }
    int SetRClickPt(int32_t, PRISMO_VALUE, PRISMO_VALUE) { return 1; }
    int SetOffsetStart(int32_t, PRISMO_VALUE, PRISMO_VALUE, PRISMO_VALUE) { return 1; }
    int SetOffsetEnd(int32_t, PRISMO_VALUE, PRISMO_VALUE) { return 1; }
    int SplitScreen(int32_t, PRISMO_VALUE) { return 1; }
    int SetSplitScreenSound(int32_t, int32_t) { return 1; }
    int SetEndCallBack(TRIMEL_USER, TRIMEL_EndCallBack) { return 1; }
    int SetBFrameCallBack(TRIMEL_USER, TRIMEL_BFrameCallBack) { return 1; }
    int SetDecCallBack(TRIMEL_USER, TRIMEL_DecCallBack) { return 1; }
    int SetDisplayCallBack(PRISMO_VALUE, PRISMO_VALUE) { return 1; }
    int SetMsgInitDraw(TRIMEL_WINDOW, uint32_t) { return 1; }
    int CaptureBMP(int32_t, const char *) { return 1; }
    int CaptureJPEG(int32_t, const char *) { return 1; }
};
