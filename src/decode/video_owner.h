// CVideoOwner: what a video decoder's owner (the channel player) offers the decoder: the
// notice that the picture size was learnt or changed, the say on whether a decoded picture is
// shown, and the choice to keep a picture to show it later. Called on the decoding thread.
#pragma once

#include <cstdint>

class CVideoOwner {
  public:
    virtual ~CVideoOwner() = default;
    // The decoder's pictures are now width x height (first picture, or a new size).
    virtual void OnVideoSize(int width, int height) = 0;
    // A picture of that time (µs) came out of the codec: true to show it (draw, copy, hand
    // to the picture callback), false to drop it, as for a picture decoded again only as the
    // reference of the ones after it.
    virtual bool WantsPicture(uint64_t /*timestamp*/) { return true; }
    // Asked first about every picture: true when the owner took the picture itself (copied
    // the planes, valid only during the call) to show it later, so the decoder neither shows
    // nor copies it now.
    virtual bool KeepsPicture(const uint8_t * /*y*/, int /*yStride*/, const uint8_t * /*u*/,
                              const uint8_t * /*v*/, int /*uvStride*/, int /*width*/,
                              int /*height*/, uint64_t /*timestamp*/) {
        return false;
    }
};
