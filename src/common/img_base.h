// CImgBase: the library's picture file object. Loads PNG, JPEG and BMP files (recognised by
// their content, whatever the name says), draws another picture stretched over the whole
// picture with its alpha, and saves as JPEG (quality 100), BMP (24-bit) or PNG, optionally
// scaled. One thread at a time per object; const operations may run on several threads.
#pragma once

#include <cstdint>
#include <vector>

#include "common/status.h"

class CImgBase {
  public:
    // Image types of the save operations.
    enum ImageType : int { kJpeg = 1, kBmp = 2, kPng = 3 };
    // Largest side, and largest pixel count, of a picture that loads.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

    CImgBase() = default;
    virtual ~CImgBase();
    CImgBase(const CImgBase &) = default;
    CImgBase &operator=(const CImgBase &) = default;

    // Drops the current picture and loads the file at path. kOk when a picture loaded, else
    // kRefused (no path), kNotFound (unreadable or too large a file), kFailed (truncated,
    // unknown format or too large a picture) or kNoMemory; the object is then empty.
    trimel::Status Load(const char *path);
    // Takes width x height pixels of 8-bit red-green-blue-alpha (straight alpha), top row first,
    // rows packed. hasAlpha says whether the alpha is to be kept by PNG saves. kOk, kRefused
    // (no pixels or a size out of range) or kNoMemory.
    trimel::Status Assign(int width, int height, const uint8_t *rgba, bool hasAlpha);
    // Drops the picture.
    void Release();

    // Size in pixels; 0 without a picture.
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Whether both width and height are non-zero.
    bool IsValid() const { return width_ > 0 && height_ > 0; }
    // The pixels: red-green-blue-alpha, straight alpha, top row first, width x 4 bytes a row.
    const std::vector<uint8_t> &Pixels() const { return rgba_; }
    // True when the picture carries alpha of its own (a PNG with transparency, a 32-bit BMP).
    bool HasAlpha() const { return hasAlpha_; }

    // Draws other stretched to cover this whole picture, blended by its alpha. kOk; kNoPicture
    // when either picture is not valid; kFailed or kNoMemory when stretching failed.
    trimel::Status DrawImage(const CImgBase &other);
    // Saves the picture as type (kJpeg, kBmp, kPng) at path, replacing the file only once the
    // new one is completely written. kOk when saved; kNoPicture for an invalid picture,
    // kRefused for another type, no path or a size out of range, kFailed when encoding failed,
    // kWriteError for a file that cannot be written, kNoMemory.
    trimel::Status Save(int type, const char *path) const;
    // As Save, with the picture stretched to width x height; a width or height below 1 takes
    // the picture's own.
    trimel::Status SaveScaled(int type, const char *path, int width, int height) const;

  private:
    bool Decode(const std::vector<uint8_t> &file);
    bool Encode(int type, std::vector<uint8_t> &file) const;

    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
    std::vector<uint8_t> rgba_;
};
