#include "access/folix_entity.h"

#include <cstring>

namespace {

constexpr int kMissing = 1;  // result of a plugin function the library lacks

}  // namespace

CFolixEntity::~CFolixEntity() {
    if (IsLoaded()) UnInitialize();
    Unload();
}

const char *CFolixEntity::GetFileName() const {
    const char *slash = strrchr(GetPath(), '/');
    return slash ? slash + 1 : nullptr;
}

int CFolixEntity::ResolveFunctions() {
#define TRIMEL_FOLIX_RESOLVE(name) \
    fn_.name = reinterpret_cast<FOLIX_##name##_t>(Symbol("FOLIX_" #name));
    FOLIX_FUNCTIONS(TRIMEL_FOLIX_RESOLVE)
#undef TRIMEL_FOLIX_RESOLVE
    return 0;
}

void CFolixEntity::ClearFunctions() { fn_ = Functions{}; }

int CFolixEntity::Initialize() { return fn_.Initialize ? fn_.Initialize() : 0; }

int CFolixEntity::UnInitialize() { return fn_.UnInitialize ? fn_.UnInitialize() : 0; }

int CFolixEntity::CheckFileName(const char *path) {
    return fn_.CheckFileName ? fn_.CheckFileName(path) : kMissing;
}

int CFolixEntity::CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d,
                              FOLIX_VALUE e, FOLIX_VALUE f) {
    return fn_.CheckFolder ? fn_.CheckFolder(a, b, c, d, e, f) : kMissing;
}

int CFolixEntity::SearchDay(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return fn_.SearchDay ? fn_.SearchDay(a, b, c) : kMissing;
}

int CFolixEntity::SearchFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return fn_.SearchFile ? fn_.SearchFile(a, b, c) : kMissing;
}

int CFolixEntity::SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d) {
    return fn_.SearchAlarmFile ? fn_.SearchAlarmFile(a, b, c, d) : SearchFile(b, c, d);
}

int CFolixEntity::SearchEvent(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return fn_.SearchEvent ? fn_.SearchEvent(a, b, c) : kMissing;
}

int CFolixEntity::FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params,
                             int paramCount, int openFlag, FOLIX_HANDLE *handle) {
    return fn_.FEOpenFile ? fn_.FEOpenFile(path, channel, params, paramCount, openFlag, handle)
                          : kMissing;
}

int CFolixEntity::FECloseFile(FOLIX_HANDLE handle) {
    return fn_.FECloseFile ? fn_.FECloseFile(handle) : kMissing;
}

int CFolixEntity::FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format, uint32_t *extra,
                                  int32_t *audioCodec, int32_t *audioParam) {
    return fn_.FEGetWaveFormat ? fn_.FEGetWaveFormat(handle, format, extra, audioCodec, audioParam)
                               : kMissing;
}

int CFolixEntity::FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    return fn_.FEGetFileInfo ? fn_.FEGetFileInfo(handle, info) : kMissing;
}

int CFolixEntity::FEGetIOName(FOLIX_HANDLE handle, void *ioNames) {
    return fn_.FEGetIOName ? fn_.FEGetIOName(handle, ioNames) : kMissing;
}

int CFolixEntity::FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100) {
    return fn_.FEGetTerminalInfo ? fn_.FEGetTerminalInfo(handle, terminalInfo100) : kMissing;
}

int CFolixEntity::FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec) {
    return fn_.FEGetVideoDecode ? fn_.FEGetVideoDecode(handle, videoCodec) : kMissing;
}

int CFolixEntity::FESeekBegin(FOLIX_HANDLE handle) {
    return fn_.FESeekBegin ? fn_.FESeekBegin(handle) : kMissing;
}

int CFolixEntity::FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return fn_.FEReadFrame ? fn_.FEReadFrame(handle, first, second) : kMissing;
}

int CFolixEntity::FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh) {
    return fn_.FESeekIFrame ? fn_.FESeekIFrame(handle, timeLow, timeHigh) : kMissing;
}

int CFolixEntity::FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return fn_.FEBackwardIFrame ? fn_.FEBackwardIFrame(handle, first, second) : kMissing;
}

int CFolixEntity::FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return fn_.FEForwardIFrame ? fn_.FEForwardIFrame(handle, first, second) : kMissing;
}

int CFolixEntity::CheckWaterMark(const uint8_t *data, uint32_t length) {
    return fn_.CheckWaterMark ? fn_.CheckWaterMark(data, length) : kMissing;
}

int CFolixEntity::FESetFrameTypes(FOLIX_HANDLE handle, uint32_t types) {
    return fn_.FESetFrameTypes ? fn_.FESetFrameTypes(handle, types) : kMissing;
}

int CFolixEntity::FECopyFile(const char *source, const char *destination, int failIfExists) {
    return fn_.FECopyFile ? fn_.FECopyFile(source, destination, failIfExists) : kMissing;
}
