#include "play_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kGap = 2;  // pixels of the top window's background between the cells
constexpr int kCellWidth = 480, kCellHeight = 360;
constexpr long kTopEvents = KeyPressMask | StructureNotifyMask;

Display *X(void *display) { return static_cast<Display *>(display); }

// Xlib's default ends the process from inside a library call with several lines of text while
// the library's threads still run; one line and an immediate exit instead.
int OnLostDisplay(Display *) {
    static const char kText[] = "trimel play: lost the connection to the X display\n";
    ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)ignored;
    _exit(1);
}

// Columns and rows of a grid of n cells, as square as it gets, wider than tall.
void GridShape(int n, int *columns, int *rows) {
    *columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
    *rows = (n + *columns - 1) / *columns;
}

}  // namespace

std::unique_ptr<CPlayWindow> CPlayWindow::Open(int cells, const std::string &title,
                                               std::string *error) {
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        *error = "no X display (DISPLAY is not set)";
        return nullptr;
    }
    std::unique_ptr<CPlayWindow> window(new CPlayWindow());
    window->display_ = XOpenDisplay(name);
    if (window->display_ == nullptr) {
        *error = std::string("cannot connect to the X display '") + name + "'";
        return nullptr;
    }
    XSetIOErrorHandler(OnLostDisplay);
    if (!window->Create(cells, title, error)) return nullptr;
    return window;
}

CPlayWindow::~CPlayWindow() {
    if (display_ == nullptr) return;
    if (top_ != 0) XDestroyWindow(X(display_), top_);
    XCloseDisplay(X(display_));
}

bool CPlayWindow::Create(int cells, const std::string &title, std::string *error) {
    Display *d = X(display_);
    const int screen = DefaultScreen(d);
    int columns = 0, rows = 0;
    GridShape(cells, &columns, &rows);
    // Cells of 4:3 at most kCellWidth wide, the whole window within nine tenths of the screen.
    const double fit = std::min({1.0, 0.9 * DisplayWidth(d, screen) / (columns * kCellWidth),
                                 0.9 * DisplayHeight(d, screen) / (rows * kCellHeight)});
    width_ = std::max(columns * 16, static_cast<int>(columns * kCellWidth * fit));
    height_ = std::max(rows * 12, static_cast<int>(rows * kCellHeight * fit));

    // In the middle of the screen (a window manager may place it elsewhere).
    const int x = std::max(0, (DisplayWidth(d, screen) - width_) / 2);
    const int y = std::max(0, (DisplayHeight(d, screen) - height_) / 2);
    top_ = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width_, height_, 0,
                               BlackPixel(d, screen), BlackPixel(d, screen));
    if (top_ == 0) {
        *error = "cannot create the window";
        return false;
    }
    XStoreName(d, top_, title.c_str());
    XClassHint hint{const_cast<char *>("trimel"), const_cast<char *>("trimel")};
    XSetClassHint(d, top_, &hint);
    const long pid = getpid();
    XChangeProperty(d, top_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    protocolsAtom_ = XInternAtom(d, "WM_PROTOCOLS", False);
    deleteAtom_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom protocols[] = {deleteAtom_};
    XSetWMProtocols(d, top_, protocols, 1);
    XSelectInput(d, top_, kTopEvents);

    for (int i = 0; i < cells; ++i) {
        const Window cell = XCreateSimpleWindow(d, top_, 0, 0, 1, 1, 0, BlackPixel(d, screen),
                                                BlackPixel(d, screen));
        // Keys typed with the pointer over a picture arrive at the cell; selecting them there
        // too keeps them ours when the drawing side selects key events on the cell.
        XSelectInput(d, cell, KeyPressMask);
        cells_.push_back(cell);
    }
    LayOut(width_, height_);
    XMapSubwindows(d, top_);
    XMapWindow(d, top_);
    XSync(d, False);
    return true;
}

void CPlayWindow::LayOut(int width, int height) {
    Display *d = X(display_);
    width_ = width;
    height_ = height;
    const int n = static_cast<int>(cells_.size());
    int columns = 0, rows = 0;
    GridShape(n, &columns, &rows);
    cellSizes_.assign(static_cast<size_t>(n), {1, 1});
    for (int i = 0; i < n; ++i) {
        const int c = i % columns, r = i / columns;
        const int left = c * width / columns, right = (c + 1) * width / columns;
        const int top = r * height / rows, bottom = (r + 1) * height / rows;
        // The gap lies only between cells; a cell is never smaller than one pixel.
        const int x = left + (c > 0 ? kGap / 2 : 0);
        const int y = top + (r > 0 ? kGap / 2 : 0);
        const int w = std::max(1, right - x - (c + 1 < columns ? kGap / 2 : 0));
        const int h = std::max(1, bottom - y - (r + 1 < rows ? kGap / 2 : 0));
        XMoveResizeWindow(d, cells_[i], x, y, w, h);
        cellSizes_[static_cast<size_t>(i)] = {w, h};
    }
    XSync(d, False);
}

bool CPlayWindow::Translate(void *xevent, PlayWindowEvent *event) {
    XEvent &e = *static_cast<XEvent *>(xevent);
    switch (e.type) {
        case KeyPress: {
            char text[8] = {};
            KeySym shifted = NoSymbol;
            const int length = XLookupString(&e.xkey, text, sizeof text, &shifted, nullptr);
            event->kind = PlayWindowEvent::Kind::Key;
            event->keysym = XLookupKeysym(&e.xkey, 0);
            event->shift = (e.xkey.state & ShiftMask) != 0;
            event->text = length == 1 ? text[0] : 0;
            return true;
        }
        case ClientMessage:
            if (e.xclient.message_type == protocolsAtom_ && e.xclient.format == 32 &&
                static_cast<unsigned long>(e.xclient.data.l[0]) == deleteAtom_) {
                event->kind = PlayWindowEvent::Kind::Close;
                return true;
            }
            return false;
        case DestroyNotify:
            if (e.xdestroywindow.window != top_) return false;
            top_ = 0;  // destroyed by someone else: nothing left to destroy
            event->kind = PlayWindowEvent::Kind::Close;
            return true;
        case ConfigureNotify:
            if (e.xconfigure.window == top_ &&
                (e.xconfigure.width != width_ || e.xconfigure.height != height_)) {
                LayOut(e.xconfigure.width, e.xconfigure.height);
                resizePending_ = true;
            }
            return false;
        default:
            return false;
    }
}

bool CPlayWindow::Wait(int timeoutMs, PlayWindowEvent *event) {
    Display *d = X(display_);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (Translate(&e, event)) return true;
        }
        if (resizePending_) {
            resizePending_ = false;
            event->kind = PlayWindowEvent::Kind::Resized;
            return true;
        }
        if (timeoutMs <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;  // timeout or a signal
        timeoutMs = 0;
    }
}
