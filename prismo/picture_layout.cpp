/*
 * Narrows a picture step by step to the part to be drawn, and turns output points back into
 * picture points. Compute stores the source, target and mirror bits that OutputToPicture reads, so
 * it must run again when settings or sizes change. Until the first Compute both rectangles are
 * empty and no point maps.
 */
#include "picture_layout.h"

#include <algorithm>

namespace {

LayoutRect Intersect(const LayoutRect &a, const LayoutRect &b) {
    LayoutRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return r.Empty() ? LayoutRect{} : r;
}

// Widens the rectangle to even corners within the limits, so chroma rows and columns line up.
LayoutRect EvenCorners(LayoutRect r, int width, int height) {
    r.left &= ~1;
    r.top &= ~1;
    // 7 becomes 8, unless the picture itself ends at 7: then the edge stays odd.
    r.right = std::min(width, (r.right + 1) & ~1);
    r.bottom = std::min(height, (r.bottom + 1) & ~1);
    return r;
}

LayoutRect Quadrant(const LayoutRect &r, int split) {
    // The right and lower halves take the odd pixel: a width of 101 splits into 50 and 51.
    const int midX = r.left + r.Width() / 2;
    const int midY = r.top + r.Height() / 2;
    switch (split) {
        case 1:
            return {r.left, r.top, midX, midY};
        case 2:
            return {midX, r.top, r.right, midY};
        case 3:
            return {r.left, midY, midX, r.bottom};
        case 4:
            return {midX, midY, r.right, r.bottom};
        default:
            return r;
    }
}

}  // namespace

void CPictureLayout::Compute(const LayoutSettings &s, int pictureWidth, int pictureHeight,
                             int outputWidth, int outputHeight) {
    const LayoutRect picture{0, 0, pictureWidth, pictureHeight};
    LayoutRect source = picture;
    if (s.crop) {
        const int right = s.cropRight > 0 ? s.cropRight : pictureWidth;
        const int bottom = s.cropBottom > 0 ? s.cropBottom : pictureHeight;
        const LayoutRect cropped = Intersect(picture, {s.cropLeft, s.cropTop, right, bottom});
        if (!cropped.Empty()) source = cropped;
    }
    // Crop, quadrant and zoom each cut what the step before left; one that would leave nothing is
    // skipped.
    const LayoutRect quadrant = Quadrant(source, s.split);
    if (!quadrant.Empty()) source = quadrant;
    if (s.zoom) {
        const LayoutRect zoomed = Intersect(source, s.zoomRect);
        if (!zoomed.Empty()) source = zoomed;
    }
    source_ = EvenCorners(source, pictureWidth, pictureHeight);

    const LayoutRect output{0, 0, outputWidth, outputHeight};
    // A play rectangle outside the output leaves the target empty; OutputToPicture then returns
    // false before it could divide by zero.
    target_ = s.playRectSet ? Intersect(output, s.playRect) : output;
    mirror_ = s.mirror & 3;
}

bool CPictureLayout::OutputToPicture(int x, int y, int *pictureX, int *pictureY) const {
    if (!target_.Contains(x, y) || source_.Empty()) return false;
    int64_t dx = x - target_.left;
    int64_t dy = y - target_.top;
    // With a source 1920 wide and a target 640 wide, offset 10 maps to 30; mirrored it becomes 629
    // and maps to 1887.
    if (mirror_ & 1) dx = target_.Width() - 1 - dx;
    if (mirror_ & 2) dy = target_.Height() - 1 - dy;
    *pictureX = source_.left + static_cast<int>(dx * source_.Width() / target_.Width());
    *pictureY = source_.top + static_cast<int>(dy * source_.Height() / target_.Height());
    return true;
}
