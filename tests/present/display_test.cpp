// CDraw through the real display library into a real X window (read back with XGetImage), and
// the call table's fallbacks when the library or some of its functions are missing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "present/draw.h"
#include "present/wave.h"
#include "support/x_test_window.h"
#include "support/yuv_test_picture.h"

namespace {

using namespace trimel_test;

// Checks drawing by its result on screen: a 64x48 YUV picture goes through CDraw into a 160x120 X
// window, whose pixels are read back and compared. The scale is 2.5 both ways, so picture position
// 16 lands on window position 40. The window tests share one loaded display library, but each has
// its own window and CDraw. The table tests need no window; they load a missing or partial library
// and check that calls without a function behind them return failure.
constexpr int kPicW = 64, kPicH = 48, kWinW = 160, kWinH = 120;

// The library is loaded once, by the first caller, and lives until the program ends, so it
// outlasts the CDraw objects that use it. The expectation runs on each call, so a failed load is
// reported in each test that asks for the library.
const CDisplayLibrary &Prismo() {
    static CDisplayLibrary library;
    static const bool loaded = library.Load(std::string(TRIMEL_LIB_DIR) + "/libprismo.so");
    EXPECT_TRUE(loaded);
    return library;
}

class WindowDraw : public ::testing::Test {
  protected:
    // Without a display the skip returns at once and draw stays null. The host window is set
    // before InitDraw, so that the drawing is set up for it.
    void SetUp() override {
        window = XTestWindow::Create(kWinW, kWinH);
        if (!window) GTEST_SKIP() << "no X display";
        draw = std::make_unique<CDraw>(Prismo());
        ASSERT_NE(0u, draw->Handle());
        ASSERT_EQ(0, draw->SetHwnd(window->Id()));
        ASSERT_EQ(0, draw->SetIndex(0));
        ASSERT_EQ(0, draw->InitDraw(kPicW, kPicH));
    }
    // Uses EXPECT because googletest's ASSERT macros need a function returning void. After a
    // failed draw the window is still read.
    Bgra Show(const YuvPicture &p) {
        EXPECT_EQ(0, draw->DrawYUV420(p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride, 0,
                                      0x89ABCDEF, 0x12));
        return window->ReadPixels();
    }
    // The colours in the middle of the window's quarters.
    void ExpectQuarters(const Bgra &b, Rgb tl, Rgb tr, Rgb bl, Rgb br, const char *what) {
        ASSERT_EQ(kWinW, b.width) << what;
        // Each quarter is 80x60, so these are the centres, far from the borders where scaling
        // could mix two colours.
        EXPECT_PRED2(NearColour, b.At(40, 30), tl) << what;
        EXPECT_PRED2(NearColour, b.At(120, 30), tr) << what;
        EXPECT_PRED2(NearColour, b.At(40, 90), bl) << what;
        EXPECT_PRED2(NearColour, b.At(120, 90), br) << what;
    }
    // Members are destroyed in reverse order, so draw goes before the window it draws into.
    std::unique_ptr<XTestWindow> window;
    std::unique_ptr<CDraw> draw;
    const YuvPicture quarters = YuvPicture::Quarters(kPicW, kPicH);
};

TEST_F(WindowDraw, PictureFillsTheWindowAndMatchesTheReadBack) {
    const Bgra shown = Show(quarters);
    ExpectQuarters(shown, kRgbRed, kRgbGreen, kRgbBlue, kRgbWhite, "plain");
    Bgra composed;
    // Four bytes a pixel, 76800 in all.
    composed.pixels.resize(kWinW * kWinH * 4);
    ASSERT_EQ(0, draw->ReadPicture(composed.pixels.data(), static_cast<int>(composed.pixels.size()),
                                   &composed.width, &composed.height));
    ASSERT_EQ(kWinW, composed.width);
    ASSERT_EQ(kWinH, composed.height);
    // A step of 7 compares 23 by 18 points instead of all 19200.
    for (int y = 0; y < kWinH; y += 7)
        for (int x = 0; x < kWinW; x += 7)
            ASSERT_PRED2(NearColour, shown.At(x, y), composed.At(x, y)) << x << "," << y;
}

TEST_F(WindowDraw, MirrorZoomAndPlayRectShowInTheWindow) {
    ASSERT_EQ(0, draw->SetMirrorMode(3));
    ExpectQuarters(Show(quarters), kRgbWhite, kRgbBlue, kRgbGreen, kRgbRed, "mirror both");
    // Mirroring is switched off first, or it would also turn the zoomed picture.
    ASSERT_EQ(0, draw->SetMirrorMode(0));
    // The zoom rectangle is in picture pixels. It covers the lower left quarter of 64x48, which is
    // blue and must then fill the whole window.
    const PRISMO_RECT zoom{0, 24, 32, 48};
    ASSERT_EQ(0, draw->SetZoom(1, reinterpret_cast<PRISMO_VALUE>(&zoom), 0));
    ExpectQuarters(Show(quarters), kRgbBlue, kRgbBlue, kRgbBlue, kRgbBlue, "zoom");
    ASSERT_EQ(0, draw->SetZoom(0, 0, 0));
    // The play rectangle is in window pixels, here the top right quarter. Window point (90, 10)
    // shows picture point (8, 8), which is red, and (150, 50) shows (56, 40), which is white.
    // Outside it the window stays black.
    const PRISMO_RECT play{80, 0, 160, 60};
    ASSERT_EQ(0, draw->SetPlayRect(reinterpret_cast<PRISMO_VALUE>(&play)));
    const Bgra b = Show(quarters);
    EXPECT_PRED2(NearColour, b.At(40, 30), kRgbBlack);
    EXPECT_PRED2(NearColour, b.At(120, 90), kRgbBlack);
    EXPECT_PRED2(NearColour, b.At(90, 10), kRgbRed);
    EXPECT_PRED2(NearColour, b.At(150, 50), kRgbWhite);
}

TEST_F(WindowDraw, MosaicHidesItsPartOfThePicture) {
    YuvPicture board(kPicW, kPicH);
    // Cells of 2x2 pixels alternate between luma 16 and 235, video black and white. In the window
    // a cell is 5 pixels wide.
    for (int r = 0; r < kPicH; ++r)
        for (int x = 0; x < kPicW; ++x)
            board.y[r * board.yStride + x] = ((x / 2 + r / 2) & 1) ? 235 : 16;
    ASSERT_EQ(0, draw->SetMosaics(16, 16, 32, 32));  // window 40..80 x 40..80
    const Bgra b = Show(board);
    // The limits below are far from both board colours, so only a blend of them passes.
    const Rgb grey = b.At(45, 45);
    EXPECT_GT(grey.r, 60);
    EXPECT_LT(grey.r, 200);
    // Starts and ends 2 pixels inside the mosaic, so that its edges do not count.
    for (int y = 42; y < 78; y += 3)
        for (int x = 42; x < 78; x += 3)
            ASSERT_PRED2(NearColour, b.At(x, y), grey) << x << "," << y;
    int contrast = 0;
    // Adds up the differences between pixels 2 apart in 40 columns. The limit of 800 means an
    // average of 20, which a flat area would not reach.
    for (int x = 100; x < 140; ++x) contrast += std::abs(b.At(x, 45).r - b.At(x + 2, 45).r);
    EXPECT_GT(contrast, 40 * 20) << "outside the mosaic the board stays";
    // The point is in window pixels: (50, 50) lies within 40..80 and gives 0, the same number
    // SetMosaics returned. A point outside gives -1.
    EXPECT_EQ(0, draw->SetRClickPt(50, 50));
    EXPECT_EQ(-1, draw->SetRClickPt(100, 50));
}

// Count of pixels near a colour in the box.
int CountNear(const Bgra &b, Rgb c, int left, int top, int right, int bottom) {
    // Right and bottom are exclusive, so the window's full width and height can be passed.
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) n += Near(b.At(x, y), c, 40);
    return n;
}

