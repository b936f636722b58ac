// CMp4Demuxer: one video stream (and the audio stream that goes with it) of an MP4, MOV,
// MKV or MPEG-TS file through libavformat. Hands out frames on a time line in µs from the
// file's first frame: video in Annex-B with parameter sets before every key frame, AAC as
// ADTS. Keeps the key-frame index (the container's own for MP4/MOV, one scan at open for
// MKV/TS) for exact seeks. Used by the thread that reads the file; the information getters
// only read what Open fixed.
#ifndef FOLIX_MP4_MP4_DEMUXER_H
#define FOLIX_MP4_MP4_DEMUXER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "folix.h"
#include "plugins/common/param_set_cache.h"
#include "plugins/mp4/adts_writer.h"
#include "plugins/mp4/sps_crop.h"

struct AVFormatContext;
struct AVBSFContext;
struct AVPacket;
struct AVStream;

namespace folix {

class CMp4Demuxer {
  public:
    struct Frame {
        int64_t timeUs = 0;  // on the file's time line, 0 = its first frame
        uint32_t type = FOLIX_FRAME_VIDEO;
        std::vector<uint8_t> data;
    };
    struct KeyFrame {
        int64_t timeUs = 0;        // as Frame::timeUs
        int64_t pos = -1;          // byte position the container gives the packet
        int64_t dts = 0, pts = 0;  // the container's timestamps, stream time base
        size_t frameIndex = 0;     // its place among the video frames in file order
    };

    CMp4Demuxer();
    ~CMp4Demuxer();
    CMp4Demuxer(const CMp4Demuxer &) = delete;
    CMp4Demuxer &operator=(const CMp4Demuxer &) = delete;

    // True when the file begins like one of the containers this reader handles.
    static bool LooksLikeContainer(const std::string &path);
    // 0: open; 1: not a container we read, or no video stream with that number;
    // 2: our container but unreadable, or its video is neither H.264 nor H.265.
    int Open(const std::string &path, int channel);

    // Next frame in file order; false at the end of the file or at a read error.
    bool Read(Frame &frame);
    // The next Read starts at the file's first packet.
    bool SeekToStart();
    // The next Read returns key frame `index` first (audio stamped at or after it may
    // come with it); false when the key frame cannot be reached.
    bool SeekToKey(size_t index);
    // Streams whose packets are not wanted are passed over by the container's reader without
    // their data being read (MP4, MOV; a TS still reads them). A seek reads the pictures it
    // needs to land on a key frame all the same.
    void SetStreamsWanted(bool video, bool audio);

    const std::vector<KeyFrame> &Keys() const { return keys_; }
    // Index of the last key frame at or before the time; -1 when there is none.
    int64_t LastKeyAtOrBefore(int64_t timeUs) const;

    // True when the file has sound that is handed out (see GetWaveFormat).
    bool HasAudio() const { return audio_ != nullptr; }
    uint8_t VideoCodec() const { return videoCodec_; }
    double FrameRate() const { return frameRate_; }
    int64_t DurationUs() const { return durationUs_; }
    // Container creation time in µs since 1970 (UTC); 0 when it gives none.
    uint64_t CreationTimeUs() const { return creationUs_; }
    const std::string &Make() const { return make_; }
    const std::string &Model() const { return model_; }
    // One sample of a timed metadata track, its time on the time line above.
    struct MetadataSample {
        int64_t timeUs = 0;
        int64_t durationUs = 0;
        std::vector<uint8_t> data;
    };
    // Samples bigger than this are taken for damage and left out, and a track is read up to
    // kMaxMetadataBytes in all.
    static constexpr size_t kMaxMetadataSample = 4u << 20;
    static constexpr size_t kMaxMetadataBytes = 256u << 20;
    // The samples of the file's first data or subtitle track whose sample entry is `tag` (for
    // example GoPro's `gpmd`, or `tx3g` text), read from the container's index without
    // touching the read position, one by one to sink in file order until it returns false.
    void ForEachMetadataSample(const std::string &path, const char *tag,
                               const std::function<bool(MetadataSample &&)> &sink) const;
    // The samples from index `first` of the track on, each with its index (samples left out
    // for their size or a failed read are passed over), until sink returns false; the byte
    // limit counts from `first`.
    void ForEachMetadataSampleFrom(
        const std::string &path, const char *tag, size_t first,
        const std::function<bool(size_t index, MetadataSample &&)> &sink) const;
    // Wave format outputs for the audio stream (codec -2 without usable audio).
    void GetWaveFormat(FOLIX_WAVEFORMATEX &format, int32_t &codec, int32_t &param) const;

