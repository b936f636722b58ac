#include "decode/video_decoder_factory.h"

#include "decode/vdec_h264.h"
#include "decode/vdec_hi265.h"
#include "folix.h"

std::unique_ptr<CVDEC> MakeVideoDecoder(int32_t videoType) {
    std::unique_ptr<CVDEC> decoder;
    if (videoType == FOLIX_VCODEC_HEVC_KIT) {
        decoder = std::make_unique<CVDECHi265>();
    } else {
        auto h264 = std::make_unique<CVDECH264>();
        h264->SetH265(videoType == FOLIX_VCODEC_HEVC_AV);
        decoder = std::move(h264);
    }
    decoder->Open(0);
    return decoder;
}
