// libprismo drawing composed in memory (no window), read back through PRISMO_DWReadPicture,
// the RGB conversion and client messages to X windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "prismo.h"
#include "support/run_program.h"
#include "support/x_test_window.h"
#include "support/yuv_test_picture.h"

namespace {

using namespace trimel_test;

// A quarter of the picture is 32x24 pixels; the zoom, crop, play rectangle and mirrored click
// numbers in the tests below are worked out from this size.
constexpr int kW = 64, kH = 48;

// One drawing handle with a picture size, closed at the end.
class Drawing {
  public:
    // Leaves the handle ready to draw but with no window set. The checks are EXPECT because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    Drawing(int w = kW, int h = kH) {
        EXPECT_EQ(0, PRISMO_DWOpenDraw(&handle_));
        EXPECT_NE(0u, handle_);
        EXPECT_EQ(0, PRISMO_DWInitDraw(handle_, w, h, 0));
    }
    // The close must succeed, so a test using this class must not close the handle itself: a
    // second close fails.
    ~Drawing() { EXPECT_EQ(0, PRISMO_DWCloseDraw(handle_)); }
    PRISMO_HANDLE handle() const { return handle_; }

    int Draw(const YuvPicture &p) {
        return PRISMO_DWDrawYUV420(handle_, p.y.data(), p.yStride, p.u.data(), p.v.data(),
                                   p.uvStride, 0, 1, 0);
    }
    Bgra DrawAndRead(const YuvPicture &p) {
        EXPECT_EQ(0, Draw(p));
        return Read();
    }
    // Reads in two steps: a null buffer gives code 2 and the size, then a buffer of width * height
    // * 4 bytes gets the pixels. 64x48 needs 12288 bytes. A picture must have been drawn before,
    // else the first call gives 1 and not 2.
    Bgra Read() {
        Bgra out;
        EXPECT_EQ(2, PRISMO_DWReadPicture(handle_, nullptr, 0, &out.width, &out.height));
        out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
        EXPECT_EQ(0, PRISMO_DWReadPicture(handle_, out.pixels.data(),
                                          static_cast<int>(out.pixels.size()), nullptr, nullptr));
        return out;
    }

  private:
    PRISMO_HANDLE handle_ = 0;
};

// The colour in the middle of each quarter: top-left, top-right, bottom-left, bottom-right.
void ExpectQuarters(const Bgra &b, Rgb tl, Rgb tr, Rgb bl, Rgb br, const std::string &what) {
    // The points lie in the middle of the quarters, far from the edges where scaling may mix
    // colours: for 64x48 they are x 16 and 48, y 12 and 36.
    const int x0 = b.width / 4, x1 = b.width * 3 / 4, y0 = b.height / 4, y1 = b.height * 3 / 4;
    EXPECT_PRED2(NearColour, b.At(x0, y0), tl) << what;
    EXPECT_PRED2(NearColour, b.At(x1, y0), tr) << what;
    EXPECT_PRED2(NearColour, b.At(x0, y1), bl) << what;
    EXPECT_PRED2(NearColour, b.At(x1, y1), br) << what;
}

TEST(PrismoDraw, ComposesThePictureInMemoryWithoutWindow) {
    Drawing d;
    uint8_t one[4];
    // Code 1 means there is no picture, which is kept apart from code 2 for a buffer that is too
    // small.
    EXPECT_EQ(1, PRISMO_DWReadPicture(d.handle(), one, 4, nullptr, nullptr)) << "nothing drawn";
    const Bgra b = d.DrawAndRead(YuvPicture::Quarters(kW, kH));
    EXPECT_EQ(kW, b.width);
    EXPECT_EQ(kH, b.height);
    ExpectQuarters(b, kRgbRed, kRgbGreen, kRgbBlue, kRgbWhite, "plain");
    int w = 0, h = 0;
    // Four bytes hold one pixel of the 12288 bytes needed; the size is still reported, so a caller
    // can allocate and try again.
    EXPECT_EQ(2, PRISMO_DWReadPicture(d.handle(), one, 4, &w, &h)) << "buffer too small";
    EXPECT_EQ(kW, w);
}

