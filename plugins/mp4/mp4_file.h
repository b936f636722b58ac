// CMp4File: one recording opened by the mp4 plugin: the demuxed video and audio frames
// with the GPS info frames of a sidecar log and of the file's telemetry merged in by time, on a
// time line in µs since 1970. Reads come from one thread at a time; the information queries only
// read what the open fixed, so they may come from another thread meanwhile.
#ifndef FOLIX_MP4_MP4_FILE_H
#define FOLIX_MP4_MP4_FILE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "plugins/common/plugin_file.h"
#include "plugins/common/recording_info.h"
#include "plugins/common/gps_sidecar.h"
#include "plugins/mp4/mp4_demuxer.h"

namespace folix {

class CMp4File : public CPluginFile {
  public:
    // Frames read ahead to merge the streams by time are capped at this many, and bytes.
    static constexpr size_t kMaxQueuedFrames = 512;
    static constexpr size_t kMaxQueuedBytes = 32u << 20;

    // 0: open; 1: not our container or no such video stream; 2: ours but unreadable.
    // utcOffsetMinutes: the camera's local clock against UTC, for a begin that can only come
    // from the container's creation time (which many cameras write in local time).
    static int Open(const char *path, int channel, std::shared_ptr<CPluginFile> &file,
                    std::optional<int> utcOffsetMinutes = std::nullopt);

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
    // A frame ready to hand out, its time on the 1970 time line.
    struct Pending {
        uint64_t timestamp = 0;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    enum class Source { None, Video, Audio, Info };

    CMp4File() = default;
    uint64_t Absolute(int64_t timeUs) const;
    void Fill();
    Source NextSource();
    Pending Take(Source source);
    void Deliver(Pending &&pending, int slot, FOLIX_FRAME &frame);
    void ClearQueues();
    bool PositionAtKey(size_t key);
    bool PositionAtStart();
    void NoteVideo(const Pending &pending);
    // A telemetry track of the file, read a few samples at a time as reading reaches them,
    // so that an open, or a read of the first frames, does not pay for the whole track.
    struct TelemetryFeed {
        const char *tag = nullptr;  // the track's sample entry: gpmd, tx3g
        size_t next = 0;            // index of the next sample to read
        bool done = false;
        uint64_t loadedUntil = 0;  // 1970 time line: the frames before it are in gps_
        size_t bytes = 0;          // read so far (capped as CMp4Demuxer caps a track)
    };
    static constexpr size_t kTelemetryChunk = 16;
    // Merges the next samples of the track into gps_; false once the track is read through.
    bool LoadTelemetryChunk(TelemetryFeed &feed);
    // Reads every track until its frames before utc are in gps_ (reading thread).
    void LoadTelemetryUntil(uint64_t utc);

    std::unique_ptr<CMp4Demuxer> demux_;
    std::string path_;
    CGpsSidecar gps_;  // the info frames: log beside the file, embedded tracks
    TelemetryFeed feeds_[2] = {{"gpmd"}, {"tx3g"}};
    CRecordingInfo info_;
    FOLIX_TERMINALINFO terminal_{};

    std::deque<Pending> video_, audio_;
    size_t queuedBytes_ = 0;
    bool demuxEnd_ = false;
    bool dropVideoBeforeKey_ = false;  // after a seek to the first key frame
    // SetFrameTypes: the types handed out (bit 1 << FOLIX_FRAME_*; 0: all), and whether the
    // streams are read at all.
    uint32_t types_ = 0;
    bool videoWanted_ = true;
    bool audioWanted_ = true;
    bool Wanted(uint32_t type) const { return types_ == 0 || (type < 32 && (types_ >> type & 1u)); }
    size_t infoNext_ = 0;  // next sidecar frame to merge
    Pending out_[2];       // the frames handed out last (their data must stay valid)

    // Backward play by key frames.
    int64_t lastVideoUs_ = -1;   // time of the video frame handed out last, -1 after repositioning
    bool lastVideoKey_ = false;  // ... and whether it was a key frame
    int64_t positionedKey_ = 0;  // key frame a repositioning landed on
    bool backValid_ = false;
    int64_t backKey_ = -1;
};

}  // namespace folix

#endif