TEST_F(WindowDraw, WatermarkVerdictTextIsRedWhenInvalidAndWhiteWhenValid) {
    const YuvPicture black(kPicW, kPicH);
    ASSERT_EQ(0, draw->SetWatermarkText("FAIL", 0));
    Bgra b = Show(black);
    // The exact shapes depend on the font, so only a minimum count is asked. The next two checks
    // pin the text's origin at (20, 10).
    EXPECT_GT(CountNear(b, kRgbRed, 20, 10, kWinW, 40), 30);
    EXPECT_EQ(0, CountNear(b, kRgbRed, 0, 0, kWinW, 10)) << "nothing above y 10";
    EXPECT_EQ(0, CountNear(b, kRgbRed, 0, 0, 20, kWinH)) << "nothing left of x 20";
    EXPECT_EQ(0, CountNear(b, kRgbWhite, 0, 0, kWinW, kWinH));

    ASSERT_EQ(0, draw->SetWatermarkText("OK", 1));
    b = Show(black);
    EXPECT_GT(CountNear(b, kRgbWhite, 20, 10, kWinW, 40), 20);
    EXPECT_EQ(0, CountNear(b, kRgbRed, 0, 0, kWinW, kWinH)) << "the line was replaced";

    ASSERT_EQ(0, draw->SetWatermarkText("", 0));
    b = Show(black);
    EXPECT_EQ(0, CountNear(b, kRgbWhite, 0, 0, kWinW, kWinH));
    EXPECT_EQ(0, CountNear(b, kRgbRed, 0, 0, kWinW, kWinH));
}

