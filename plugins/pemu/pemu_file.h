// CPemuFile: one raw H.264 or H.265 Annex-B stream opened by the pemu plugin, with the GPS
// log beside it (.nmea, .gps) merged in by time as info frames. The file is
// indexed at open by streaming it through the access-unit splitter (only the index stays in
// memory); frames are read from the file on demand. Reads come from one thread at a time;
// the information queries only read what the open fixed.
#ifndef FOLIX_PEMU_PEMU_FILE_H
#define FOLIX_PEMU_PEMU_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/common/annexb_splitter.h"
#include "plugins/common/gps_sidecar.h"
#include "plugins/common/plugin_file.h"
#include "plugins/common/recording_info.h"

namespace folix {

class CPemuFile : public CPluginFile {
  public:
    // Units above this size are taken for damage and left out of the index.
    static constexpr uint64_t kMaxUnitSize = 64ull << 20;
    // The index stops after this many access units (over three days at 25 fps).
    static constexpr size_t kMaxUnits = 8000000;
    // Frame rate when neither the stream nor the caller gives one.
    static constexpr double kDefaultFrameRate = 25.0;

    ~CPemuFile() override;

    // 0 when path has a raw-stream extension and begins like an H.264/H.265 stream.
    static int Check(const char *path);
    // 0 and the file; 2 when it is a raw stream that cannot be read; 1 when not one.
    static int Open(const char *path, const FOLIX_OPENPARAM *params, int paramCount,
                    std::shared_ptr<CPluginFile> &file);

    int GetFileInfo(FOLIX_FILEINFO &info) const override;
    int GetTerminalInfo(FOLIX_TERMINALINFO &info) const override;
    int GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                      int32_t &param) const override;
    int GetVideoCodec(int32_t &codec) const override;
    int SeekBegin() override;
    int SeekIFrame(uint64_t timestamp) override;
    int ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME &second, uint32_t request) override;
    int SetFrameTypes(uint32_t types) override;
    int ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME &second) override;

  private:
    struct Range {
        uint64_t offset;
        uint64_t size;
    };
    struct Unit {
        uint64_t offset;
        uint32_t size;
        bool key;
    };

    CPemuFile() = default;
    static bool DetectCodec(const char *path, int fd, VideoCodec &codec);
    int BuildIndex();
    void DetectFrameRate();
    bool LoadUnit(size_t index, std::vector<uint8_t> &out);
    uint64_t Timestamp(size_t index) const;
    void Deliver(size_t index, FOLIX_FRAME &frame);
    // The next frame of the GPS log into frame; false when none is left.
    bool DeliverInfo(FOLIX_FRAME &frame);
    // Index in keys_ of the last key frame whose unit index is at most unit; -1 when none.
    int64_t LastKeyAtOrBefore(size_t unit) const;

    int fd_ = -1;
    VideoCodec codec_ = VideoCodec::H264;
    CRecordingInfo info_;
    std::vector<Unit> units_;
    std::vector<size_t> keys_;                 // unit indices of the key frames
    std::vector<std::vector<Range>> keySets_;  // per key frame: parameter sets it lacks
    std::vector<uint8_t> frame_;               // data of the frame handed out last
    std::vector<uint8_t> scratch_;
    CGpsSidecar gps_;                 // the GPS log beside the stream, if there is one
    size_t infoNext_ = 0;             // next frame of the log to hand out
    std::vector<uint8_t> infoFrame_;  // data of the info frame handed out last

    size_t pos_ = 0;           // next unit to read
    int64_t lastVideo_ = -1;   // unit handed out last, -1 after a repositioning
    bool backValid_ = false;   // backKey_ continues an earlier backward step
    int64_t backKey_ = -1;     // key frame the next backward step gives
    bool videoWanted_ = true;  // SetFrameTypes: the stream's units are not read when false
};

}  // namespace folix

#endif
