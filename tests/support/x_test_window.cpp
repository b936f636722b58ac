#include "support/x_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace trimel_test {

std::unique_ptr<XTestWindow> XTestWindow::Create(int width, int height) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    std::unique_ptr<XTestWindow> w(new XTestWindow);
    w->display_ = display;
    w->width_ = width;
    w->height_ = height;
    const int screen = DefaultScreen(display);
    w->window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                     0, BlackPixel(display, screen));
    XSelectInput(display, w->window_, StructureNotifyMask);
    XMapRaised(display, w->window_);
    for (XEvent e;;) {
        XNextEvent(display, &e);
        if (e.type == MapNotify) break;
    }
    return w;
}

XTestWindow::~XTestWindow() {
    Destroy();
    XCloseDisplay(static_cast<Display *>(display_));
}

void XTestWindow::Destroy() {
    if (window_ == 0) return;
    XDestroyWindow(static_cast<Display *>(display_), window_);
    XSync(static_cast<Display *>(display_), False);
    window_ = 0;
}

Bgra XTestWindow::ReadPixels() const {
    Display *display = static_cast<Display *>(display_);
    XSync(display, False);
    Bgra out;
    XImage *image = XGetImage(display, window_, 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.width = width_;
    out.height = height_;
    out.pixels.resize(static_cast<size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t *o = &out.pixels[(static_cast<size_t>(y) * width_ + x) * 4];
            o[0] = static_cast<uint8_t>(p & 0xFF);
            o[1] = static_cast<uint8_t>((p >> 8) & 0xFF);
            o[2] = static_cast<uint8_t>((p >> 16) & 0xFF);
            o[3] = 0xFF;
        }
    }
    XDestroyImage(image);
    return out;
}

void XTestWindow::Resize(int width, int height) {
    Display *display = static_cast<Display *>(display_);
    XResizeWindow(display, window_, width, height);
    for (XEvent e;;) {
        XNextEvent(display, &e);
        if (e.type == ConfigureNotify && e.xconfigure.width == width) break;
    }
    width_ = width;
    height_ = height;
}

bool XTestWindow::NextClientMessage(std::string *atom, long data[3]) {
    Display *display = static_cast<Display *>(display_);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    for (int waited = 0; waited < 1000; waited += 10) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type != ClientMessage) continue;
            char *name = XGetAtomName(display, e.xclient.message_type);
            *atom = name != nullptr ? name : "";
            XFree(name);
            for (int i = 0; i < 3; ++i) data[i] = e.xclient.data.l[i];
            return true;
        }
        poll(&fd, 1, 10);
    }
    return false;
}

}  // namespace trimel_test