// Without a window and a display callback a picture is composed when it is read back, but
// as it was drawn: settings changed after the draw show only from the next draw on.
TEST(PrismoDraw, PictureReadBackLaterShowsTheSettingsOfItsDraw) {
    Drawing d;
    const YuvPicture quarters = YuvPicture::Quarters(kW, kH);
    // Draws without reading, so that the mirror mode changes while the picture is still waiting to
    // be composed.
    ASSERT_EQ(0, d.Draw(quarters));
    ASSERT_EQ(0, PRISMO_DWSetMirrorMode(d.handle(), 1));
    ExpectQuarters(d.Read(), kRgbRed, kRgbGreen, kRgbBlue, kRgbWhite, "drawn unmirrored");
    ExpectQuarters(d.Read(), kRgbRed, kRgbGreen, kRgbBlue, kRgbWhite, "read again");
    // Only this new draw takes up mirror mode 1, which swaps left and right: red, green becomes
    // green, red.
    ExpectQuarters(d.DrawAndRead(quarters), kRgbGreen, kRgbRed, kRgbWhite, kRgbBlue,
                   "drawn mirrored");
    // Freeing drops the picture as well, so the read answers 1, as it does before the first draw.
    ASSERT_EQ(0, PRISMO_DWFreeDraw(d.handle()));
    uint8_t one[4];
    EXPECT_EQ(1, PRISMO_DWReadPicture(d.handle(), one, 4, nullptr, nullptr)) << "freed";
}

TEST(PrismoDraw, MirrorSplitZoomCropAndPlayRectShowTheRightPart) {
    const YuvPicture quarters = YuvPicture::Quarters(kW, kH);
    const Rgb R = kRgbRed, G = kRgbGreen, B = kRgbBlue, W = kRgbWhite;
    // Unmirrored, the quarters are R G above B W. Mode 1 swaps left and right, mode 2 top and
    // bottom, mode 3 both, which brings the white bottom-right quarter to the top left.
    for (auto [mode, tl, tr, bl, br] :
         {std::tuple{1, G, R, W, B}, std::tuple{2, B, W, R, G}, std::tuple{3, W, B, G, R}}) {
        Drawing d;
        ASSERT_EQ(0, PRISMO_DWSetMirrorMode(d.handle(), mode));
        ExpectQuarters(d.DrawAndRead(quarters), tl, tr, bl, br, "mirror " + std::to_string(mode));
    }
    // In the order of the split numbers, row by row: split 1 shows the top-left quarter, split 4
    // the bottom-right one.
    const Rgb quarterColour[] = {R, G, B, W};
    for (int split = 1; split <= 4; ++split) {
        Drawing d;
        ASSERT_EQ(0, PRISMO_SplitScreen(d.handle(), split));
        const Rgb c = quarterColour[split - 1];
        // The chosen quarter is enlarged to the whole output, so the four sample points show the
        // same colour.
        ExpectQuarters(d.DrawAndRead(quarters), c, c, c, c, "split " + std::to_string(split));
    }
    {
        Drawing d;
        // Left, top, right, bottom in picture pixels: x 32 to 64 and y 0 to 24 is the green
        // top-right quarter. The call takes the rectangle's address as an integer.
        const PRISMO_RECT zoom{32, 0, 64, 24};
        ASSERT_EQ(0, PRISMO_DWSetZoom(d.handle(), 1, reinterpret_cast<PRISMO_VALUE>(&zoom), 0));
        ExpectQuarters(d.DrawAndRead(quarters), G, G, G, G, "zoom");
        ASSERT_EQ(0, PRISMO_DWSetZoom(d.handle(), 0, 0, 0));
        ExpectQuarters(d.DrawAndRead(quarters), R, G, B, W, "zoom off");
    }
    {
        Drawing d;
        // The start and end calls together make one crop: from (0, 24) to (32, 48), the blue
        // bottom-left quarter.
        ASSERT_EQ(0, PRISMO_DWSetOffsetStart(d.handle(), 0, 24, 1));
        ASSERT_EQ(0, PRISMO_DWSetOffsetEnd(d.handle(), 32, 48));
        ExpectQuarters(d.DrawAndRead(quarters), B, B, B, B, "offset crop");
    }
    {
        Drawing d;
        // Unlike zoom and crop, this rectangle says where the picture goes, not which part is
        // taken. The output keeps its 64x48 size and is black around it.
        const PRISMO_RECT play{32, 24, 64, 48};
        ASSERT_EQ(0, PRISMO_DWSetPlayRect(d.handle(), reinterpret_cast<PRISMO_VALUE>(&play)));
        const Bgra b = d.DrawAndRead(quarters);
        EXPECT_PRED2(NearColour, b.At(8, 8), kRgbBlack);
        EXPECT_PRED2(NearColour, b.At(40, 8), kRgbBlack);
        EXPECT_PRED2(NearColour, b.At(36, 27), R);  // the whole picture, at half size
        EXPECT_PRED2(NearColour, b.At(60, 45), W);
    }
}