TEST_F(WindowDraw, FollowsAResizedWindowAfterAdjustedWnd) {
    window->Resize(200, 100);
    ASSERT_EQ(0, draw->AdjustedWnd());
    const Bgra b = Show(quarters);
    int w = 0, h = 0;
    // With no buffer the call returns 2 but still reports the size a caller has to provide for.
    ASSERT_EQ(2, draw->ReadPicture(nullptr, 0, &w, &h));
    EXPECT_EQ(200, w);
    EXPECT_EQ(100, h);
    // x 190 lies beyond the old width of 160, so white there shows that the picture was scaled to
    // the new size.
    EXPECT_PRED2(NearColour, b.At(190, 90), kRgbWhite);
    EXPECT_PRED2(NearColour, b.At(10, 10), kRgbRed);
}

TEST_F(WindowDraw, HostWindowDestroyedUnderTheDrawingIsNoCrash) {
    Show(quarters);
    window->Destroy();
    const YuvPicture &p = quarters;
    EXPECT_NE(0,
              draw->DrawYUV420(p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride, 0, 0, 0));
    // What the channel does after a failed draw: free, initialise again, draw (in memory now).
    ASSERT_EQ(0, draw->FreeDraw());
    ASSERT_EQ(0, draw->InitDraw(kPicW, kPicH));
    EXPECT_EQ(0,
              draw->DrawYUV420(p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride, 0, 0, 0));
    int w = 0, h = 0;
    EXPECT_EQ(2, draw->ReadPicture(nullptr, 0, &w, &h));
    // The size is now the picture's 64 and not the window's 160, which shows that the new drawing
    // has no window.
    EXPECT_EQ(kPicW, w);
}

