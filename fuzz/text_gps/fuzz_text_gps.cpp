// Feeds tx3g text samples to the subtitle-track GPS reader as the mp4 plugin does: the input
// is a list of samples (2-byte length, then that many bytes), one a second. Every info frame
// must hold a position in range, in time order.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_files.h"
#include "plugins/mp4/text_track_gps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<folix::CMp4Demuxer::MetadataSample> samples;
    int64_t second = 0;
    while (size >= 2) {
        const size_t length = std::min<size_t>(trimel_fuzz::TakeLe16(data, size), size);
        folix::CMp4Demuxer::MetadataSample sample;
        sample.timeUs = second * 1000000;
        sample.durationUs = 1000000;
        sample.data.assign(data, data + length);
        samples.push_back(std::move(sample));
        data += length;
        size -= length;
        ++second;
    }
    folix::CTextTrackGps track;
    track.LoadSamples(samples);
    uint64_t begin = 1700000000000000ull;
    track.UtcBegin(begin);
    uint64_t last = 0;
    for (const auto &frame : track.InfoFrames(begin)) {
        FOLIX_GPSRECORD r;
        std::memcpy(&r, frame.payload.data() + 4, sizeof r);
        if (!(std::fabs(r.latitude) <= 90) || !(std::fabs(r.longitude) <= 180)) std::abort();
        if (frame.utcMicros < last) std::abort();
        last = frame.utcMicros;
    }
    return 0;
}
