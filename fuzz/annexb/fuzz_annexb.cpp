// Splits arbitrary bytes as H.264 and H.265 streams, whole and in small pieces: the access
// units must agree, lie inside the input and follow one another; then runs the parameter-set
// cache over the same bytes.
#include <cstdlib>
#include <vector>

#include "plugins/common/annexb_splitter.h"
#include "plugins/common/param_set_cache.h"

namespace {

using Unit = folix::CAnnexBSplitter::AccessUnit;

std::vector<Unit> Split(folix::VideoCodec codec, const uint8_t *data, size_t size, size_t chunk) {
    std::vector<Unit> units;
    folix::CAnnexBSplitter splitter(codec);
    splitter.SetUnitSink([&units](const Unit &u) { units.push_back(u); });
    for (size_t at = 0; at < size; at += chunk)
        splitter.Feed(data + at, size - at < chunk ? size - at : chunk);
    splitter.Finish();
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (folix::VideoCodec codec : {folix::VideoCodec::H264, folix::VideoCodec::H265}) {
        const std::vector<Unit> whole = Split(codec, data, size, size ? size : 1);
        const std::vector<Unit> pieces = Split(codec, data, size, 3);
        if (whole.size() != pieces.size()) std::abort();
        uint64_t end = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            const Unit &u = whole[i];
            if (u.offset != pieces[i].offset || u.size != pieces[i].size || u.key != pieces[i].key)
                std::abort();
            if (u.offset < end || u.size == 0 || u.offset + u.size > size) std::abort();
            if (i > 0 && u.offset != end) std::abort();
            end = u.offset + u.size;
        }
        folix::CParamSetCache cache(codec);
        cache.Observe(data, size);
        std::vector<uint8_t> out;
        if (cache.Complete(data, size, out) && out.size() <= size) std::abort();
    }
    return 0;
}
