// CVideoOwner: what a video decoder's owner (the channel player) offers the decoder: the
// notice that the picture size was learnt or changed. Called on the decoding thread.
#pragma once

class CVideoOwner {
  public:
    virtual ~CVideoOwner() = default;
    // The decoder's pictures are now width x height (first picture, or a new size).
    virtual void OnVideoSize(int width, int height) = 0;
};