TEST(DisplayLibraryTable, MissingLibraryGivesFailuresNotCrashes) {
    CDisplayLibrary none;
    EXPECT_FALSE(none.Load("/nonexistent/libprismo.so"));
    EXPECT_FALSE(none.IsLoaded());
    CDraw draw(none);
    EXPECT_EQ(0u, draw.Handle());
    const uint8_t plane[16] = {};
    // The braced list makes all the calls, from left to right, before the first result is checked.
    for (int result :
         {draw.SetHwnd(1), draw.SetIndex(0), draw.InitDraw(16, 16), draw.FreeDraw(),
          draw.AdjustedWnd(), draw.DrawYUV420(plane, 4, plane, plane, 2, 0, 0, 0),
          draw.SetOSDText(1, "x", 0, 0, 0, 0), draw.SetWatermarkText("x", 1), draw.SetPlayRect(0),
          draw.SetMirrorMode(1), draw.SetZoom(0, 0, 0), draw.UpdateMosaics(1),
          draw.SetOffsetStart(0, 0, 0), draw.SetOffsetEnd(0, 0), draw.SplitScreen(1),
          draw.SetDisplayCB(0, 0), draw.ReadPicture(nullptr, 0, nullptr, nullptr)}) {
        EXPECT_NE(0, result);
    }
    // These two return a number for which 0 is a valid answer, so their failure is -1.
    EXPECT_EQ(-1, draw.SetMosaics(0, 0, 8, 8));
    EXPECT_EQ(-1, draw.SetRClickPt(1, 1));
    CWave wave(none);
    EXPECT_EQ(0u, wave.Handle());
    // Mono, 8000 Hz, 16 bits: 2 bytes a sample and 16000 bytes a second.
    FOLIX_WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
    EXPECT_NE(0, wave.SetWaveFormat(&format, 0));
    EXPECT_EQ(8000u, wave.WaveFormat().nSamplesPerSec) << "the copy is kept all the same";
    EXPECT_NE(0, wave.Play());
    EXPECT_NE(0, wave.SetVolume(50));
}

TEST(DisplayLibraryTable, FunctionsTheLibraryLacksFallBackOneByOne) {
    const std::string path = std::string(TRIMEL_BUILD_DIR) + "/tests/lib/libprismo_partial.so";
    CDisplayLibrary partial;
    ASSERT_TRUE(partial.Load(path));
    // A second Load keeps the table as it is: functions handed out stay what they were.
    EXPECT_TRUE(partial.Load(std::string(TRIMEL_LIB_DIR) + "/libprismo.so"));
    // The partial library has no such function, while the full one does. A failure here shows that
    // the second Load did not fill the gap.
    EXPECT_NE(0, partial.Calls().DWInitDraw(42, 16, 16, 0));
    CDraw draw(partial);
    // 42 is the handle the partial library's own open function hands out.
    EXPECT_EQ(42u, draw.Handle());
    EXPECT_EQ(0, draw.SetIndex(3));
    EXPECT_NE(0, draw.InitDraw(16, 16));
    EXPECT_NE(0, draw.SetHwnd(5));

    // The watermark verdict goes to line 5 at (20, 10), white when valid, red when not.
    trimel::DynamicLibrary same;  // the library loaded above, for its recording
    // Must be the same path, since the recording is a static variable inside that library.
    ASSERT_TRUE(same.Load(path));
    using LastOsd = void (*)(int *, const char **, int *, int *, int *, uint32_t *);
    const auto lastOsd = same.Function<LastOsd>("prismo_partial_last_osd");
    ASSERT_NE(nullptr, lastOsd);
    // Red is the lowest byte of the colour, so 0x0000FF is red.
    for (auto [text, valid, colour] : {std::tuple{"", 0, 0x0000FFu},
                                       {"Watermark OK", 1, 0xFFFFFFu},
                                       {"Watermark bad", 0, 0x0000FFu}}) {
        ASSERT_EQ(0, draw.SetWatermarkText(text, valid));
        int line = 0, x = 0, y = 0, value = -1;
        // Will point into the library's own buffer, which the next SetWatermarkText overwrites, so
        // it is compared within the same turn.
        const char *shown = nullptr;
        uint32_t shownColour = 0;
        lastOsd(&line, &shown, &x, &y, &value, &shownColour);
        EXPECT_EQ(5, line);
        EXPECT_STREQ(text, shown);
        EXPECT_EQ(20, x);
        EXPECT_EQ(10, y);
        EXPECT_EQ(0, value);
        EXPECT_EQ(colour, shownColour) << text;
    }
}

}  // namespace
