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

}  // namespace

CX11Link &CX11Link::Instance() {
    static CX11Link instance;
    return instance;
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

int CX11Link::PostMessage(uintptr_t window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam) {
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
