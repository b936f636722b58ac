#include "common/bmp_layout.h"

#include <algorithm>
#include <cstring>

namespace trimel {

namespace {

void Put16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t *at, uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

}  // namespace

size_t BmpRowSize(int width) {
    return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
}

size_t BmpPixelSize(int width, int height) {
    return BmpRowSize(width) * static_cast<size_t>(height);
}

void WriteBmpHeaders(uint8_t *out, int width, int height) {
    const uint32_t pixelSize = static_cast<uint32_t>(BmpPixelSize(width, height));
    std::memset(out, 0, kBmpHeaderSize);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, static_cast<uint32_t>(kBmpHeaderSize) + pixelSize);
    Put32(out + 10, static_cast<uint32_t>(kBmpHeaderSize));
    Put32(out + 14, 40);
    Put32(out + 18, static_cast<uint32_t>(width));
    Put32(out + 22, static_cast<uint32_t>(height));  // positive: bottom row first
    Put16(out + 26, 1);
    Put16(out + 28, 24);
    Put32(out + 34, pixelSize);  // no compression (0 at 30); resolutions and colours stay 0
}

void FlipRows(uint8_t *rows, size_t rowSize, int height) {
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(rows + static_cast<size_t>(top) * rowSize,
                         rows + static_cast<size_t>(top + 1) * rowSize,
                         rows + static_cast<size_t>(bottom) * rowSize);
}

}  // namespace trimel
