#include "convert/xvid_encore.h"

#include <xvid.h>

using trimel::Status;

namespace {

// Every structure handed to Xvid carries this interface version (1.2.2); later releases of
// the library accept it.
constexpr int kXvidVersion = XVID_MAKE_VERSION(1, 2, 2);
constexpr uint32_t kFrameRateBase = 25;
constexpr uint32_t kMaxTimeBase = 65535;
constexpr int kQuantizer = 3;
constexpr int kBQuantRatio = 150;
constexpr int kBQuantOffset = 100;
constexpr int kVopFlags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V;
constexpr int kMotionFlags = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_ADVANCEDDIAMOND8 |
                             XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8 |
                             XVID_ME_CHROMA_PVOP | XVID_ME_CHROMA_BVOP;
static_assert(kVopFlags == 6 && kMotionFlags == 0x3053);

}  // namespace

void InitXvid() {
    xvid_gbl_init_t init{};
    init.version = kXvidVersion;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

Status CXvidEncore::CreateEncoder(int32_t width, int32_t height, uint32_t rateNum, uint32_t rateDen,
                                  int32_t maxKeyInterval) {
    if (handle_) return Status::kBusy;
    xvid_enc_create_t create{};
    create.version = kXvidVersion;
    create.profile = XVID_PROFILE_S_L3;
    create.width = width;
    create.height = height;
    if (rateNum == 0 || rateDen == 0) {
        rateNum = kFrameRateBase;
        rateDen = 1;
    }
    // The stream's time base has 16 bits: a finer fraction is declared rounded.
    if (rateNum > kMaxTimeBase) {
        rateNum = (rateNum + rateDen / 2) / rateDen;
        rateDen = 1;
    }
    create.fincr = int(rateDen);
    create.fbase = int(rateNum);
    create.max_key_interval = maxKeyInterval > 0 ? maxKeyInterval : 1;
    create.bquant_ratio = kBQuantRatio;
    create.bquant_offset = kBQuantOffset;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) >= 0) handle_ = create.handle;
    return Status::kOk;
}

Status CXvidEncore::EncodeFrame(const uint8_t *picture, int32_t stride, uint8_t *output,
                                int32_t *keyFrame, int32_t *length) {
    if (!handle_) return Status::kNotOpen;
    xvid_enc_frame_t frame{};
    frame.version = kXvidVersion;
    frame.vop_flags = kVopFlags;
    frame.motion = kMotionFlags;
    frame.input.csp = XVID_CSP_I420;
    frame.input.plane[0] = const_cast<uint8_t *>(picture);
    frame.input.stride[0] = stride;
    frame.type = XVID_TYPE_AUTO;
    frame.quant = kQuantizer;
    frame.bitstream = output;
    frame.length = -1;
    xvid_enc_stats_t stats{};
    stats.version = kXvidVersion;
    const int result = xvid_encore(handle_, XVID_ENC_ENCODE, &frame, &stats);
    if (keyFrame) *keyFrame = frame.out_flags & XVID_KEYFRAME;
    if (length) *length = result;
    return result >= 0 ? Status::kOk : Status::kFailed;
}

Status CXvidEncore::DestroyEncoder() {
    if (!handle_) return Status::kNotOpen;
    const int result = xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
    return result == 0 ? Status::kOk : Status::kFailed;
}
