// The FOLIX_* functions every plugin exports, over its CPluginFile class and its hooks
// (plugin_file.h). This file is compiled into each plugin library (not into folix_common), so
// that each exports its own set; a plugin adds its own further functions in its own files.
#include "plugins/common/plugin_exports.h"

#include <cstring>

#include "plugins/common/regular_file.h"

namespace folix {

CHandleRegistry<CPluginFile> &OpenFiles() {
    static CHandleRegistry<CPluginFile> files;
    return files;
}

}  // namespace folix

namespace {

using folix::Guarded;
using folix::WithFile;

void ClearFrames(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    std::memset(first, 0, sizeof *first);
    std::memset(second, 0, sizeof *second);
}

}  // namespace

extern "C" {

FOLIX_EXPORT int FOLIX_Initialize(void) {
    return Guarded([] {
        folix::PluginInitialize();
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_UnInitialize(void) {
    return Guarded([] {
        folix::PluginUnInitialize();
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_CheckFileName(const char *path) {
    // Only regular files are recordings: a FIFO, a device or a folder is refused before any
    // plugin opens it, so that none can hang on it.
    return Guarded([path] {
        return path && folix::IsRegularFile(path) ? folix::PluginCheckFileName(path) : 1;
    });
}

FOLIX_EXPORT int FOLIX_FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params,
                                  int paramCount, int openFlag, FOLIX_HANDLE *handle) {
    return Guarded([&] {
        if (!path || !handle || !folix::IsRegularFile(path)) return 1;
        if (!params) paramCount = 0;
        std::shared_ptr<folix::CPluginFile> file;
        const int rc = folix::PluginOpenFile(path, channel, params, paramCount, openFlag, file);
        if (rc != 0 || !file) return rc != 0 ? rc : 1;
        *handle = folix::OpenFiles().Add(std::move(file));
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_FECloseFile(FOLIX_HANDLE handle) {
    return Guarded([handle] { return folix::OpenFiles().Remove(handle) ? 0 : 1; });
}

FOLIX_EXPORT int FOLIX_FESeekBegin(FOLIX_HANDLE handle) {
    return WithFile(handle, [](folix::CPluginFile &f) { return f.SeekBegin(); });
}

FOLIX_EXPORT int FOLIX_FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    if (!info) return 1;
    return WithFile(handle, [info](folix::CPluginFile &f) { return f.GetFileInfo(*info); });
}

FOLIX_EXPORT int FOLIX_FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100) {
    if (!terminalInfo100) return 1;
    return WithFile(handle, [terminalInfo100](folix::CPluginFile &f) {
        FOLIX_TERMINALINFO info;
        std::memset(&info, 0, sizeof info);
        const int rc = f.GetTerminalInfo(info);
        if (rc == 0) std::memcpy(terminalInfo100, &info, sizeof info);
        return rc;
    });
}

FOLIX_EXPORT int FOLIX_FEGetIOName(FOLIX_HANDLE handle, void *ioNames) {
    if (!ioNames) return 1;
    return WithFile(handle, [ioNames](folix::CPluginFile &f) { return f.GetIoNames(ioNames); });
}

// A caller may pass null for the values it does not want.
FOLIX_EXPORT int FOLIX_FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format,
                                       uint32_t *extra, int32_t *audioCodec, int32_t *audioParam) {
    return WithFile(handle, [=](folix::CPluginFile &f) {
        FOLIX_WAVEFORMATEX wave{};
        uint32_t extraValue = 0;
        int32_t codec = 0, param = 0;
        const int rc = f.GetWaveFormat(wave, extraValue, codec, param);
        if (rc != 0) return rc;
        if (format) *format = wave;
        if (extra) *extra = extraValue;
        if (audioCodec) *audioCodec = codec;
        if (audioParam) *audioParam = param;
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec) {
    if (!videoCodec) return 1;
    return WithFile(handle,
                    [videoCodec](folix::CPluginFile &f) { return f.GetVideoCodec(*videoCodec); });
}

FOLIX_EXPORT int FOLIX_FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    if (!first || !second) return 1;
    const uint32_t request = second->type;
    ClearFrames(first, second);
    return WithFile(handle,
                    [=](folix::CPluginFile &f) { return f.ReadFrame(*first, *second, request); });
}

FOLIX_EXPORT int FOLIX_FESetFrameTypes(FOLIX_HANDLE handle, uint32_t types) {
    return WithFile(handle, [=](folix::CPluginFile &f) { return f.SetFrameTypes(types); });
}

FOLIX_EXPORT int FOLIX_FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first,
                                       FOLIX_FRAME *second) {
    if (!first || !second) return 1;
    ClearFrames(first, second);
    return WithFile(handle,
                    [=](folix::CPluginFile &f) { return f.ForwardIFrame(*first, *second); });
}

FOLIX_EXPORT int FOLIX_FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh) {
    const uint64_t timestamp = (static_cast<uint64_t>(timeHigh) << 32) | timeLow;
    return WithFile(handle, [timestamp](folix::CPluginFile &f) { return f.SeekIFrame(timestamp); });
}

}  // extern "C"
