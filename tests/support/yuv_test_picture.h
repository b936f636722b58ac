// Test pictures in planar YUV 4:2:0 (BT.601 studio range) and checks on BGRA read-backs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace trimel_test {

struct Yuv {
    uint8_t y, u, v;
};
struct Rgb {
    int r, g, b;
};

// BT.601 studio-range codes of plain colours and what they convert back to.
constexpr Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kWhite{235, 128, 128},
    kBlack{16, 128, 128};
constexpr Rgb kRgbRed{255, 0, 0}, kRgbGreen{0, 255, 0}, kRgbBlue{0, 0, 255},
    kRgbWhite{255, 255, 255}, kRgbBlack{0, 0, 0};

// A picture with padded strides (so a stride mix-up shows).
struct YuvPicture {
    int width, height, yStride, uvStride;
    std::vector<uint8_t> y, u, v;

    YuvPicture(int w, int h, Yuv fill = kBlack)
        : width(w),
          height(h),
          yStride(w + 16),
          uvStride((w + 1) / 2 + 8),
          y(static_cast<size_t>(yStride) * h, 0x55),
          u(static_cast<size_t>(uvStride) * ((h + 1) / 2), 0x55),
          v(static_cast<size_t>(uvStride) * ((h + 1) / 2), 0x55) {
        Fill(0, 0, w, h, fill);
    }
    // Fills the rectangle (even corners keep chroma exact).
    void Fill(int left, int top, int right, int bottom, Yuv c) {
        for (int r = top; r < bottom; ++r)
            for (int x = left; x < right; ++x) y[r * yStride + x] = c.y;
        for (int r = top / 2; r < (bottom + 1) / 2; ++r)
            for (int x = left / 2; x < (right + 1) / 2; ++x) {
                u[r * uvStride + x] = c.u;
                v[r * uvStride + x] = c.v;
            }
    }
    // Red, green, blue and white quarters (top-left, top-right, bottom-left, bottom-right).
    static YuvPicture Quarters(int w, int h) {
        YuvPicture p(w, h);
        p.Fill(0, 0, w / 2, h / 2, kRed);
        p.Fill(w / 2, 0, w, h / 2, kGreen);
        p.Fill(0, h / 2, w / 2, h, kBlue);
        p.Fill(w / 2, h / 2, w, h, kWhite);
        return p;
    }
};

// A BGRA picture as read back from the display library or an X window.
struct Bgra {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Rgb At(int x, int y) const {
        const uint8_t *p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return {p[2], p[1], p[0]};
    }
};

inline bool Near(Rgb a, Rgb b, int tolerance = 6) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Two-argument form for EXPECT_PRED2.
inline bool NearColour(Rgb a, Rgb b) { return Near(a, b); }

inline std::ostream &operator<<(std::ostream &out, Rgb c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

}  // namespace trimel_test
