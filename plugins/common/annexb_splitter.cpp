/*
 * Cuts a byte stream into NAL units and groups them into access units while the bytes arrive in
 * pieces. Feed keeps the run of zeros and the first header bytes between calls, so a start code or
 * header may straddle two buffers. Each start code closes the NAL unit before it, which is
 * classified, given to the NAL sink and then added to the current access unit. An access unit is
 * reported when a later NAL unit shows that a new one begins, or by Finish, which must be called
 * to get the last units out.
 */
#include "plugins/common/annexb_splitter.h"

#include <algorithm>
#include <cstring>

namespace folix {

// Units still pending are dropped without reaching the sinks; the codec and the sinks themselves
// are kept.
void CAnnexBSplitter::Reset() {
    pos_ = 0;
    zeros_ = 0;
    inNal_ = false;
    headerSize_ = 0;
    inUnit_ = false;
}

void CAnnexBSplitter::Feed(const uint8_t *data, size_t size) {
    size_t i = 0;
    while (i < size) {
        // Between start codes only a zero byte can matter: jump to the next one.
        if (zeros_ == 0 && (!inNal_ || headerSize_ == sizeof header_)) {
            // The jump waits until the three header bytes are saved, because the code below
            // collects them one at a time.
            const void *zero = std::memchr(data + i, 0, size - i);
            const size_t skip =
                zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - (data + i))
                     : size - i;
            i += skip;
            pos_ += skip;
            if (i == size) return;
        }
        const uint8_t b = data[i];
        // For a very short unit this also saves bytes of the next start code; EndNal cuts them off
        // by the payload size.
        if (inNal_ && headerSize_ < sizeof header_) header_[headerSize_++] = b;
        if (b == 0) {
            // The count stops at its maximum, since wrapping to 0 would hide the start code after
            // a huge run of zeros.
            if (zeros_ < 0xFFFFFFFFu) ++zeros_;
        } else {
            if (b == 1 && zeros_ >= 2) {
                // 00 00 01, or 00 00 00 01; further zeros trail the previous unit.
                const uint32_t leading = std::min<uint32_t>(zeros_, 3);
                // pos_ is still at the 01 byte. With zeros at 98 to 102 and 01 at 103, the start
                // code is at 100 with size 4, and the zeros at 98 and 99 stay with the previous
                // unit.
                StartCodeFound(pos_ - leading, leading + 1);
            }
            zeros_ = 0;
        }
        ++i;
        ++pos_;
    }
}

void CAnnexBSplitter::Finish() {
    // The last NAL unit has to join its access unit before that is reported. pos_ is not set back
    // here; only Reset does that.
    if (inNal_) EndNal(pos_);
    EndUnit();
    inNal_ = false;
    zeros_ = 0;
    headerSize_ = 0;
}

void CAnnexBSplitter::StartCodeFound(uint64_t startCodeOffset, uint32_t startCodeSize) {
    // The old unit must be closed before nal_, payload_ and headerSize_ are overwritten for the
    // new one.
    if (inNal_) EndNal(startCodeOffset);
    inNal_ = true;
    nal_ = NalUnit();
    nal_.offset = startCodeOffset;
    nal_.startCodeSize = startCodeSize;
    payload_ = pos_ + 1;
    headerSize_ = 0;
}

void CAnnexBSplitter::EndNal(uint64_t end) {
    nal_.size = end - nal_.offset;
    // Two start codes in a row give a payload size of 0, so the unit is reported with type -1.
    const uint64_t payloadSize = end > payload_ ? end - payload_ : 0;
    Classify(codec_, header_, static_cast<size_t>(std::min<uint64_t>(headerSize_, payloadSize)),
             nal_);
    if (nalSink_) nalSink_(nal_);
    AddToUnit(nal_);
}

void CAnnexBSplitter::AddToUnit(const NalUnit &nal) {
    // A break needs a slice already in the unit, so parameter sets ahead of a picture stay with
    // it. In SPS, PPS, slice, SPS, the second SPS opens a new unit.
    if (inUnit_ && unit_.hasSlice && (nal.startsUnit || (nal.vcl && nal.firstSlice))) EndUnit();
    if (!inUnit_) {
        inUnit_ = true;
        unit_ = AccessUnit();
        unit_.offset = nal.offset;
    }
    unit_.size = nal.offset + nal.size - unit_.offset;
    unit_.hasSlice |= nal.vcl;
    unit_.key |= nal.key;
    unit_.paramSets |= nal.paramSet;
}

void CAnnexBSplitter::EndUnit() {
    if (!inUnit_) return;
    inUnit_ = false;
    if (unitSink_) unitSink_(unit_);
}

void CAnnexBSplitter::Classify(VideoCodec codec, const uint8_t *header, size_t size, NalUnit &nal) {
    // The defaults come first so that an early return leaves a clean "no type" result; EndNal
    // still reports such a unit.
    nal.type = -1;
    nal.vcl = nal.firstSlice = nal.key = nal.startsUnit = false;
    nal.paramSet = 0;
    if (codec == VideoCodec::H264) {
        if (size < 1 || (header[0] & 0x80)) return;  // forbidden_zero_bit set: not a unit
        // The low five bits hold the type: 0x67 gives 7, an SPS, and 0x65 gives 5, an IDR slice.
        const int type = header[0] & 0x1F;
        nal.type = type;
        nal.vcl = type >= 1 && type <= 5;
        // first_mb_in_slice is ue(v): it is 0 exactly when its first bit is 1.
        nal.firstSlice = nal.vcl && size >= 2 && (header[1] & 0x80);
        nal.key = type == 5;
        nal.paramSet = type == 7 ? kParamSps : type == 8 ? kParamPps : 0;
        nal.startsUnit = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
        return;
    }
    // H.265: two header bytes; temporal id plus one must not be 0.
    if (size < 2 || (header[0] & 0x80) || (header[1] & 0x07) == 0) return;
    // The type sits in the six bits below the top one: 0x40 gives 32, a VPS.
    const int type = (header[0] >> 1) & 0x3F;
    nal.type = type;
    nal.vcl = type <= 31;
    nal.firstSlice = nal.vcl && size >= 3 && (header[2] & 0x80);  // first_slice_segment_in_pic
    nal.key = type >= 16 && type <= 23;
    nal.paramSet = type == 32 ? kParamVps : type == 33 ? kParamSps : type == 34 ? kParamPps : 0;
    // Type 39, a prefix SEI, opens a unit, while 40, a suffix SEI, stays with the picture before
    // it.
    nal.startsUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                     (type >= 48 && type <= 55);
}

bool CAnnexBSplitter::LooksLikeStream(VideoCodec codec, const uint8_t *data, size_t size) {
    size_t at = 0;
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        at = 4;
    } else if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        at = 3;
    } else {
        return false;
    }
    NalUnit nal;
    Classify(codec, data + at, std::min<size_t>(size - at, 3), nal);
    // Types 2 to 4 count as slices in Classify but are not accepted as the start of a stream.
    if (codec == VideoCodec::H264) return nal.type == 1 || (nal.type >= 5 && nal.type <= 9);
    return nal.paramSet != 0 || nal.type == 35 || nal.type == 39 || (nal.vcl && nal.type <= 21);
}

}  // namespace folix
