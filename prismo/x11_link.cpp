#include "x11_link.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

// Set while one of our requests is checked; Xlib error handlers are process-wide, so the
// handler is swapped in only around those requests.
bool g_xError = false;
int NoteError(Display *, XErrorEvent *) {
    g_xError = true;
    return 0;
}

// Runs request with errors caught instead of ending the process; true when no error came.
template <typename Request>
bool Checked(Display *display, Request request) {
    XSync(display, False);
    g_xError = false;
    XErrorHandler previous = XSetErrorHandler(NoteError);
    request();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !g_xError;
}

std::mutex g_catchLock;
Display *g_catchDisplay = nullptr;
bool g_caught = false;
XErrorHandler g_outerHandler = nullptr;

int NoteErrorOfCaughtDisplay(Display *display, XErrorEvent *event) {
    if (display == g_catchDisplay) {
        g_caught = true;
        return 0;
    }
    return g_outerHandler != nullptr ? g_outerHandler(display, event) : 0;
}

}  // namespace

bool CX11Link::CatchErrors(void *display, const std::function<void()> &calls) {
    Display *d = static_cast<Display *>(display);
    if (d == nullptr) {
        calls();
        return true;
    }
    std::lock_guard<std::mutex> guard(g_catchLock);
    XSync(d, False);
    g_catchDisplay = d;
    g_caught = false;
    g_outerHandler = XSetErrorHandler(NoteErrorOfCaughtDisplay);
    calls();
    XSync(d, False);  // errors of the requests above arrive now
    XSetErrorHandler(g_outerHandler);
    g_catchDisplay = nullptr;
    return !g_caught;
}

CX11Link &CX11Link::Instance() {
    static CX11Link instance;
    return instance;
}

CX11Link::~CX11Link() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display *>(display_));
}

bool CX11Link::Connect() {
    if (!tried_) {
        tried_ = true;
        const char *name = std::getenv("DISPLAY");
        if (name != nullptr && name[0] != '\0') display_ = XOpenDisplay(nullptr);
    }
    return display_ != nullptr;
}

bool CX11Link::WindowExists(uintptr_t window) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (window == 0 || !Connect()) return false;
    Display *display = static_cast<Display *>(display_);
    XWindowAttributes attributes;
    Status status = 0;
    const bool ok = Checked(display, [&] {
        status = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    });
    return ok && status != 0;
}

int CX11Link::PostMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (window == 0 || !Connect()) return 1;
    Display *display = static_cast<Display *>(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "PRISMO_MESSAGE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(wparam);
    event.xclient.data.l[2] = static_cast<long>(lparam);
    Status status = 0;
    const bool ok = Checked(display, [&] {
        status = XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    });
    return ok && status != 0 ? 0 : 1;
}
