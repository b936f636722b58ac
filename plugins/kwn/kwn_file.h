// CKwnFile: one camera of a .grec file opened by the kwn plugin, as the shared FOLIX_* exports
// see it (CPluginFile over a CGrecReader). Reads come from one thread at a time; the queries
// only read the header and index the open fixed, so they may come from another thread.
#pragma once

#include <memory>

#include "grec_reader.h"
#include "plugins/common/plugin_file.h"

namespace folix {

class CKwnFile : public CPluginFile {
  public:
    // CGrecReader::kOpened (0), kNotGrec (1) or kUnreadable (2).
    static int Open(const char *path, int channel, std::shared_ptr<CPluginFile> &file);

    int GetFileInfo(FOLIX_FILEINFO &info) const override;
    int GetTerminalInfo(FOLIX_TERMINALINFO &info) const override;
    int GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                      int32_t &param) const override;
    int GetVideoCodec(int32_t &codec) const override;
    // The recording's 8 alarm-input and 8 output names (KWN_IONAMES).
    int GetIoNames(void *ioNames) const override;
    int SeekBegin() override;
    int SeekIFrame(uint64_t timestamp) override;
    // Video comes out with the audio or info frame beside it; with the info-only request,
    // only info frames.
    int ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME &second, uint32_t request) override;
    int SetFrameTypes(uint32_t types) override;
    int ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME &second) override;

  private:
    CGrecReader reader_;
};

}  // namespace folix
