// CYuvConverter: planar YUV 4:2:0 to 32-bit BGRA (scaled, for drawing) and to 24-bit BGR (the
// library's RGB conversion), both with libswscale's BT.601 conversion. Keeps its scaler
// between calls: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

struct YuvPlanes {
    const uint8_t *y = nullptr;
    const uint8_t *u = nullptr;
    const uint8_t *v = nullptr;
    int yStride = 0;
    int uvStride = 0;
    int width = 0;
    int height = 0;
};

class CYuvConverter {
  public:
    CYuvConverter() = default;
    ~CYuvConverter();
    CYuvConverter(const CYuvConverter &) = delete;
    CYuvConverter &operator=(const CYuvConverter &) = delete;

    // Scales the part (left, top, width, height; even left and top) of the picture to
    // outWidth x outHeight BGRA pixels at out (rows pitch bytes apart). False on failure.
    bool ToBgra(const YuvPlanes &planes, int left, int top, int width, int height, uint8_t *out,
                int pitch, int outWidth, int outHeight);
    // The whole picture as BGR bytes, top row first, rows pitch bytes apart.
    bool ToBgr24(const YuvPlanes &planes, uint8_t *out, int pitch);

    // Bytes of a compact picture: Y, then full 4:2:0 U and V ((width + 1) / 2 columns and
    // (height + 1) / 2 rows each), rows without padding.
    static size_t CompactSize(int width, int height);
    // Copies the picture into block (CompactSize bytes) and returns the planes there. Of U and
    // V only width / 2 x height / 2 samples are read, which every caller's layout holds (compact
    // picture copies of odd sizes have no more); a missing last column or row repeats the one
    // before it, and a picture one pixel wide or high gets neutral chroma.
    static YuvPlanes CopyCompact(const YuvPlanes &planes, uint8_t *block);

  private:
    bool Scale(const YuvPlanes &planes, int left, int top, int width, int height, int format,
               int outWidth, int outHeight, uint8_t *out, int pitch);
    SwsContext *context_ = nullptr;
    std::vector<uint8_t> staging_;  // aligned output rows, copied out without overrun
};
