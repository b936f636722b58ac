// CHevcDecoder: one H.265 decoder of the kit over libavcodec's HEVC decoder; delivers 8-bit
// 4:2:0 limited-range pictures (converting other formats and full-range pictures) within the
// size limits it was created with.
// Used by one thread at a time through the IHW265D_* functions.
#pragma once

#include <cstdint>
#include <vector>

#include "ihw265d.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CHevcDecoder {
  public:
    explicit CHevcDecoder(const IHW265D_INIT_PARAM &param);
    ~CHevcDecoder();
    CHevcDecoder(const CHevcDecoder &) = delete;
    CHevcDecoder &operator=(const CHevcDecoder &) = delete;

    // IHW265D_OK when the codec engine opened.
    int32_t OpenResult() const { return openResult_; }

    int32_t DecodeFrame(const IHW265D_INARGS &in, IHW265D_OUTARGS &out);
    int32_t DecodeByUnits(const IHW265D_INARGS &in, IHW265D_OUTARGS &out);

  private:
    // Sends bytes as one packet and keeps the newest picture that comes out.
    int Send(const uint8_t *data, size_t size, uint64_t timeStamp);
    int Flush();
    void ReceivePictures();
    void FillOutput(IHW265D_OUTARGS &out);
    // Makes converted_ an 8-bit 4:2:0 frame of picture_'s size; false without memory.
    bool PrepareConverted();
    // converted_ = picture_ in 8-bit 4:2:0, limited range; false when that fails.
    bool ConvertPicture();
    // converted_ = picture_ (8-bit 4:2:0, full range) mapped into limited range.
    bool ToLimitedRange();
    void Log(const char *text) const;

    IHW265D_INIT_PARAM param_;
    int32_t openResult_ = IHW265D_ERR_CODEC;
    AVCodecContext *context_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *received_ = nullptr;   // scratch for avcodec_receive_frame
    AVFrame *picture_ = nullptr;    // the newest picture, owned until the next call
    AVFrame *converted_ = nullptr;  // picture_ as 8-bit 4:2:0 when it was not already
    SwsContext *scaler_ = nullptr;
    bool hasPicture_ = false;
    std::vector<uint8_t> unitBuffer_;  // the NAL units of one picture, with start codes
};
