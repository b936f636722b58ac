// CAnnexBSplitter: cuts an H.264 or H.265 Annex-B byte stream into NAL units and access
// units without decoding, from pieces of any size (a file read in chunks or one buffer).
// An instance is used by one thread at a time.
#ifndef FOLIX_COMMON_ANNEXB_SPLITTER_H
#define FOLIX_COMMON_ANNEXB_SPLITTER_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folix {

enum class VideoCodec { H264, H265 };

// Parameter-set kinds, as bits of AccessUnit::paramSets.
enum : uint8_t { kParamVps = 1, kParamSps = 2, kParamPps = 4 };

class CAnnexBSplitter {
  public:
    // One NAL unit; offset and size include its start code (3 or 4 bytes).
    struct NalUnit {
        uint64_t offset = 0;
        uint64_t size = 0;
        uint32_t startCodeSize = 0;
        int type = -1;            // NAL unit type; -1 when the unit has no header
        bool vcl = false;         // a coded slice
        bool firstSlice = false;  // a slice that starts a new picture
        bool key = false;         // an IDR (H.264) or IRAP (H.265) slice
        uint8_t paramSet = 0;     // kParamVps / kParamSps / kParamPps, or 0
        bool startsUnit = false;  // a non-slice unit that may only come first in an access unit
    };
    // One access unit (a coded picture with the units that belong to it).
    struct AccessUnit {
        uint64_t offset = 0;
        uint64_t size = 0;
        bool key = false;       // holds an IDR / IRAP picture
        bool hasSlice = false;  // holds at least one coded slice
        uint8_t paramSets = 0;  // parameter-set kinds it carries
    };
    using NalSink = std::function<void(const NalUnit &)>;
    using UnitSink = std::function<void(const AccessUnit &)>;

    explicit CAnnexBSplitter(VideoCodec codec) : codec_(codec) {}

    void SetNalSink(NalSink sink) { nalSink_ = std::move(sink); }
    void SetUnitSink(UnitSink sink) { unitSink_ = std::move(sink); }

    // Feeds the next bytes of the stream. Bytes before the first start code are skipped.
    void Feed(const uint8_t *data, size_t size);
    // Ends the stream: the last NAL unit and access unit are reported.
    void Finish();
    // Starts over at stream offset 0.
    void Reset();

    // Classifies a NAL unit from up to three bytes after its start code.
    static void Classify(VideoCodec codec, const uint8_t *header, size_t size, NalUnit &nal);
    // True when data begins with a start code followed by a plausible first NAL unit header.
    static bool LooksLikeStream(VideoCodec codec, const uint8_t *data, size_t size);

  private:
    void StartCodeFound(uint64_t startCodeOffset, uint32_t startCodeSize);
    void EndNal(uint64_t end);
    void AddToUnit(const NalUnit &nal);
    void EndUnit();

    VideoCodec codec_;
    NalSink nalSink_;
    UnitSink unitSink_;

    uint64_t pos_ = 0;    // stream offset of the next byte fed
    uint32_t zeros_ = 0;  // zero bytes just seen
    bool inNal_ = false;
    NalUnit nal_;           // the unit being read
    uint64_t payload_ = 0;  // stream offset of its first byte after the start code
    uint8_t header_[3] = {0, 0, 0};
    size_t headerSize_ = 0;

    bool inUnit_ = false;
    AccessUnit unit_;
};

}  // namespace folix

#endif