// A fine luma checkerboard: a mosaic turns its part into flat grey blocks.
YuvPicture Checkerboard() {
    // Only luma is written. Neighbouring pixels differ by 219, far beyond the tolerance of 2 in
    // IsFlat, so an area left as it was cannot pass for flat.
    YuvPicture p(kW, kH);
    for (int r = 0; r < kH; ++r)
        for (int x = 0; x < kW; ++x) p.y[r * p.yStride + x] = ((x + r) & 1) ? 235 : 16;
    return p;
}

// Compares with the top-left pixel, not with the neighbour, so a slow drift across the area is
// noticed too. Right and bottom are exclusive.
bool IsFlat(const Bgra &b, int left, int top, int right, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (!Near(b.At(x, y), b.At(left, top), 2)) return false;
    return true;
}

TEST(PrismoDraw, MosaicsPixelateTheirAreaAndAnswerClicks) {
    Drawing d;
    const YuvPicture board = Checkerboard();
    // The result is the mosaic's place in the table, here 0 for the first; a rectangle without
    // width is refused with -1 and takes no place.
    EXPECT_EQ(0, PRISMO_DWSetMosaics(d.handle(), PRISMO_MOSAIC{16, 16, 32, 32}));
    EXPECT_EQ(-1, PRISMO_DWSetMosaics(d.handle(), PRISMO_MOSAIC{10, 10, 10, 20})) << "empty";
    Bgra b = d.DrawAndRead(board);
    EXPECT_TRUE(IsFlat(b, 17, 17, 31, 31));
    EXPECT_FALSE(IsFlat(b, 40, 17, 48, 31)) << "outside the mosaic the board stays";
    // A click answers with the number of the mosaic hit, or -1. The mosaic spans x 16 to 32, so x
    // = 20 hits and x = 40 misses.
    EXPECT_EQ(0, PRISMO_DWSetRClickPt(d.handle(), 20, 20));
    EXPECT_EQ(-1, PRISMO_DWSetRClickPt(d.handle(), 40, 20));

    // 0 hides the mosaics and 1 shows them again without removing them; -1, used at the end,
    // empties the table.
    ASSERT_EQ(0, PRISMO_DWUpdateMosaics(d.handle(), 0));
    b = d.DrawAndRead(board);
    EXPECT_FALSE(IsFlat(b, 17, 17, 31, 31)) << "hidden";
    ASSERT_EQ(0, PRISMO_DWUpdateMosaics(d.handle(), 1));
    EXPECT_TRUE(IsFlat(d.DrawAndRead(board), 17, 17, 31, 31)) << "shown again";

    // With the picture mirrored, the click on the mirrored place hits the same mosaic.
    ASSERT_EQ(0, PRISMO_DWSetMirrorMode(d.handle(), 1));
    d.DrawAndRead(board);
    // On 64 columns, column 20 is shown at 63 - 20 = 43. The mosaic now appears at x 32 to 48, so
    // 43 hits it and the old place misses.
    EXPECT_EQ(0, PRISMO_DWSetRClickPt(d.handle(), 63 - 20, 20));
    EXPECT_EQ(-1, PRISMO_DWSetRClickPt(d.handle(), 20, 20));

    // Place 0 is still held by the first mosaic, so these get 1 to 15 and fill the table of 16;
    // the next one is refused.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(i, PRISMO_DWSetMosaics(d.handle(), PRISMO_MOSAIC{0, 0, 2, 2}));
    EXPECT_EQ(-1, PRISMO_DWSetMosaics(d.handle(), PRISMO_MOSAIC{0, 0, 2, 2})) << "table full";
    ASSERT_EQ(0, PRISMO_DWUpdateMosaics(d.handle(), -1));
    // Getting number 0 again proves that the table was emptied and not just hidden.
    EXPECT_EQ(0, PRISMO_DWSetMosaics(d.handle(), PRISMO_MOSAIC{0, 0, 2, 2})) << "removed";
}

