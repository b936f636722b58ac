#include "decode/vdec_hi265.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/logger.h"
#include "decode/kit_library.h"
#include "hevc/ihw265d.h"

namespace {

struct HevcKit {
    CKitLibrary library{CVDECHi265::kKitName};
    IHW265D_Create_fn *create = library.Function<IHW265D_Create_fn>("IHW265D_Create");
    IHW265D_DecodeFrame_fn *decodeFrame =
        library.Function<IHW265D_DecodeFrame_fn>("IHW265D_DecodeFrame");
    IHW265D_DecodeAU_fn *decodeAU = library.Function<IHW265D_DecodeAU_fn>("IHW265D_DecodeAU");
    IHW265D_Delete_fn *remove = library.Function<IHW265D_Delete_fn>("IHW265D_Delete");

    bool Usable() const { return create && decodeFrame && decodeAU && remove; }
};

const HevcKit &Kit() {
    static const HevcKit kit;
    return kit;
}

void *KitMalloc(uint32_t /*channel*/, uint32_t size) { return std::malloc(size); }
void KitFree(uint32_t /*channel*/, void *memory) { std::free(memory); }
void KitLog(uint32_t /*channel*/, int32_t /*level*/, const char * /*text*/) {}

}  // namespace

CVDECHi265::CVDECHi265() = default;

CVDECHi265::~CVDECHi265() { Close(); }

int CVDECHi265::Open(int /*unused*/) {
    if (created_) return created_;
    IHW265D_INIT_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.uiChannelID = 0;
    param.iMaxWidth = 1920;
    param.iMaxHeight = 1088;
    param.iMaxRefNum = 4;
    param.eThreadType = IH265D_MULTI_THREAD;
    param.eOutputOrder = IH265D_DISPLAY_ORDER;
    param.MallocFxn = KitMalloc;
    param.FreeFxn = KitFree;
    param.LogFxn = KitLog;
    const int result = Kit().Usable() ? Kit().create(&handle_, &param) : IHW265D_ERR_CODEC;
    CLogger::Instance().Write(2, "CVDECHi265::InitDecoder IHW265D_Create:%d", result);
    if (result == IHW265D_OK && handle_ != nullptr)
        created_ = 1;
    else
        handle_ = nullptr;
    return created_;
}

int CVDECHi265::Close() {
    if (handle_ != nullptr) {
        Kit().remove(handle_);
        handle_ = nullptr;
    }
    created_ = 0;
    return 1;
}

void CVDECHi265::RememberFrameTime(uint64_t timestamp) {
    frameTimes_[nextTime_] = timestamp;
    nextTime_ = (nextTime_ + 1) % kFramesInFlight;
    timesKept_ = std::min(timesKept_ + 1, kFramesInFlight);
}

uint64_t CVDECHi265::FrameTimeOf(uint64_t milliseconds) const {
    for (size_t back = 1; back <= timesKept_; ++back) {
        const uint64_t time = frameTimes_[(nextTime_ + kFramesInFlight - back) % kFramesInFlight];
        if (time / 1000 == milliseconds) return time;
    }
    return milliseconds * 1000;
}

void CVDECHi265::Flush() {
    if (handle_ != nullptr) {
        IHW265D_INARGS in;
        std::memset(&in, 0, sizeof(in));
        in.eDecodeMode = IH265D_DECODE_END;
        IHW265D_OUTARGS out;
        std::memset(&out, 0, sizeof(out));
        Kit().decodeFrame(handle_, &in, &out);  // the picture it hands out is dropped
    }
    timesKept_ = 0;
    CVDEC::Flush();
}

int CVDECHi265::Drain(int drawFlag, int maxPictures) {
    int pictures = 0;
    if (handle_ != nullptr && maxPictures > 0) {
        IHW265D_INARGS in;
        std::memset(&in, 0, sizeof(in));
        in.eDecodeMode = IH265D_DECODE_END;
        IHW265D_OUTARGS out;
        std::memset(&out, 0, sizeof(out));
        if (Kit().decodeFrame(handle_, &in, &out) == IHW265D_OK &&
            out.eDecodeStatus == IH265D_GETDISPLAY) {
            OnPicture(out.eFrameType == IH265D_KEY_FRAME, static_cast<int>(out.uiDecWidth),
                      static_cast<int>(out.uiDecHeight), out.pucOutYUV[0],
                      static_cast<int>(out.uiYStride), out.pucOutYUV[1], out.pucOutYUV[2],
                      static_cast<int>(out.uiUVStride), FrameTimeOf(out.uiTimeStamp), 0, drawFlag);
            pictures = 1;
        }
    }
    timesKept_ = 0;
    CVDEC::Flush();  // the kit starts a new stream: a key frame first
    return pictures;
}

int CVDECHi265::Decode(int frameType, const uint8_t *data, int length, uint32_t timeLow,
                       uint32_t timeHigh, int drawFlag) {
    if (!PassKeyFrameWait(frameType)) return 0;
    if (handle_ == nullptr || data == nullptr || length <= 0)
        return 1;  // no decoder or nothing to decode: no picture, the frame still counts

    const uint64_t timestamp = static_cast<uint64_t>(timeHigh) << 32 | timeLow;
    IHW265D_INARGS in;
    std::memset(&in, 0, sizeof(in));
    in.pStream = data;
    in.uiStreamLen = static_cast<uint32_t>(length);
    in.uiTimeStamp = timestamp / 1000;
    in.eDecodeMode = IH265D_DECODE;
    RememberFrameTime(timestamp);
    IHW265D_OUTARGS out;
    std::memset(&out, 0, sizeof(out));
    if (Kit().decodeFrame(handle_, &in, &out) != IHW265D_OK) {
        std::memset(&out, 0, sizeof(out));
        if (Kit().decodeAU(handle_, &in, &out) != IHW265D_OK) return 1;
    }
    if (out.eDecodeStatus == IH265D_GETDISPLAY)
        OnPicture(out.eFrameType == IH265D_KEY_FRAME, static_cast<int>(out.uiDecWidth),
                  static_cast<int>(out.uiDecHeight), out.pucOutYUV[0],
                  static_cast<int>(out.uiYStride), out.pucOutYUV[1], out.pucOutYUV[2],
                  static_cast<int>(out.uiUVStride), FrameTimeOf(out.uiTimeStamp), 0, drawFlag);
    return 1;
}
