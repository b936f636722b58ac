// The video decoders with the real display library: a decoded picture reaches a real X
// window through CDraw, and the picture-size notice reaches the host's window as a client
// message (both under Xvfb in the test run).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/kit_library.h"
#include "decode/vdec_h264.h"
#include "decode/vdec_hi265.h"
#include "decode/video_media.h"
#include "decode/video_size_notice.h"
#include "present/display_library.h"
#include "present/draw.h"
#include "support/x_test_window.h"

using namespace trimel_test;

namespace {

const CDisplayLibrary &Prismo() {
    static CDisplayLibrary library;
    static const bool loaded = library.Load(std::string(TRIMEL_LIB_DIR) + "/libprismo.so");
    EXPECT_TRUE(loaded);
    return library;
}

// Distinct colours in a window's pixels (a blank or cleared window has one or two).
size_t Colours(const trimel_test::Bgra &pixels) {
    std::vector<uint32_t> seen;
    for (int y = 0; y < pixels.height; y += 7)
        for (int x = 0; x < pixels.width; x += 7) {
            const auto c = pixels.At(x, y);
            const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        }
    return seen.size();
}

}  // namespace

// testsrc2's first picture, decoded by each decoder, fills the window with its many colours;
// the size notice for the first picture arrives as the host's message with the channel index.
TEST(VideoWindow, DecodedPicturesReachTheWindow) {
    CKitLibrary::SetKitFolder(TRIMEL_LIB_DIR);
    for (const bool kit : {false, true}) {
        SCOPED_TRACE(kit ? "H.265 kit" : "H.264");
        auto window = trimel_test::XTestWindow::Create(352, 288);
        if (!window) GTEST_SKIP() << "no X display";
        CDraw draw(Prismo());
        ASSERT_EQ(draw.SetHwnd(window->Id()), 0);
        const trimel_test::Bgra before = window->ReadPixels();

        std::unique_ptr<CVDEC> decoder;
        if (kit)
            decoder = std::make_unique<CVDECHi265>();
        else
            decoder = std::make_unique<CVDECH264>();
        CVideoSizeNotice notice(Prismo());
        notice.SetTarget(window->Id(), 0x0401, 3);
        decoder->SetOwner(&notice);
        decoder->SetDraw(&draw);
        ASSERT_EQ(decoder->Open(0), 1);

        const VideoStream stream = MakeVideoStream(kit, 352, 288, 12, 5);
        ASSERT_FALSE(stream.units.empty());
        EXPECT_EQ(decoder->Decode(0, stream.units[0].data.data(), int(stream.units[0].data.size()),
                                  0, 0, 0),
                  1);
        EXPECT_TRUE(decoder->DrawingReady());
        EXPECT_EQ(notice.LastResult(), 0);

        std::string atom;
        long data[3] = {};
        ASSERT_TRUE(window->NextClientMessage(&atom, data));
        EXPECT_EQ(atom, "PRISMO_MESSAGE");
        EXPECT_EQ(data[0], 0x0401);
        EXPECT_EQ(data[1], 3);
        EXPECT_EQ(data[2], 0);

        const trimel_test::Bgra shown = window->ReadPixels();
        EXPECT_LE(Colours(before), 2u);
        EXPECT_GE(Colours(shown), 8u);
        decoder->Close();
    }
}
