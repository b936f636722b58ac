// XTestWindow: a real, mapped X window of the test's own, for drawing into and reading its
// pixels back (XGetImage) or its client messages. Keeps Xlib's macros out of test sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/yuv_test_picture.h"

namespace trimel_test {

class XTestWindow {
  public:
    // A mapped width x height window at the screen's top-left corner; null without a display.
    static std::unique_ptr<XTestWindow> Create(int width, int height);
    ~XTestWindow();
    XTestWindow(const XTestWindow &) = delete;
    XTestWindow &operator=(const XTestWindow &) = delete;

    uintptr_t Id() const { return window_; }
    // The window's pixels as they are on the screen now.
    Bgra ReadPixels() const;
    // Destroys the window now (the connection stays).
    void Destroy();
    // Resizes the window and waits until the server has done it.
    void Resize(int width, int height);
    // Waits (up to a second) for a client message; its atom name and three data words.
    bool NextClientMessage(std::string *atom, long data[3]);

  private:
    XTestWindow() = default;
    void *display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace trimel_test