// The box around pixels close to colour c, or an empty box.
struct Box {
    // The start values lose against the first match in min and max. With no match they stay as
    // they are, so count has to be checked before the edges mean anything.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};
Box FindColour(const Bgra &b, Rgb c, int tolerance) {
    Box box;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (Near(b.At(x, y), c, tolerance)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                // One past the last matching pixel, so right - left is the width: a match in
                // column 5 alone gives 5 and 6.
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
                ++box.count;
            }
    return box;
}

TEST(PrismoDraw, OsdTextLinesAppearWhereAndInTheColourAsked) {
    Drawing d(160, 120);
    const YuvPicture black(160, 120);
    // 0x00BBGGRR: pure red and pure green lines.
    ASSERT_EQ(0, PRISMO_DWSetOSDText(d.handle(), 5, "WWW", 20, 10, 0, 0x0000FF));
    ASSERT_EQ(0, PRISMO_DWSetOSDText(d.handle(), 15, "888", 60, 70, 24, 0x00FF00));
    EXPECT_NE(0, PRISMO_DWSetOSDText(d.handle(), 16, "x", 0, 0, 0, 0));
    Bgra b = d.DrawAndRead(black);
    const Box red = FindColour(b, kRgbRed, 40);
    // This must stop the test when nothing is found: an empty box has left and top at 1 << 30 and
    // would pass the lower limits below.
    ASSERT_GT(red.count, 20);
    EXPECT_GE(red.left, 20);
    EXPECT_GE(red.top, 10);
    EXPECT_LT(red.right, 20 + 3 * 18 + 4);  // three letters of an 18-pixel font
    EXPECT_LT(red.bottom, 10 + 24);
    const Box green = FindColour(b, kRgbGreen, 40);
    ASSERT_GT(green.count, 20);
    EXPECT_GE(green.left, 60);
    EXPECT_GE(green.top, 70);
    EXPECT_GT(green.bottom - green.top, red.bottom - red.top) << "bigger text height";

    ASSERT_EQ(0, PRISMO_DWSetOSDText(d.handle(), 5, "", 20, 10, 0, 0x0000FF));
    b = d.DrawAndRead(black);
    EXPECT_EQ(0, FindColour(b, kRgbRed, 40).count) << "an empty text removes the line";
    EXPECT_GT(FindColour(b, kRgbGreen, 40).count, 20);
}

// On-screen text stays readable over pictures of its own colour: light text has a dark
// outline, dark text a light one.
TEST(PrismoDraw, OsdTextIsOutlined) {
    Drawing d(160, 120);
    // White text on white: only its outline shows, dark, around the text's place.
    ASSERT_EQ(0, PRISMO_DWSetOSDText(d.handle(), 1, "WWW", 20, 10, 0, 0xFFFFFF));
    // Picture and text are both white, so dark pixels can come only from the outline. The wide
    // tolerance also takes in softened edge pixels.
    const Box dark = FindColour(d.DrawAndRead(YuvPicture(160, 120, kWhite)), Rgb{0, 0, 0}, 60);
    ASSERT_GT(dark.count, 20);
    // The outline may reach two pixels beyond the text's place: 10 - 2 = 8 here, and 20 - 2 = 18
    // on the left.
    EXPECT_GE(dark.top, 8);
    EXPECT_LT(dark.bottom, 10 + 26);
    EXPECT_GE(dark.left, 18);
    // Black text on black: its outline is light.
    ASSERT_EQ(0, PRISMO_DWSetOSDText(d.handle(), 1, "WWW", 20, 60, 0, 0x000000));
    const Box light = FindColour(d.DrawAndRead(YuvPicture(160, 120, kBlack)), kRgbWhite, 60);
    ASSERT_GT(light.count, 20);
    EXPECT_GE(light.top, 58);
    EXPECT_LT(light.bottom, 60 + 26);
}

// The watermark calls take no handle: file and switch hold for the whole library, so the test must
// turn the mark off and drop the file before it ends.
TEST(PrismoDraw, WatermarkPictureCoversThePictureWhileEnabled) {
    // Left half red at half opacity, right half fully transparent.
    const std::string png = std::string(TRIMEL_TEST_TMP) + "/prismo_watermark.png";
    ASSERT_TRUE(trimel_test::Ffmpeg({"-f", "lavfi", "-i",
                                     "color=c=red@0.5:s=4x8,format=rgba,pad=8:8:0:0:black@0",
                                     "-frames:v", "1", png}));
    EXPECT_NE(0, PRISMO_SetWatermarkFile("/nonexistent/watermark.png"));
    ASSERT_EQ(0, PRISMO_SetWatermarkFile(png.c_str()));

    Drawing d;
    const PRISMO_RECT play{0, 0, 32, 24};  // it covers the drawn picture, not the window
    ASSERT_EQ(0, PRISMO_DWSetPlayRect(d.handle(), reinterpret_cast<PRISMO_VALUE>(&play)));
    const YuvPicture black(kW, kH);
    // Red 255 at half opacity over black gives about 128.
    const Rgb halfRed{128, 0, 0};
    EXPECT_EQ(0, FindColour(d.DrawAndRead(black), halfRed, 12).count) << "off until enabled";

    ASSERT_EQ(0, PRISMO_EnableWatermark(1));
    Bgra b = d.DrawAndRead(black);
    const Box mark = FindColour(b, halfRed, 12);
    // The 8x8 image is stretched over the 32x24 play rectangle, so its red left half covers 16 x
    // 24 = 384 pixels.
    EXPECT_EQ(16 * 24, mark.count) << "the left half of the drawn picture";
    EXPECT_EQ(0, mark.left);
    EXPECT_EQ(16, mark.right);
    EXPECT_EQ(24, mark.bottom);
    EXPECT_PRED2(NearColour, b.At(24, 12), kRgbBlack) << "transparent part";

    ASSERT_EQ(0, PRISMO_EnableWatermark(0));
    EXPECT_EQ(0, FindColour(d.DrawAndRead(black), halfRed, 12).count);
    PRISMO_SetWatermarkFile(nullptr);  // drop it for the other tests
}

struct CallbackSeen {
    // The index starts at -1 so that a callback which never ran cannot be taken for one with a
    // real channel index.
    int calls = 0, index = -1, width = 0, height = 0;
};

// The library gets this function's address as an integer, so the compiler cannot check the
// signature; a change here must match what the library calls. The user value carries the address
// of the CallbackSeen to fill.
void PaintCorner(int index, uint8_t *pixels, int width, int height, int pitch, intptr_t user) {
    auto *seen = reinterpret_cast<CallbackSeen *>(user);
    ++seen->calls;
    seen->index = index;
    seen->width = width;
    seen->height = height;
    for (int y = 0; y < 4; ++y) std::memset(pixels + y * pitch, 0xFF, 16);  // 4 white pixels
}

TEST(PrismoDraw, DisplayCallbackSeesAndMayDrawOverThePicture) {
    Drawing d;
    CallbackSeen seen;
    ASSERT_EQ(0, PRISMO_DWSetIndex(d.handle(), 7));
    ASSERT_EQ(0, PRISMO_DWSetDisplayCB(d.handle(), reinterpret_cast<PRISMO_VALUE>(&PaintCorner),
                                       reinterpret_cast<PRISMO_VALUE>(&seen)));
    const Bgra b = d.DrawAndRead(YuvPicture(kW, kH));
    // DrawAndRead asks for the picture twice, once for the size and once for the pixels, yet the
    // callback must run once for one draw.
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(7, seen.index);
    EXPECT_EQ(kW, seen.width);
    EXPECT_EQ(kH, seen.height);
    // The callback paints x and y 0 to 3 white: (2, 2) lies inside, (6, 2) just to the right of
    // it.
    EXPECT_PRED2(NearColour, b.At(2, 2), kRgbWhite);
    EXPECT_PRED2(NearColour, b.At(6, 2), kRgbBlack);
}

TEST(PrismoDraw, BadCallsFailWithoutHarm) {
    const YuvPicture p(kW, kH);
    EXPECT_NE(0, PRISMO_DWDrawYUV420(12345, p.y.data(), p.yStride, p.u.data(), p.v.data(),
                                     p.uvStride, 0, 0, 0));
    EXPECT_NE(0, PRISMO_DWCloseDraw(12345));
    EXPECT_NE(0, PRISMO_DWOpenDraw(nullptr));

    // Uses a bare handle because the test needs states that Drawing skips, such as open but not
    // initialised, and because it closes the handle itself.
    PRISMO_HANDLE h = 0;
    ASSERT_EQ(0, PRISMO_DWOpenDraw(&h));
    EXPECT_NE(0, PRISMO_DWDrawYUV420(h, p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride,
                                     0, 0, 0))
        << "not initialised";
    EXPECT_NE(0, PRISMO_DWInitDraw(h, 0, 48, 0));
    ASSERT_EQ(0, PRISMO_DWInitDraw(h, kW, kH, 0));
    EXPECT_NE(
        0, PRISMO_DWDrawYUV420(h, p.y.data(), kW - 1, p.u.data(), p.v.data(), p.uvStride, 0, 0, 0))
        << "stride shorter than a row";
    EXPECT_NE(
        0, PRISMO_DWDrawYUV420(h, p.y.data(), p.yStride, nullptr, p.v.data(), p.uvStride, 0, 0, 0));
    // Each value is one past the highest accepted in the tests above: mirror mode 3 and split 4.
    EXPECT_NE(0, PRISMO_DWSetMirrorMode(h, 4));
    EXPECT_NE(0, PRISMO_SplitScreen(h, 5));
    EXPECT_NE(0, PRISMO_DWSetZoom(h, 1, 0, 0)) << "zoom on without a rectangle";
    // A window id that does not exist: the picture is still composed in memory.
    ASSERT_EQ(0, PRISMO_DWSetHwnd(h, 0x7ffffff0));
    EXPECT_EQ(0, PRISMO_DWDrawYUV420(h, p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride,
                                     0, 0, 0));
    // Freeing undoes the initialisation but keeps the handle open, so drawing fails until the same
    // handle is initialised again below.
    ASSERT_EQ(0, PRISMO_DWFreeDraw(h));
    EXPECT_NE(0, PRISMO_DWDrawYUV420(h, p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride,
                                     0, 0, 0))
        << "freed";
    ASSERT_EQ(0, PRISMO_DWInitDraw(h, kW, kH, 0));
    EXPECT_EQ(0, PRISMO_DWDrawYUV420(h, p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride,
                                     1, 0, 0))
        << "initialised again";
    EXPECT_EQ(0, PRISMO_DWCloseDraw(h));
    EXPECT_NE(0, PRISMO_DWCloseDraw(h)) << "closed twice";
}

TEST(PrismoRgb, Yv12ToRgb24RowsArePaddedToFourBytes) {
    // Odd width: 5 pixels = 15 bytes, rows 16 bytes apart; the pad bytes are left alone.
    YuvPicture p(6, 4);
    // The colours meet at row 2, on a border of the 2x2 pixel blocks that share a chroma sample,
    // so no row gets a mix of red and blue.
    p.Fill(0, 0, 6, 2, kRed);
    p.Fill(0, 2, 6, 4, kBlue);
    const int pitch = 16;
    // The eight bytes after the last row and the one pad byte in each row keep 0xAB unless the
    // conversion writes too far.
    std::vector<uint8_t> out(pitch * 4 + 8, 0xAB);
    ASSERT_EQ(0, PRISMO_yv12_to_rgb24_c(out.data(), 5, p.y.data(), p.u.data(), p.v.data(),
                                        p.yStride, p.uvStride, 5, 4));
    for (int row = 0; row < 4; ++row) {
        const Rgb expected = row < 2 ? kRgbRed : kRgbBlue;  // top row first
        for (int x = 0; x < 5; ++x) {
            const uint8_t *px = &out[row * pitch + x * 3];
            // Pixels are stored as blue, green, red, so the bytes are turned round for the
            // comparison.
            EXPECT_PRED3(Near, (Rgb{px[2], px[1], px[0]}), expected, 3) << row << "," << x;
        }
        EXPECT_EQ(0xAB, out[row * pitch + 15]) << "pad byte of row " << row;
    }
    for (size_t i = pitch * 4; i < out.size(); ++i) EXPECT_EQ(0xAB, out[i]);
    // The second argument is the destination width in pixels; 4 cannot hold the 5 pixels of a row.
    EXPECT_NE(0, PRISMO_yv12_to_rgb24_c(out.data(), 4, p.y.data(), p.u.data(), p.v.data(),
                                        p.yStride, p.uvStride, 5, 4))
        << "destination too narrow";
    EXPECT_NE(0, PRISMO_yv12_to_rgb24_c(nullptr, 5, p.y.data(), p.u.data(), p.v.data(), p.yStride,
                                        p.uvStride, 5, 4));
}

// The compact picture copies of odd sizes hold only width / 2 x height / 2 chroma samples
// (pitch width / 2); exactly sized, so reading past them is caught under the address sanitizer.
TEST(PrismoRgb, CompactOddSizedPicturesConvertAndDrawWithoutOverread) {
    // Each chroma plane has 2 x 1 samples. Column 4 would need a third sample and row 2 a second
    // row, so the conversion has to make do with those present; with one colour throughout, the
    // result is still red.
    const int w = 5, h = 3;
    std::vector<uint8_t> y(w * h, kRed.y), u((w / 2) * (h / 2), kRed.u),
        v((w / 2) * (h / 2), kRed.v);
    const int pitch = 16;
    std::vector<uint8_t> out(pitch * h, 0xAB);
    ASSERT_EQ(0,
              PRISMO_yv12_to_rgb24_c(out.data(), w, y.data(), u.data(), v.data(), w, w / 2, w, h));
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const uint8_t *px = &out[row * pitch + x * 3];
            EXPECT_PRED3(Near, (Rgb{px[2], px[1], px[0]}), kRgbRed, 3) << row << "," << x;
        }

