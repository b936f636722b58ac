// CVideoOwner: what a video decoder's owner (the channel player) offers the decoder: the
// notice that the picture size was learnt or changed, the say on whether a decoded picture is
// shown, and a look at each picture shown. Called on the decoding thread.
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
    // A wanted picture's copy is in place: planes holds Y, then U and V (pitches width and
    // width / 2), valid only during the call. Called before the picture callback.
    virtual void OnPictureCopied(const uint8_t * /*planes*/, int /*width*/, int /*height*/,
                                 uint64_t /*timestamp*/) {}
};
