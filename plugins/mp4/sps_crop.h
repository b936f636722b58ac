// CSpsCrop: gives an H.264 or H.265 stream the display size its container states. Cameras
// such as GoPro code whole macroblocks (864 columns) without cropping in the sequence
// parameter set and store the real size (854) only in the MP4 track; players crop by the
// container. Writing that cropping (H.264's frame cropping, H.265's conformance window) into
// every SPS of the stream lets each decoder of the library (play, capture, conversion) show
// the picture at its real size without knowing about the container.
// An instance is used by one thread at a time; Rewrite only reads the settings of Configure.
#ifndef FOLIX_MP4_SPS_CROP_H
#define FOLIX_MP4_SPS_CROP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folix {

class CSpsCrop {
  public:
    enum class Codec { kH264, kH265 };

    // Sets the codec and the size the container gives (0 or negative: none, nothing is
    // rewritten).
    void Configure(Codec codec, int displayWidth, int displayHeight);
    bool Active() const { return width_ > 0 && height_ > 0; }

    // Rewrites the SPS units of an Annex-B buffer in place where they code a larger picture
    // than the display size, within the encoder's padding (one H.264 macroblock, one H.265
    // coding tree block), and crop nothing of their own. Units it cannot parse, and every
    // other unit, are kept as they are.
    void Rewrite(std::vector<uint8_t> &annexB) const;

    // One SPS unit without start code (header first, emulation prevention bytes included):
    // the same unit with the cropping for width x height, or false when it is to stay as it is.
    static bool CropUnit(const uint8_t *nal, size_t size, int width, int height,
                         std::vector<uint8_t> &out);
    static bool CropHevcUnit(const uint8_t *nal, size_t size, int width, int height,
                             std::vector<uint8_t> &out);

  private:
    bool IsSps(const uint8_t *nal) const;

    Codec codec_ = Codec::kH264;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace folix

#endif
