#include "plugins/mp4/text_track_gps.h"

#include <cstring>

namespace folix {

std::string_view CTextTrackGps::SampleText(const std::vector<uint8_t> &sample) {
    const char *text = reinterpret_cast<const char *>(sample.data());
    if (sample.size() < 2) return {};
    const size_t length = size_t(sample[0]) << 8 | sample[1];
    // Without a length that fits, the sample is taken as bare text.
    if (length > sample.size() - 2) return std::string_view(text, sample.size());
    return std::string_view(text + 2, length);
}

size_t CTextTrackGps::LoadSamples(const std::vector<CMp4Demuxer::MetadataSample> &samples) {
    fixes_.clear();
    CNmeaParser parser;
    for (const CMp4Demuxer::MetadataSample &sample : samples) {
        const std::string_view text = SampleText(sample.data);
        if (text.find('$') == std::string_view::npos) continue;
        const size_t before = parser.Fixes().size();
        parser.Feed(text);
        parser.Feed("\n");  // a sample's last sentence ends with its sample
        const size_t count = parser.Fixes().size() - before;
        for (size_t n = 0; n < count; ++n) {
            Fix fix;
            fix.timeUs =
                sample.timeUs + int64_t(__int128(sample.durationUs) * int64_t(n) / int64_t(count));
            fixes_.push_back(fix);
        }
    }
    // The parser may still mend a fix's quality from a GGA after it: take its final records.
    const std::vector<NmeaFix> parsed = parser.TakeFixes();
    for (size_t i = 0; i < fixes_.size() && i < parsed.size(); ++i) fixes_[i].fix = parsed[i];
    return fixes_.size();
}

bool CTextTrackGps::ReadUtcBegin(const CMp4Demuxer &demux, const std::string &path,
                                 uint64_t &beginUs) {
    bool found = false;
    demux.ForEachMetadataSample(path, "tx3g", [&](CMp4Demuxer::MetadataSample &&sample) {
        CTextTrackGps one;
        one.LoadSamples({std::move(sample)});
        found = one.UtcBegin(beginUs);
        return !found;
    });
    return found;
}

bool CTextTrackGps::UtcBegin(uint64_t &beginUs) const {
    for (const Fix &f : fixes_) {
        if (f.fix.record.fix == 0 || f.fix.utcMicros == 0) continue;
        if (f.timeUs > 0 && uint64_t(f.timeUs) > f.fix.utcMicros) return false;
        beginUs = uint64_t(int64_t(f.fix.utcMicros) - f.timeUs);
        return true;
    }
    return false;
}

std::vector<CGpsSidecar::InfoFrame> CTextTrackGps::InfoFrames(uint64_t beginUs) const {
    std::vector<CGpsSidecar::InfoFrame> frames;
    frames.reserve(fixes_.size());
    for (const Fix &f : fixes_) {
        if (f.timeUs < 0 && uint64_t(-f.timeUs) > beginUs) continue;
        CGpsSidecar::InfoFrame frame;
        frame.utcMicros =
            f.timeUs < 0 ? beginUs - uint64_t(-f.timeUs) : beginUs + uint64_t(f.timeUs);
        const uint16_t flags = FOLIX_INFO_HAS_GPS;
        std::memcpy(frame.payload.data(), &flags, sizeof flags);
        std::memcpy(frame.payload.data() + 4, &f.fix.record, sizeof f.fix.record);
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace folix
