// The H.265 kit on arbitrary frames, through both decode entries of one long-lived decoder:
// whatever comes out must be a whole picture within the decoder's maximum size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ihw265d.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

IH265DEC_HANDLE Decoder() {
    static IH265DEC_HANDLE handle = [] {
        av_log_set_level(AV_LOG_QUIET);  // the codec's complaints about broken input
        IHW265D_INIT_PARAM param;
        std::memset(&param, 0, sizeof(param));
        param.iMaxWidth = 1920;
        param.iMaxHeight = 1088;
        param.eThreadType = IH265D_SINGLE_THREAD;
        param.eOutputOrder = IH265D_DISPLAY_ORDER;
        IH265DEC_HANDLE created = nullptr;
        if (IHW265D_Create(&created, &param) != IHW265D_OK) __builtin_trap();
        return created;
    }();
    return handle;
}

void Check(const IHW265D_OUTARGS &out) {
    if (out.eDecodeStatus != IH265D_GETDISPLAY) return;
    if (out.uiDecWidth == 0 || out.uiDecHeight == 0 || out.uiDecWidth > 1920 ||
        out.uiDecHeight > 1088 || out.uiYStride < out.uiDecWidth ||
        out.uiUVStride < out.uiDecWidth / 2)
        __builtin_trap();
    // Touch the last byte of each plane: the address sanitizer checks they exist.
    volatile uint8_t sink =
        out.pucOutYUV[0][size_t(out.uiDecHeight - 1) * out.uiYStride + out.uiDecWidth - 1];
    sink =
        out.pucOutYUV[1][size_t(out.uiDecHeight / 2 - 1) * out.uiUVStride + out.uiDecWidth / 2 - 1];
    sink =
        out.pucOutYUV[2][size_t(out.uiDecHeight / 2 - 1) * out.uiUVStride + out.uiDecWidth / 2 - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    IHW265D_INARGS in;
    std::memset(&in, 0, sizeof(in));
    in.pStream = data;
    in.uiStreamLen = static_cast<uint32_t>(size);
    IHW265D_OUTARGS out;
    std::memset(&out, 0, sizeof(out));
    IHW265D_DecodeFrame(Decoder(), &in, &out);
    Check(out);
    std::memset(&out, 0, sizeof(out));
    IHW265D_DecodeAU(Decoder(), &in, &out);
    Check(out);
    return 0;
}
