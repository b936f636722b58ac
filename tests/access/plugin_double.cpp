// A recording plugin for tests: exports the FOLIX_* functions chosen at build time (HAS_<name>)
// and answers as its script says.
#include "access/plugin_double.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

DoubleScript g_script;

[[maybe_unused]] const char *OwnName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&OwnName), &info) || !info.dli_fname) return "?";
    const char *slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

[[maybe_unused]] int Note(DoubleFunction call) {
    g_script.calls[call]++;
    if (g_script.journal) g_script.journal(g_script.journalUser, OwnName(), call);
    return g_script.results[call];
}

[[maybe_unused]] void KeepPath(char *out, const char *path) {
    out[0] = '\0';
    if (path) strncat(out, path, sizeof g_script.path - 1);
}

[[maybe_unused]] void KeepValues(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d = 0,
                                 FOLIX_VALUE e = 0, FOLIX_VALUE f = 0) {
    const FOLIX_VALUE values[6] = {a, b, c, d, e, f};
    memcpy(g_script.values, values, sizeof values);
}

[[maybe_unused]] int Read(DoubleFunction call, FOLIX_HANDLE handle, FOLIX_FRAME *first,
                          FOLIX_FRAME *second) {
    g_script.lastHandle = handle;
    g_script.lengthsOnEntry[0] = first->length;
    g_script.lengthsOnEntry[1] = second->length;
    g_script.requestOnEntry = second->type;
    if (g_script.frames[0].length) *first = g_script.frames[0];
    if (g_script.frames[1].length) *second = g_script.frames[1];
    return Note(call);
}

}  // namespace

extern "C" {

FOLIX_EXPORT DoubleScript *TESTDOUBLE_Script(void) { return &g_script; }

#ifdef HAS_Initialize
int FOLIX_Initialize(void) { return Note(kInitialize); }
#endif
#ifdef HAS_UnInitialize
int FOLIX_UnInitialize(void) { return Note(kUnInitialize); }
#endif
#ifdef HAS_CheckFileName
int FOLIX_CheckFileName(const char *path) {
    KeepPath(g_script.path, path);
    return Note(kCheckFileName);
}
#endif
#ifdef HAS_CheckFolder
int FOLIX_CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d, FOLIX_VALUE e,
                      FOLIX_VALUE f) {
    KeepValues(a, b, c, d, e, f);
    return Note(kCheckFolder);
}
#endif
#ifdef HAS_SearchDay
int FOLIX_SearchDay(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    KeepValues(a, b, c);
    return Note(kSearchDay);
}
#endif
#ifdef HAS_SearchFile
int FOLIX_SearchFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    KeepValues(a, b, c);
    return Note(kSearchFile);
}
#endif
#ifdef HAS_SearchAlarmFile
int FOLIX_SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d) {
    KeepValues(a, b, c, d);
    return Note(kSearchAlarmFile);
}
#endif
#ifdef HAS_SearchEvent
int FOLIX_SearchEvent(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    KeepValues(a, b, c);
    return Note(kSearchEvent);
}
#endif
#ifdef HAS_FEOpenFile
int FOLIX_FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params, int paramCount,
                     int openFlag, FOLIX_HANDLE *handle) {
    KeepPath(g_script.path, path);
    g_script.channel = channel;
    g_script.paramCount = paramCount;
    g_script.openFlag = openFlag;
    g_script.firstParam[0] = '\0';
    if (params && paramCount > 0)
        snprintf(g_script.firstParam, sizeof g_script.firstParam, "%.39s", params[0].text);
    *handle = g_script.openHandle;
    return Note(kFEOpenFile);
}
#endif
#ifdef HAS_FECloseFile
int FOLIX_FECloseFile(FOLIX_HANDLE handle) {
    g_script.lastHandle = handle;
    return Note(kFECloseFile);
}
#endif
#ifdef HAS_FEGetWaveFormat
int FOLIX_FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format, uint32_t *extra,
                          int32_t *audioCodec, int32_t *audioParam) {
    g_script.lastHandle = handle;
    *format = g_script.wave;
    *extra = g_script.extra;
    *audioCodec = g_script.audioCodec;
    *audioParam = g_script.audioParam;
    return Note(kFEGetWaveFormat);
}
#endif
#ifdef HAS_FEGetFileInfo
int FOLIX_FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    g_script.lastHandle = handle;
    const int result = Note(kFEGetFileInfo);
    if (result == 0) *info = g_script.fileInfo;
    return result;
}
#endif
#ifdef HAS_FEGetIOName
int FOLIX_FEGetIOName(FOLIX_HANDLE handle, void *ioNames) {
    g_script.lastHandle = handle;
    strcpy(static_cast<char *>(ioNames), "io names");
    return Note(kFEGetIOName);
}
#endif
#ifdef HAS_FEGetTerminalInfo
int FOLIX_FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100) {
    g_script.lastHandle = handle;
    const int result = Note(kFEGetTerminalInfo);
    if (result == 0) memcpy(terminalInfo100, &g_script.terminal, sizeof g_script.terminal);
    return result;
}
#endif
#ifdef HAS_FEGetVideoDecode
int FOLIX_FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec) {
    g_script.lastHandle = handle;
    *videoCodec = g_script.videoCodec;
    return Note(kFEGetVideoDecode);
}
#endif
#ifdef HAS_FESeekBegin
int FOLIX_FESeekBegin(FOLIX_HANDLE handle) {
    g_script.lastHandle = handle;
    return Note(kFESeekBegin);
}
#endif
#ifdef HAS_FEReadFrame
int FOLIX_FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return Read(kFEReadFrame, handle, first, second);
}
#endif
#ifdef HAS_FESeekIFrame
int FOLIX_FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh) {
    g_script.lastHandle = handle;
    g_script.seekLow = timeLow;
    g_script.seekHigh = timeHigh;
    return Note(kFESeekIFrame);
}
#endif
#ifdef HAS_FEBackwardIFrame
int FOLIX_FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return Read(kFEBackwardIFrame, handle, first, second);
}
#endif
#ifdef HAS_FEForwardIFrame
int FOLIX_FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return Read(kFEForwardIFrame, handle, first, second);
}
#endif
#ifdef HAS_CheckWaterMark
int FOLIX_CheckWaterMark(const uint8_t *data, uint32_t length) {
    g_script.markData = data;
    g_script.markLength = length;
    return Note(kCheckWaterMark);
}
#endif
#ifdef HAS_FESetFrameTypes
int FOLIX_FESetFrameTypes(FOLIX_HANDLE handle, uint32_t types) {
    g_script.lastHandle = handle;
    g_script.frameTypes = types;
    return Note(kFESetFrameTypes);
}
#endif
#ifdef HAS_FECopyFile
int FOLIX_FECopyFile(const char *source, const char *destination, int failIfExists) {
    KeepPath(g_script.path, source);
    KeepPath(g_script.destination, destination);
    g_script.failIfExists = failIfExists;
    return Note(kFECopyFile);
}
#endif

}  // extern "C"
