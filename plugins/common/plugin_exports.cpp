// The FOLIX_* functions of a plugin over its CPluginFile class. This file is compiled into
// each plugin library (not into folix_common), so that each exports its own set.
#include <cstring>
#include <exception>

#include "folix.h"
#include "plugins/common/handle_registry.h"
#include "plugins/common/plugin_file.h"
#include "plugins/common/recording_info.h"

namespace {

folix::CHandleRegistry<folix::CPluginFile> &Files() {
    static folix::CHandleRegistry<folix::CPluginFile> files;
    return files;
}

// Runs fn on the file of a handle; 1 for an unknown handle or a failure inside.
template <class Fn>
int WithFile(FOLIX_HANDLE handle, Fn fn) {
    try {
        const std::shared_ptr<folix::CPluginFile> file = Files().Find(handle);
        return file ? fn(*file) : 1;
    } catch (...) {
        return 1;
    }
}

void ClearFrames(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    std::memset(first, 0, sizeof *first);
    std::memset(second, 0, sizeof *second);
}

}  // namespace

extern "C" {

FOLIX_EXPORT int FOLIX_Initialize(void) { return 0; }
FOLIX_EXPORT int FOLIX_UnInitialize(void) { return 0; }

FOLIX_EXPORT int FOLIX_CheckFileName(const char *path) {
    try {
        return path ? folix::PluginCheckFileName(path) : 1;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params,
                                  int paramCount, int openFlag, FOLIX_HANDLE *handle) {
    try {
        if (!path || !handle) return 1;
        if (!params) paramCount = 0;
        std::shared_ptr<folix::CPluginFile> file;
        const int rc = folix::PluginOpenFile(path, channel, params, paramCount, openFlag, file);
        if (rc != 0 || !file) return rc != 0 ? rc : 1;
        *handle = Files().Add(std::move(file));
        return 0;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FECloseFile(FOLIX_HANDLE handle) {
    try {
        return Files().Remove(handle) ? 0 : 1;
    } catch (...) {
        return 1;
    }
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
    return WithFile(handle, [ioNames](folix::CPluginFile &) {
        folix::CRecordingInfo::FillIoNames(ioNames);
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format,
                                       uint32_t *extra, int32_t *audioCodec, int32_t *audioParam) {
    if (!format || !extra || !audioCodec || !audioParam) return 1;
    return WithFile(handle, [=](folix::CPluginFile &f) {
        return f.GetWaveFormat(*format, *extra, *audioCodec, *audioParam);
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
