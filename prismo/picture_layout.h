// CPictureLayout: where a picture goes in the window. From the display settings (offset crop,
// split-screen quadrant, zoom, mirror, play rectangle) it works out which part of the picture
// is drawn and where, and maps window points back to picture points. Plain values: used by
// one thread at a time.
#pragma once

#include <cstdint>

struct LayoutRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct LayoutSettings {
    bool playRectSet = false;
    LayoutRect playRect;  // window coordinates
    int mirror = 0;       // bit 0 horizontal, bit 1 vertical
    bool zoom = false;
    LayoutRect zoomRect;  // picture coordinates
    bool crop = false;
    int cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;  // right/bottom 0: edge
    int split = 0;                                                 // 0 whole, 1..4 quadrant
};

class CPictureLayout {
  public:
    // Computes the layout of a picture of pictureWidth x pictureHeight in an output of
    // outputWidth x outputHeight. Source rectangles keep even corners (4:2:0 chroma).
    void Compute(const LayoutSettings &settings, int pictureWidth, int pictureHeight,
                 int outputWidth, int outputHeight);

    // The part of the picture drawn (picture coordinates).
    const LayoutRect &Source() const { return source_; }
    // Where it is drawn (output coordinates): the play rectangle, clipped to the output.
    const LayoutRect &Target() const { return target_; }
    int Mirror() const { return mirror_; }
    // Maps an output point inside the target to picture coordinates; false outside it.
    bool OutputToPicture(int x, int y, int *pictureX, int *pictureY) const;

  private:
    LayoutRect source_;
    LayoutRect target_;
    int mirror_ = 0;
};
