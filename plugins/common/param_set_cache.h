// CParamSetCache: remembers the parameter sets (VPS/SPS/PPS) of an Annex-B stream and puts
// them in front of key frames that lack them, so that every key frame starts a decoder.
// An instance is used by one thread at a time.
#ifndef FOLIX_COMMON_PARAM_SET_CACHE_H
#define FOLIX_COMMON_PARAM_SET_CACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/common/annexb_splitter.h"

namespace folix {

class CParamSetCache {
  public:
    explicit CParamSetCache(VideoCodec codec) : codec_(codec) {}

    // Forgets every parameter set.
    void Clear();
    // Remembers the parameter sets in an Annex-B buffer: the sets of one kind found in a
    // buffer replace the ones of that kind remembered before.
    void Observe(const uint8_t *data, size_t size);
    // When the access unit lacks remembered kinds, writes those sets followed by the unit
    // (after its access unit delimiter, if any) into out and returns true; else false.
    bool Complete(const uint8_t *data, size_t size, std::vector<uint8_t> &out) const;
    // The parameter-set kinds remembered (kParamVps | kParamSps | kParamPps).
    uint8_t Kinds() const;

  private:
    struct Scan {
        std::vector<CAnnexBSplitter::NalUnit> nals;
        uint8_t kinds = 0;
    };
    Scan ScanUnits(const uint8_t *data, size_t size) const;
    bool IsDelimiter(int type) const;

    VideoCodec codec_;
    // Per kind (VPS, SPS, PPS): the units with their start codes.
    std::vector<std::vector<uint8_t>> sets_[3];
};

}  // namespace folix

#endif
