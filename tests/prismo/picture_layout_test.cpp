/*
 * Checks how a picture layout turns settings into two rectangles, the part of the picture shown
 * and the place it takes in the output, and how an output point is traced back to a picture pixel.
 * Expected values are written out for a 640 x 480 picture on an 800 x 600 output. Compute has to
 * run before Source, Target or OutputToPicture are asked, since they answer for the settings last
 * computed.
 */
#include "picture_layout.h"

#include <gtest/gtest.h>

namespace {

struct Expect {
    LayoutRect source, target;
};

void ExpectRect(const LayoutRect &expected, const LayoutRect &actual, const char *what, int row) {
    EXPECT_EQ(expected.left, actual.left) << what << " case " << row;
    EXPECT_EQ(expected.top, actual.top) << what << " case " << row;
    EXPECT_EQ(expected.right, actual.right) << what << " case " << row;
    EXPECT_EQ(expected.bottom, actual.bottom) << what << " case " << row;
}

TEST(PictureLayout, SettingsNarrowTheSourceInOrder) {
    LayoutSettings whole;
    LayoutSettings play = whole;
    play.playRectSet = true;
    play.playRect = {100, 50, 900, 2000};  // clipped to the output
    LayoutSettings crop = whole;
    crop.crop = true;
    crop.cropLeft = 41;  // odd corners widen to even ones
    crop.cropTop = 20;
    crop.cropRight = 0;  // 0: the picture's edge
    crop.cropBottom = 301;
    // Builds on the crop {40, 20, 640, 302}: the last quadrant starts at 40 + 300 = 340 and 20 +
    // 141 = 161, which becomes the even 160.
    LayoutSettings split = crop;
    split.split = 4;
    LayoutSettings zoom = split;
    zoom.zoom = true;
    zoom.zoomRect = {0, 0, 400, 200};  // only its overlap with the quadrant counts
    LayoutSettings zoomOutside = whole;
    zoomOutside.zoom = true;
    zoomOutside.zoomRect = {700, 700, 800, 800};  // no overlap: ignored
    LayoutSettings badCrop = whole;
    badCrop.crop = true;
    badCrop.cropLeft = 500;
    badCrop.cropRight = 100;  // empty: ignored

    const struct {
        LayoutSettings settings;
        Expect expect;
    } cases[] = {
        {whole, {{0, 0, 640, 480}, {0, 0, 800, 600}}},
        {play, {{0, 0, 640, 480}, {100, 50, 800, 600}}},
        {crop, {{40, 20, 640, 302}, {0, 0, 800, 600}}},
        {split, {{340, 160, 640, 302}, {0, 0, 800, 600}}},
        {zoom, {{340, 160, 400, 200}, {0, 0, 800, 600}}},
        {zoomOutside, {{0, 0, 640, 480}, {0, 0, 800, 600}}},
        {badCrop, {{0, 0, 640, 480}, {0, 0, 800, 600}}},
    };
    int row = 0;
    for (const auto &c : cases) {
        CPictureLayout layout;
        layout.Compute(c.settings, 640, 480, 800, 600);
        ExpectRect(c.expect.source, layout.Source(), "source", row);
        ExpectRect(c.expect.target, layout.Target(), "target", row);
        ++row;
    }
}

TEST(PictureLayout, OutputPointsMapBackThroughScaleAndMirror) {
    LayoutSettings s;
    s.playRectSet = true;
    s.playRect = {100, 100, 420, 340};  // 320 x 240: half the picture's size
    CPictureLayout layout;
    int x = -1, y = -1;
    for (int mirror = 0; mirror < 4; ++mirror) {
        s.mirror = mirror;
        layout.Compute(s, 640, 480, 800, 600);
        // The point lies 10, 20 inside the target, so at half size it maps to 20, 40. Mirrored
        // across, column 319 - 10 = 309 gives 618.
        ASSERT_TRUE(layout.OutputToPicture(110, 120, &x, &y));
        EXPECT_EQ(mirror & 1 ? 638 - 20 : 20, x) << mirror;
        EXPECT_EQ(mirror & 2 ? 478 - 40 : 40, y) << mirror;
    }
    EXPECT_FALSE(layout.OutputToPicture(99, 120, &x, &y));
    // The right edge is exclusive: 419 is the last column inside.
    EXPECT_FALSE(layout.OutputToPicture(420, 120, &x, &y));
}

}  // namespace
