// CFolix: an open recording, the pairing of a plugin entity with the handle its open gave.
// Every operation is one plugin call on that handle (CFolixChain, a trip of several
// recordings read one after another, overrides them). Made by CFolixMgr::OpenFile; the owner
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
    virtual int Close();
    virtual int GetFileInfo(FOLIX_FILEINFO *info);
    // Begin timestamp (µs) and duration (ms) of the file information; 0 when the call fails.
    uint64_t GetBeginTime();
    int32_t GetDuration();
    virtual int GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                              int32_t *audioParam);
    virtual int GetIOName(void *ioNames);
    virtual int GetTerminalInfo(void *terminalInfo100);
    // The terminal information's watermark byte; 0 when the call fails.
    int HasWatermark();
    // The plugin's video codec value; 0 when the plugin lacks the function.
    virtual int32_t GetVideoCodec();
    virtual int SeekBegin();
    virtual int SeekIFrame(uint64_t timestamp);
    // Both records' lengths are set to 0 before the plugin fills them.
    virtual int ReadFrame(FOLIX_FRAME *first, FOLIX_FRAME *second);
    virtual int ForwardIFrame(FOLIX_FRAME *first, FOLIX_FRAME *second);
    // The frame types the next reads deliver (bit 1 << FOLIX_FRAME_*; 0: all). 0 when the
    // plugin skips the others; non-zero when it cannot, and they still come.
    virtual int SetFrameTypes(uint32_t types);
    // Whether the plugin confirms the frame's watermark (false also when it cannot tell).
    virtual bool CheckWaterMark(const uint8_t *data, uint32_t length);
    // The plugin library's file name, nullptr without an entity.
    virtual const char *GetPluginFileName() const;
    // Whether name is longer than 4 characters and ends in ".mp4" in any case.
    static bool IsMp4Name(const char *name);

    FOLIX_HANDLE Handle() const { return handle_; }

  private:
    FOLIX_HANDLE handle_;
    CFolixEntity *entity_;
};