  private:
    enum class AudioKind { None, Aac, Alaw, Ulaw, Pcm16le, Pcm16be };

    int SelectStreams(int channel);
    void ReadMetadata();
    bool OpenBitstreamFilter();
    bool BuildKeyIndexFromContainer();
    bool BuildKeyIndexByScan();
    void SetTimeLine(int64_t firstDts, int64_t videoEndTs);
    // Container time of a video packet on the time line's rule (decode or presentation).
    int64_t TimeOf(int64_t dts, int64_t pts) const;
    int64_t ToTimeLine(int64_t ts, const AVStream *stream) const;
    int64_t VideoTimeUs(const AVPacket *packet);
    int64_t AudioTimeUs(const AVPacket *packet);
    bool ReadPacket(AVPacket *packet);
    void Process(AVPacket *packet);
    void ProcessVideo(AVPacket *packet);
    // A packet the filter may give parameter sets in: a key frame, a unit that is a parameter
    // set or a random-access picture, or a packet not read as length-prefixed units.
    bool MayCarryParamSets(const AVPacket *packet, bool key) const;
    void ProcessAudio(const AVPacket *packet);
    bool Matches(const AVPacket *packet, const KeyFrame &key) const;
    bool PassedKey(const AVPacket *packet, const KeyFrame &key) const;
    bool ReadUpToKey(const KeyFrame &key, bool stopWhenPassed);
    void ResetReading();
    // Keeps a copy of a sound packet that comes before the first picture.
    void KeepLeadingAudio(const AVPacket *packet);
    bool SeekToKeyReading(size_t index);

    AVFormatContext *ctx_ = nullptr;
    AVBSFContext *bsf_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVStream *video_ = nullptr;
    AVStream *audio_ = nullptr;
    bool isMov_ = false, isTs_ = false;
    bool scanned_ = false;  // the key index came from a scan of the file

    uint8_t videoCodec_ = FOLIX_VCODEC_H264;
    std::unique_ptr<CParamSetCache> paramSets_;
    CSpsCrop spsCrop_;  // the container's display size, written into the stream's SPS
    // Each stream's picture size as the container's header states it, before the stream
    // information is read: libavformat then replaces it by the size an H.265 SPS codes.
    std::vector<std::pair<int, int>> headerSizes_;
    // Bytes of each unit's length in the container's packets (1-4); 0 when they are not
    // length-prefixed (Annex-B already, as in TS), and every packet is scanned.
    int unitLengthSize_ = 0;
    bool decodeTimes_ = false;  // the stream has B-frames: frames are stamped with decode times
    int64_t dtsShift_ = 0;      // added to decode times so that the first frame keeps its time
    int64_t originUs_ = 0;      // container time of the time line's 0
    double frameRate_ = 25.0;
    int64_t durationUs_ = 0;
    uint64_t creationUs_ = 0;
    std::string make_, model_;

    AudioKind audioKind_ = AudioKind::None;
    CAdtsWriter adts_;

    std::vector<KeyFrame> keys_;
    std::deque<Frame> ready_;
    struct PacketFree {
        void operator()(AVPacket *packet) const;
    };
    // Sound packets before the first picture in file order (MKV), replayed after a seek to
    // the start; a few frames at most.
    static constexpr size_t kMaxLeadingAudio = 16;
    std::vector<std::unique_ptr<AVPacket, PacketFree>> leadingAudio_;
    int64_t firstDts_ = 0;  // first video decode time, for seeks to the start
    // Containers that store presentation times only (MKV): with B-frames, the n-th frame in
    // file order is stamped with the n-th presentation time in time order.
    bool ptsOnly_ = false;
    std::vector<int64_t> orderPts_;
    size_t frameNumber_ = 0;  // file-order number of the next video frame
    int64_t lastVideoUs_ = 0, lastAudioUs_ = 0;
};

}  // namespace folix

#endif
