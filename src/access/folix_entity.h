// CFolixEntity: a loaded recording plugin with one pointer per plugin function and one thin
// call per function that gives the fixed fallback when the plugin lacks it. Owned by the
// plugin manager; calls on one open file handle come from one thread at a time.
#pragma once

#include "access/plugin_entity.h"
#include "folix.h"

class CFolixEntity : public CPluginEntity {
  public:
    CFolixEntity() = default;
    // Un-initialises the plugin when its library is still loaded, then unloads it.
    ~CFolixEntity() override;

    // The part of the library path after the last '/'; nullptr when the path has none.
    const char *GetFileName() const;

    int Initialize();    // missing: nothing, 0
    int UnInitialize();  // missing: nothing, 0
    int CheckFileName(const char *path);
    int CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d, FOLIX_VALUE e,
                    FOLIX_VALUE f);
    int SearchDay(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
    int SearchFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
    // Missing: SearchFile with b, c, d.
    int SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d);
    int SearchEvent(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
    int FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params, int paramCount,
                   int openFlag, FOLIX_HANDLE *handle);
    int FECloseFile(FOLIX_HANDLE handle);
    int FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format, uint32_t *extra,
                        int32_t *audioCodec, int32_t *audioParam);
    int FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info);
    int FEGetIOName(FOLIX_HANDLE handle, void *ioNames);
    int FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100);
    // Missing: 1, with the codec left as the caller preset it.
    int FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec);
    int FESeekBegin(FOLIX_HANDLE handle);
    int FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
    int FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh);
    int FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
    int FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
    int CheckWaterMark(const uint8_t *data, uint32_t length);
    // The caller makes its own plain copy when the plugin has no copy function.
    bool HasCopyFile() const { return fn_.FECopyFile != nullptr; }
    int FECopyFile(const char *source, const char *destination, int failIfExists);
    // Missing: 1 (the plugin delivers every frame type).
    int FESetFrameTypes(FOLIX_HANDLE handle, uint32_t types);

  protected:
    int ResolveFunctions() override;
    void ClearFunctions() override;

  private:
    // One pointer per plugin function, null when the plugin lacks it.
    struct Functions {
#define TRIMEL_FOLIX_MEMBER(name) FOLIX_##name##_t name = nullptr;
        FOLIX_FUNCTIONS(TRIMEL_FOLIX_MEMBER)
#undef TRIMEL_FOLIX_MEMBER
    };
    Functions fn_;
};