    Drawing d(w, h);  // a repaint of such a copy
    ASSERT_EQ(0, PRISMO_DWDrawYUV420(d.handle(), y.data(), w, u.data(), v.data(), w / 2, 1, 0, 0));
    const Bgra b = d.Read();
    // The bottom-right pixel, which has no chroma sample of its own in either direction.
    EXPECT_PRED2(NearColour, b.At(4, 2), kRgbRed);
    EXPECT_PRED2(NearColour, b.At(0, 0), kRgbRed);
}

TEST(PrismoMessage, ClientMessageReachesTheWindow) {
    auto window = XTestWindow::Create(10, 10);
    if (!window) GTEST_SKIP() << "no X display";
    // The negative value checks that the sign survives the way through the X message.
    ASSERT_EQ(0, PRISMO_PostMessage(window->Id(), 0x8123, 640, -480));
    std::string atom;
    long data[3] = {};
    ASSERT_TRUE(window->NextClientMessage(&atom, data));
    EXPECT_EQ("PRISMO_MESSAGE", atom);
    EXPECT_EQ(0x8123, data[0]);
    EXPECT_EQ(640, data[1]);
    EXPECT_EQ(-480, data[2]);
    // No window and an unknown window must both come back as a nonzero result, without an X error
    // ending the program.
    EXPECT_NE(0, PRISMO_PostMessage(0, 1, 2, 3));
    EXPECT_NE(0, PRISMO_PostMessage(0x7ffffff0, 1, 2, 3)) << "no such window";
}

}  // namespace
