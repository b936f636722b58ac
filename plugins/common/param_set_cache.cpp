/*
 * Remembers the latest parameter sets of a stream by kind and inserts those that an access unit
 * lacks. Observe and Complete each scan their buffer with a new splitter, so the unit offsets are
 * positions in that buffer. Complete does not test for a key frame; its caller chooses the units
 * to pass.
 */
#include "plugins/common/param_set_cache.h"

namespace folix {
namespace {

// Expects a single kind bit: whatever is neither VPS nor SPS lands in the PPS slot.
int KindIndex(uint8_t kind) { return kind == kParamVps ? 0 : kind == kParamSps ? 1 : 2; }

const uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

void CParamSetCache::Clear() {
    for (auto &kind : sets_) kind.clear();
}

CParamSetCache::Scan CParamSetCache::ScanUnits(const uint8_t *data, size_t size) const {
    Scan scan;
    CAnnexBSplitter splitter(codec_);
    splitter.SetNalSink([&scan](const CAnnexBSplitter::NalUnit &nal) {
        scan.nals.push_back(nal);
        scan.kinds |= nal.paramSet;
    });
    splitter.Feed(data, size);
    // Without this call the last unit of the buffer would never reach the sink.
    splitter.Finish();
    return scan;
}

bool CParamSetCache::IsDelimiter(int type) const {
    return codec_ == VideoCodec::H264 ? type == 9 : type == 35;
}

void CParamSetCache::Observe(const uint8_t *data, size_t size) {
    const Scan scan = ScanUnits(data, size);
    if (scan.kinds == 0) return;
    // Old sets are cleared before the new ones are added, so several SPS units in one buffer are
    // all kept. Kinds absent from the buffer keep their old sets.
    for (uint8_t kind : {kParamVps, kParamSps, kParamPps}) {
        if (scan.kinds & kind) sets_[KindIndex(kind)].clear();
    }
    for (const CAnnexBSplitter::NalUnit &nal : scan.nals) {
        if (nal.paramSet == 0) continue;
        // Stored with a 4-byte start code; trailing zero bytes of the unit are dropped.
        const uint8_t *begin = data + nal.offset + nal.startCodeSize;
        const uint8_t *end = data + nal.offset + nal.size;
        while (end > begin && end[-1] == 0) --end;
        std::vector<uint8_t> unit(kStartCode, kStartCode + 4);
        unit.insert(unit.end(), begin, end);
        sets_[KindIndex(nal.paramSet)].push_back(std::move(unit));
    }
}

uint8_t CParamSetCache::Kinds() const {
    uint8_t kinds = 0;
    for (uint8_t kind : {kParamVps, kParamSps, kParamPps}) {
        if (!sets_[KindIndex(kind)].empty()) kinds |= kind;
    }
    return kinds;
}

bool CParamSetCache::Complete(const uint8_t *data, size_t size, std::vector<uint8_t> &out) const {
    const Scan scan = ScanUnits(data, size);
    // With SPS and PPS remembered (6) and only an SPS in the unit (2), the result is 4: just the
    // PPS is added.
    const uint8_t missing = static_cast<uint8_t>(Kinds() & ~scan.kinds);
    if (missing == 0) return false;
    // An access unit delimiter must stay the first unit.
    size_t head = 0;
    if (!scan.nals.empty() && IsDelimiter(scan.nals.front().type))
        head = static_cast<size_t>(scan.nals.front().offset + scan.nals.front().size);
    // data must not point into out, because out is emptied before data is copied.
    out.clear();
    out.insert(out.end(), data, data + head);
    // The order matters to a decoder: an SPS refers to a VPS, and a PPS to an SPS.
    for (uint8_t kind : {kParamVps, kParamSps, kParamPps}) {
        if (!(missing & kind)) continue;
        for (const auto &unit : sets_[KindIndex(kind)])
            out.insert(out.end(), unit.begin(), unit.end());
    }
    out.insert(out.end(), data + head, data + size);
    return true;
}

}  // namespace folix
