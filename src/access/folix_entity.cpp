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
    initialize_ = reinterpret_cast<FOLIX_Initialize_t>(Symbol("FOLIX_Initialize"));
    unInitialize_ = reinterpret_cast<FOLIX_UnInitialize_t>(Symbol("FOLIX_UnInitialize"));
    checkFileName_ = reinterpret_cast<FOLIX_CheckFileName_t>(Symbol("FOLIX_CheckFileName"));
    checkFolder_ = reinterpret_cast<FOLIX_CheckFolder_t>(Symbol("FOLIX_CheckFolder"));
    searchDay_ = reinterpret_cast<FOLIX_SearchDay_t>(Symbol("FOLIX_SearchDay"));
    searchFile_ = reinterpret_cast<FOLIX_SearchFile_t>(Symbol("FOLIX_SearchFile"));
    searchAlarmFile_ = reinterpret_cast<FOLIX_SearchAlarmFile_t>(Symbol("FOLIX_SearchAlarmFile"));
    searchEvent_ = reinterpret_cast<FOLIX_SearchEvent_t>(Symbol("FOLIX_SearchEvent"));
    openFile_ = reinterpret_cast<FOLIX_FEOpenFile_t>(Symbol("FOLIX_FEOpenFile"));
    closeFile_ = reinterpret_cast<FOLIX_FECloseFile_t>(Symbol("FOLIX_FECloseFile"));
    getWaveFormat_ = reinterpret_cast<FOLIX_FEGetWaveFormat_t>(Symbol("FOLIX_FEGetWaveFormat"));
    getFileInfo_ = reinterpret_cast<FOLIX_FEGetFileInfo_t>(Symbol("FOLIX_FEGetFileInfo"));
    getIOName_ = reinterpret_cast<FOLIX_FEGetIOName_t>(Symbol("FOLIX_FEGetIOName"));
    getTerminalInfo_ =
        reinterpret_cast<FOLIX_FEGetTerminalInfo_t>(Symbol("FOLIX_FEGetTerminalInfo"));
    getVideoDecode_ = reinterpret_cast<FOLIX_FEGetVideoDecode_t>(Symbol("FOLIX_FEGetVideoDecode"));
    seekBegin_ = reinterpret_cast<FOLIX_FESeekBegin_t>(Symbol("FOLIX_FESeekBegin"));
    readFrame_ = reinterpret_cast<FOLIX_FEReadFrame_t>(Symbol("FOLIX_FEReadFrame"));
    seekIFrame_ = reinterpret_cast<FOLIX_FESeekIFrame_t>(Symbol("FOLIX_FESeekIFrame"));
    backwardIFrame_ = reinterpret_cast<FOLIX_FEBackwardIFrame_t>(Symbol("FOLIX_FEBackwardIFrame"));
    forwardIFrame_ = reinterpret_cast<FOLIX_FEForwardIFrame_t>(Symbol("FOLIX_FEForwardIFrame"));
    checkWaterMark_ = reinterpret_cast<FOLIX_CheckWaterMark_t>(Symbol("FOLIX_CheckWaterMark"));
    copyFile_ = reinterpret_cast<FOLIX_FECopyFile_t>(Symbol("FOLIX_FECopyFile"));
    return 0;
}

void CFolixEntity::ClearFunctions() {
    initialize_ = nullptr;
    unInitialize_ = nullptr;
    checkFileName_ = nullptr;
    checkFolder_ = nullptr;
    searchDay_ = nullptr;
    searchFile_ = nullptr;
    searchAlarmFile_ = nullptr;
    searchEvent_ = nullptr;
    openFile_ = nullptr;
    closeFile_ = nullptr;
    getWaveFormat_ = nullptr;
    getFileInfo_ = nullptr;
    getIOName_ = nullptr;
    getTerminalInfo_ = nullptr;
    getVideoDecode_ = nullptr;
    seekBegin_ = nullptr;
    readFrame_ = nullptr;
    seekIFrame_ = nullptr;
    backwardIFrame_ = nullptr;
    forwardIFrame_ = nullptr;
    checkWaterMark_ = nullptr;
    copyFile_ = nullptr;
}

int CFolixEntity::Initialize() { return initialize_ ? initialize_() : 0; }

int CFolixEntity::UnInitialize() { return unInitialize_ ? unInitialize_() : 0; }

int CFolixEntity::CheckFileName(const char *path) {
    return checkFileName_ ? checkFileName_(path) : kMissing;
}

int CFolixEntity::CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d,
                              FOLIX_VALUE e, FOLIX_VALUE f) {
    return checkFolder_ ? checkFolder_(a, b, c, d, e, f) : kMissing;
}

int CFolixEntity::SearchDay(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return searchDay_ ? searchDay_(a, b, c) : kMissing;
}

int CFolixEntity::SearchFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return searchFile_ ? searchFile_(a, b, c) : kMissing;
}

int CFolixEntity::SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d) {
    return searchAlarmFile_ ? searchAlarmFile_(a, b, c, d) : SearchFile(b, c, d);
}

int CFolixEntity::SearchEvent(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c) {
    return searchEvent_ ? searchEvent_(a, b, c) : kMissing;
}

int CFolixEntity::FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params,
                             int paramCount, int openFlag, FOLIX_HANDLE *handle) {
    return openFile_ ? openFile_(path, channel, params, paramCount, openFlag, handle) : kMissing;
}

int CFolixEntity::FECloseFile(FOLIX_HANDLE handle) {
    return closeFile_ ? closeFile_(handle) : kMissing;
}

int CFolixEntity::FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format, uint32_t *extra,
                                  int32_t *audioCodec, int32_t *audioParam) {
    return getWaveFormat_ ? getWaveFormat_(handle, format, extra, audioCodec, audioParam)
                          : kMissing;
}

int CFolixEntity::FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    return getFileInfo_ ? getFileInfo_(handle, info) : kMissing;
}

int CFolixEntity::FEGetIOName(FOLIX_HANDLE handle, void *ioNames) {
    return getIOName_ ? getIOName_(handle, ioNames) : kMissing;
}

int CFolixEntity::FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100) {
    return getTerminalInfo_ ? getTerminalInfo_(handle, terminalInfo100) : kMissing;
}

int CFolixEntity::FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec) {
    return getVideoDecode_ ? getVideoDecode_(handle, videoCodec) : kMissing;
}

int CFolixEntity::FESeekBegin(FOLIX_HANDLE handle) {
    return seekBegin_ ? seekBegin_(handle) : kMissing;
}

int CFolixEntity::FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return readFrame_ ? readFrame_(handle, first, second) : kMissing;
}

int CFolixEntity::FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh) {
    return seekIFrame_ ? seekIFrame_(handle, timeLow, timeHigh) : kMissing;
}

int CFolixEntity::FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return backwardIFrame_ ? backwardIFrame_(handle, first, second) : kMissing;
}

int CFolixEntity::FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return forwardIFrame_ ? forwardIFrame_(handle, first, second) : kMissing;
}

int CFolixEntity::CheckWaterMark(const uint8_t *data, uint32_t length) {
    return checkWaterMark_ ? checkWaterMark_(data, length) : kMissing;
}

int CFolixEntity::FECopyFile(const char *source, const char *destination, int failIfExists) {
    return copyFile_ ? copyFile_(source, destination, failIfExists) : kMissing;
}
