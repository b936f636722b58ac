// The 24-bit BMP file the library writes (captures and saved pictures): a 14-byte file header,
// a 40-byte information header, then the rows bottom to top, blue-green-red, each padded to a
// multiple of 4 bytes. Pure functions; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trimel {

constexpr size_t kBmpHeaderSize = 54;

// Bytes of one pixel row: width x 3 rounded up to a multiple of 4.
size_t BmpRowSize(int width);
// Bytes of all rows: row size x height.
size_t BmpPixelSize(int width, int height);
// Writes both headers (kBmpHeaderSize bytes) for a width x height picture at out.
void WriteBmpHeaders(uint8_t *out, int width, int height);
// Reverses the order of height rows of rowSize bytes in place (top-first <-> bottom-first).
void FlipRows(uint8_t *rows, size_t rowSize, int height);

}  // namespace trimel
