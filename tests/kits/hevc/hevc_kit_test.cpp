// The H.265 decoder kit (libtrimel_hevc.so) through its four functions.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/video_media.h"
#include "ihw265d.h"

using namespace trimel_test;

namespace {

// Blocks the kit holds at the moment: CountingMalloc adds one and CountingFree takes one away, so
// it must be back at 0 once a decoder is deleted.
int g_allocations = 0;
// The kit must hand back the channel number that Param sets, 9, with each request for memory.
void *CountingMalloc(uint32_t channel, uint32_t size) {
    EXPECT_EQ(channel, 9u);
    ++g_allocations;
    return std::malloc(size);
}
void CountingFree(uint32_t, void *memory) {
    --g_allocations;
    std::free(memory);
}

// Clearing the structure first gives every field not set here a defined zero.
IHW265D_INIT_PARAM Param(int maxWidth = 1920, int maxHeight = 1088) {
    IHW265D_INIT_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.uiChannelID = 9;
    param.iMaxWidth = maxWidth;
    param.iMaxHeight = maxHeight;
    param.iMaxRefNum = 4;
    param.eThreadType = IH265D_MULTI_THREAD;
    param.eOutputOrder = IH265D_DISPLAY_ORDER;
    param.MallocFxn = CountingMalloc;
    param.FreeFxn = CountingFree;
    return param;
}

// The planes are not copied: out carries only the decoder's pointers, so the tests read them
// before the next call on the handle.
struct Decoded {
    int32_t result;
    IHW265D_OUTARGS out;
};

// Feeds one access unit through either entry. Both structures start zeroed, so a plane pointer the
// kit does not set reads as null, which KeepsToItsMaximumSize relies on.
Decoded Decode(IH265DEC_HANDLE handle, const AccessUnit &unit, uint64_t ms, bool byUnits) {
    IHW265D_INARGS in;
    std::memset(&in, 0, sizeof(in));
    in.pStream = unit.data.data();
    in.uiStreamLen = uint32_t(unit.data.size());
    in.uiTimeStamp = ms;
    Decoded decoded;
    std::memset(&decoded.out, 0, sizeof(decoded.out));
    decoded.result = byUnits ? IHW265D_DecodeAU(handle, &in, &decoded.out)
                             : IHW265D_DecodeFrame(handle, &in, &decoded.out);
    return decoded;
}

}  // namespace

