// Feeds GPMF payloads to the GoPro telemetry reader as the mp4 plugin does: the input is a
// list of samples (2-byte length, then that many bytes), one a second. Every info frame must
// hold a position in range or none and a motion section that fills it, in time order.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_files.h"
#include "plugins/mp4/gpmf_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<folix::CMp4Demuxer::MetadataSample> samples;
    int64_t second = 0;
    while (size >= 2) {
        const size_t length = std::min<size_t>(trimel_fuzz::TakeLe16(data, size), size);
        folix::CMp4Demuxer::MetadataSample sample;
        sample.timeUs = second * 1000000;
        sample.durationUs = (second % 3 == 2) ? 0 : 1000000;  // some without a length
        sample.data.assign(data, data + length);
        samples.push_back(std::move(sample));
        data += length;
        size -= length;
        ++second;
    }
    folix::CGpmfTrack track;
    track.LoadSamples(samples);
    uint64_t begin = 1700000000000000ull;
    track.UtcBegin(begin);
    uint64_t last = 0;
    for (const auto &frame : track.InfoFrames(begin)) {
        const std::vector<uint8_t> &p = frame.payload;
        if (p.size() < 4) std::abort();
        size_t at = 4;
        if (p[0] & FOLIX_INFO_HAS_GPS) {
            FOLIX_GPSRECORD r;
            if (p.size() < at + sizeof r) std::abort();
            std::memcpy(&r, p.data() + at, sizeof r);
            if (!(std::fabs(r.latitude) <= 90) || !(std::fabs(r.longitude) <= 180)) std::abort();
            at += sizeof r;
        }
        // The motion section must fill the rest of the frame exactly.
        if (p[0] & FOLIX_INFO_HAS_MOTION) {
            uint32_t blocks = 0;
            if (p.size() < at + 4) std::abort();
            std::memcpy(&blocks, p.data() + at, 4);
            at += 4;
            for (uint32_t b = 0; b < blocks; ++b) {
                FOLIX_MOTIONBLOCK block;
                if (p.size() < at + sizeof block) std::abort();
                std::memcpy(&block, p.data() + at, sizeof block);
                at += sizeof block + size_t(block.count) * sizeof(FOLIX_MOTIONSAMPLE);
            }
        }
        if (at != p.size()) std::abort();
        if (frame.utcMicros < last) std::abort();
        last = frame.utcMicros;
    }
    return 0;
}
