// CPluginFile: one recording opened by a plugin, as the shared FOLIX_* exports
// (plugin_exports.cpp) see it. Each plugin derives its file class from it and defines the
// hooks below (how to recognise and open its files, what to do at load and unload). Reads on
// one file come from one thread at a time; the queries (file, terminal, wave information, I/O
// names) may come from another thread meanwhile.
#ifndef FOLIX_COMMON_PLUGIN_FILE_H
#define FOLIX_COMMON_PLUGIN_FILE_H

#include <cstdint>
#include <memory>

#include "folix.h"
#include "plugins/common/recording_info.h"

namespace folix {

class CPluginFile {
  public:
    virtual ~CPluginFile() = default;

    virtual int GetFileInfo(FOLIX_FILEINFO &info) const = 0;
    virtual int GetTerminalInfo(FOLIX_TERMINALINFO &info) const = 0;
    virtual int GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                              int32_t &param) const = 0;
    virtual int GetVideoCodec(int32_t &codec) const = 0;
    // I/O names (an int32 count, then that many 32-byte names). Recordings of common media
    // carry no I/O lines: only the count 0 is written.
    virtual int GetIoNames(void *ioNames) const {
        CRecordingInfo::FillIoNames(ioNames);
        return 0;
    }

    virtual int SeekBegin() = 0;
    // Positions the next read at the key frame at or before the time (µs since 1970).
    virtual int SeekIFrame(uint64_t timestamp) = 0;
    // Fills the next frame(s); request is the code the caller put in the second record.
    virtual int ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME &second, uint32_t request) = 0;
    // The frame types the next reads deliver (bit 1 << FOLIX_FRAME_*; 0: all); 0 when the
    // others are skipped without being read, 1 when this file cannot skip them.
    virtual int SetFrameTypes(uint32_t /*types*/) { return 1; }
    // Fills the key frame before the one given last (backward play).
    virtual int ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME &second) = 0;
};

// Hooks defined by each plugin.
// FOLIX_Initialize and FOLIX_UnInitialize: what the plugin does when the library loads it
// and before it unloads it.
void PluginInitialize();
void PluginUnInitialize();
// 0 when the plugin reads the file, else 1.
int PluginCheckFileName(const char *path);
// 0 and the open file; 2 when the file is the plugin's kind but cannot be read; 1 otherwise.
int PluginOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params, int paramCount,
                   int openFlag, std::shared_ptr<CPluginFile> &file);

}  // namespace folix

#endif