TEST(HevcKit, RefusesBadArguments) {
    // Starting from a value that is not null makes the check below meaningful: the refused Create
    // that receives the handle's address must clear it.
    IH265DEC_HANDLE handle = reinterpret_cast<IH265DEC_HANDLE>(1);
    IHW265D_INIT_PARAM param = Param();
    EXPECT_EQ(IHW265D_Create(nullptr, &param), IHW265D_ERR_ARGUMENT);
    EXPECT_EQ(IHW265D_Create(&handle, nullptr), IHW265D_ERR_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    // A width of 0, a height of 8 and a width of 9000 each fall outside the accepted sizes. Only
    // the first element names std::pair, because the list's type is deduced from it.
    for (const auto &[width, height] : {std::pair{0, 1088}, {1920, 8}, {9000, 1088}}) {
        param = Param(width, height);
        EXPECT_EQ(IHW265D_Create(&handle, &param), IHW265D_ERR_ARGUMENT);
    }
    param = Param();
    param.FreeFxn = nullptr;  // memory from the host needs the host's release
    EXPECT_EQ(IHW265D_Create(&handle, &param), IHW265D_ERR_ARGUMENT);
    EXPECT_EQ(IHW265D_Delete(nullptr), IHW265D_ERR_ARGUMENT);

    param = Param();
    ASSERT_EQ(IHW265D_Create(&handle, &param), IHW265D_OK);
    // Exactly one block is held, so none of the refused calls above left memory behind.
    EXPECT_EQ(g_allocations, 1);
    IHW265D_INARGS in;
    std::memset(&in, 0, sizeof(in));
    IHW265D_OUTARGS out;
    EXPECT_EQ(IHW265D_DecodeFrame(handle, &in, &out), IHW265D_ERR_ARGUMENT);  // no stream
    EXPECT_EQ(IHW265D_DecodeFrame(handle, nullptr, &out), IHW265D_ERR_ARGUMENT);
    EXPECT_EQ(IHW265D_DecodeAU(handle, &in, nullptr), IHW265D_ERR_ARGUMENT);
    EXPECT_EQ(IHW265D_Delete(handle), IHW265D_OK);
    EXPECT_EQ(g_allocations, 0);
}

// Both entries deliver every picture exactly, with its key kind, its time stamp and strides
// that hold the width; nothing is held back for the end of the stream.
TEST(HevcKit, BothEntriesDeliverEveryPicture) {
    // Six pictures with a key picture every five: pictures 0 and 5 are keys, which the i % 5 check
    // below expects.
    const VideoStream stream = MakeVideoStream(true, 1280, 720, 6, 5);
    ASSERT_EQ(stream.units.size(), 6u);
    for (bool byUnits : {false, true}) {
        SCOPED_TRACE(byUnits ? "unit by unit" : "whole frames");
        IH265DEC_HANDLE handle = nullptr;
        IHW265D_INIT_PARAM param = Param();
        ASSERT_EQ(IHW265D_Create(&handle, &param), IHW265D_OK);
        for (size_t i = 0; i < stream.units.size(); ++i) {
            // Stamps step by 40 ms, from 0 to 200, so a picture delivered late or out of order
            // would show a wrong stamp.
            const Decoded decoded = Decode(handle, stream.units[i], 40 * i, byUnits);
            ASSERT_EQ(decoded.result, IHW265D_OK);
            const IHW265D_OUTARGS &out = decoded.out;
            // This must stop the test on failure, since the planes are read further down. Each
            // unit has to yield its own picture at once, even though the decoder was created for
            // display order.
            ASSERT_EQ(out.eDecodeStatus, IH265D_GETDISPLAY);
            EXPECT_EQ(out.eFrameType, i % 5 == 0 ? IH265D_KEY_FRAME : IH265D_OTHER_FRAME);
            EXPECT_EQ(out.uiTimeStamp, 40 * i);
            ASSERT_EQ(out.uiDecWidth, 1280u);
            ASSERT_EQ(out.uiDecHeight, 720u);
            // A stride below the width would make the row copies below overlap the next row.
            ASSERT_GE(out.uiYStride, 1280u);
            ASSERT_GE(out.uiUVStride, 640u);
            // Compact the planes the way the decoder base does, then compare with ffmpeg.
            std::vector<uint8_t> y(1280 * 720), u(640 * 360), v(640 * 360);
            // Rows are copied one at a time because a stride may exceed the width, while
            // PictureMd5 is given no stride. The chroma planes have half the width and half the
            // height, 640 by 360.
            for (int row = 0; row < 720; ++row)
                std::memcpy(&y[size_t(row) * 1280], out.pucOutYUV[0] + size_t(row) * out.uiYStride,
                            1280);
            for (int row = 0; row < 360; ++row) {
                std::memcpy(&u[size_t(row) * 640], out.pucOutYUV[1] + size_t(row) * out.uiUVStride,
                            640);
                std::memcpy(&v[size_t(row) * 640], out.pucOutYUV[2] + size_t(row) * out.uiUVStride,
                            640);
            }
            EXPECT_EQ(PictureMd5(y.data(), u.data(), v.data(), 1280, 720), stream.md5[i]);
        }
        IHW265D_INARGS end;
        std::memset(&end, 0, sizeof(end));
        // In this mode a call without a stream is accepted, whereas RefusesBadArguments shows the
        // same empty input refused when the mode is left at zero.
        end.eDecodeMode = IH265D_DECODE_END;
        IHW265D_OUTARGS out;
        std::memset(&out, 0, sizeof(out));
        EXPECT_EQ(IHW265D_DecodeFrame(handle, &end, &out), IHW265D_OK);
        // No picture comes out at the end, as all six were already delivered.
        EXPECT_EQ(out.eDecodeStatus, IH265D_NEED_MORE_BITS);
        EXPECT_EQ(IHW265D_Delete(handle), IHW265D_OK);
    }
}

// Pictures beyond the maximum size the decoder was created for are not delivered.
TEST(HevcKit, KeepsToItsMaximumSize) {
    const VideoStream stream = MakeVideoStream(true, 1280, 720, 6, 5);
    IH265DEC_HANDLE handle = nullptr;
    // Creating a 640 by 480 decoder succeeds; the limit only takes effect when the 1280 by 720
    // picture arrives.
    IHW265D_INIT_PARAM param = Param(640, 480);
    ASSERT_EQ(IHW265D_Create(&handle, &param), IHW265D_OK);
    const Decoded decoded = Decode(handle, stream.units[0], 0, false);
    // The oversized picture is reported as no picture yet, with a null luma pointer, so a host
    // that checks the status never reads planes larger than it planned for.
    EXPECT_EQ(decoded.out.eDecodeStatus, IH265D_NEED_MORE_BITS);
    EXPECT_EQ(decoded.out.pucOutYUV[0], nullptr);
    EXPECT_EQ(IHW265D_Delete(handle), IHW265D_OK);
}
