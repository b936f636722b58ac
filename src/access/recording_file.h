// CFolix: an open recording, the pairing of a plugin entity with the handle its open gave.
// Every operation is one plugin call on that handle. Made by CFolixMgr::OpenFile; the owner
// (a channel player or a source reader) uses it from its thread and closes it before
// destroying it. The plugin manager owns the entity, which must outlive this object.
#pragma once

#include <cstdint>

#include "folix.h"

class CFolixEntity;

class CFolix {
  public:
    CFolix(CFolixEntity *entity, FOLIX_HANDLE handle) : handle_(handle), entity_(entity) {}
    // Does not close the plugin handle: owners call Close first.
    virtual ~CFolix() = default;
    CFolix(const CFolix &) = delete;
    CFolix &operator=(const CFolix &) = delete;

    // The plugin's result; the handle is 0 afterwards in any case.
    int Close();
    int GetFileInfo(FOLIX_FILEINFO *info);
    // Begin timestamp (µs) and duration (ms) of the file information; 0 when the call fails.
    uint64_t GetBeginTime();
    int32_t GetDuration();
    int GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                      int32_t *audioParam);
    int GetIOName(void *ioNames);
    int GetTerminalInfo(void *terminalInfo100);
    // The terminal information's watermark byte; 0 when the call fails.
    int HasWatermark();
    // The plugin's video codec value; 0 when the plugin lacks the function.
    int32_t GetVideoCodec();
    int SeekBegin();
    int SeekIFrame(uint64_t timestamp);
    // Both records' lengths are set to 0 before the plugin fills them.
    int ReadFrame(FOLIX_FRAME *first, FOLIX_FRAME *second);
    int ForwardIFrame(FOLIX_FRAME *first, FOLIX_FRAME *second);
    // The frame types the next reads deliver (bit 1 << FOLIX_FRAME_*; 0: all). 0 when the
    // plugin skips the others; non-zero when it cannot, and they still come.
    int SetFrameTypes(uint32_t types);
    // 1 when the plugin confirms the frame's watermark, 0 otherwise (also when it cannot tell).
    int CheckWaterMark(const uint8_t *data, uint32_t length);
    // The plugin library's file name, nullptr without an entity.
    const char *GetPluginFileName() const;
    // 1 when name is longer than 4 characters and ends in ".mp4" in any case.
    static int IsMp4Name(const char *name);

    FOLIX_HANDLE Handle() const { return handle_; }

  private:
    FOLIX_HANDLE handle_;
    CFolixEntity *entity_;
};
