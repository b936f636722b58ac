// Drawing of the playback engine: a real X window under Xvfb (first picture, picture-size
// message); without a window, pictures drawn only for a display callback; the drawing set up
// again after a stop, and the watermark verdict on the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/video_param.h"
#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/player.h"
#include "support/x_test_window.h"
#include "trimel.h"

namespace {

using namespace trimel_test;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
constexpr uint32_t kSizeMessage = 0x0400 + 21;

// The display library's callback: counts the composed pictures it is handed.
std::atomic<int> displayed{0};
void OnDisplay(int, uint8_t *, int, int, int, intptr_t) { ++displayed; }

// Opens one channel; without a window, the composed pictures go to OnDisplay.
TRIMEL_HANDLE Open(const std::string &file, TRIMEL_WINDOW window, int32_t inFile = 0,
                   bool displayCallback = true) {
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", file.c_str());
    TRIMEL_HANDLE h = nullptr;
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, &inFile, &window, 1, nullptr, 0, 0, &h), 0);
    if (h != nullptr && window == 0 && displayCallback) {
        EXPECT_EQ(TRIMEL_SetDisplayCallBack(h, reinterpret_cast<TRIMEL_VALUE>(&OnDisplay), 0), 0);
    }
    return h;
}

// The composed picture of channel 0 as the display library last showed it.
std::vector<uint8_t> Composed(TRIMEL_HANDLE h, int *result) {
    CDraw &window = static_cast<CMulPlay *>(h)->Channel(0)->Window();
    int width = 0, height = 0;
    window.ReadPicture(nullptr, 0, &width, &height);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    *result = window.ReadPicture(pixels.data(), int(pixels.size()), &width, &height);
    return pixels;
}

class PlaybackWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }
};

TEST_F(PlaybackWindow, FirstFrameAppearsInTheHostWindowWhichLearnsThePictureSize) {
    auto window = trimel_test::XTestWindow::Create(352, 288);
    if (!window) GTEST_SKIP() << "no X display";
    const std::string clip = MakeMp4({"window.mp4", 1, 352, 288, 25, kBegin});
    TRIMEL_HANDLE h = Open(clip, window->Id());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TRIMEL_SetMsgInitDraw(h, window->Id(), kSizeMessage), 0);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);

    const auto pixels = window->ReadPixels();
    size_t lit = 0;
    for (size_t i = 0; i < pixels.pixels.size(); i += 4)
        if (pixels.pixels[i] + pixels.pixels[i + 1] + pixels.pixels[i + 2] > 60) ++lit;
    EXPECT_GT(lit, pixels.pixels.size() / 4 / 2) << "the test picture is mostly bright";

    std::string atom;
    long data[3] = {};
    ASSERT_TRUE(window->NextClientMessage(&atom, data));
    EXPECT_EQ(atom, "PRISMO_MESSAGE");
    EXPECT_EQ(data[0], long(kSizeMessage));
    EXPECT_EQ(data[1], 0);  // channel index
    EXPECT_EQ(data[2], 0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

// A picture drawn with neither a window nor a display callback would be seen by nobody: it
// is not composed at all, until a display callback asks for pictures.
TEST_F(PlaybackWindow, WithoutAWindowPicturesAreDrawnOnlyForADisplayCallback) {
    const std::string clip = MakeMp4({"unseen.mp4", 1, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = Open(clip, 0, 0, false);
    ASSERT_NE(h, nullptr);
    displayed = 0;
    int result = -1;
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    Composed(h, &result);
    EXPECT_NE(result, 0) << "nothing was drawn";
    ASSERT_EQ(TRIMEL_SetDisplayCallBack(h, reinterpret_cast<TRIMEL_VALUE>(&OnDisplay), 0), 0);
    ASSERT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
    Composed(h, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(displayed, 1);
    ASSERT_EQ(TRIMEL_SetDisplayCallBack(h, 0, 0), 0);
    ASSERT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
    EXPECT_EQ(displayed, 1);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(PlaybackWindow, FirstFrameAfterStopIsDrawnAgain) {
    const std::string clip = MakeMp4({"restart.mp4", 1, 160, 120, 25, kBegin});
    TRIMEL_HANDLE h = Open(clip, 0);
    ASSERT_NE(h, nullptr);
    int result = -1;
    ASSERT_EQ(TRIMEL_Play(h), 0);
    for (int i = 0; i < 200 && result != 0; ++i) {
        Composed(h, &result);
        usleep(5000);
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(TRIMEL_Stop(h), 0);
    Composed(h, &result);
    EXPECT_NE(result, 0) << "stopping frees the drawing";
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    Composed(h, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
    Composed(h, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

TEST_F(PlaybackWindow, WatermarkVerdictShownOnlyWithTheVideoParameter) {
    const std::string rec = MakeGrec("marked.grec", 1, kBegin, true);
    ASSERT_FALSE(rec.empty());
    TRIMEL_HANDLE h = Open(rec, 0);
    ASSERT_NE(h, nullptr);
    // Red text pixels (the "UnValid" colour) in the verdict's corner of the picture.
    auto redInCorner = [&]() {
        int result = -1;
        const auto pixels = Composed(h, &result);
        EXPECT_EQ(result, 0);
        if (result != 0) return -1;
        const int width = 320;
        int red = 0;
        for (int y = 10; y < 40; ++y)
            for (int x = 20; x < 200; ++x) {
                const uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
                if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++red;
            }
        return red;
    };
    TRIMEL_SetVideoParam(0);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    const int without = redInCorner();
    TRIMEL_SetVideoParam(1);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    const int with = redInCorner();
    TRIMEL_SetVideoParam(0);
    EXPECT_GT(with, without + 20);  // the plugin has no key: "WaterMark: UnValid"
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    EXPECT_EQ(redInCorner(), without);  // parameter 0 clears the line again
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);
}

}  // namespace
