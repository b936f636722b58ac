#include "x11_link.h"

#include "src/common/auto_lock.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>

namespace {

// Serialises every X request of the library and every swap of Xlib's error handler.
CMutexLock g_xLock;
// The handler that was installed when the outermost CatchErrors began; errors that are not
// ours go there. Read by other threads' errors while the lock holder writes it.
std::atomic<XErrorHandler> g_outerHandler{nullptr};
// Per thread: CatchErrors nesting depth and whether an error of its requests came.
thread_local int t_catchDepth = 0;
thread_local bool t_errorCame = false;

// Xlib calls the handler on the thread that reads the failing reply, which is the thread that
// made the request and is now waiting in XSync under the X lock.
int RouteError(Display *display, XErrorEvent *event) {
    if (t_catchDepth > 0) {
        t_errorCame = true;
        return 0;
    }
    XErrorHandler outer = g_outerHandler.load();
    return outer != nullptr ? outer(display, event) : 0;
}

}  // namespace

bool CX11Link::CatchErrors(void *display, const std::function<void()> &calls) {
    CAutoLock guard(&g_xLock);
    const bool outerError = t_errorCame;
    t_errorCame = false;
    if (t_catchDepth++ == 0) g_outerHandler = XSetErrorHandler(RouteError);
    // Earlier requests on this connection are settled first: only errors of the calls below
    // count.
    Sync(display);
    t_errorCame = false;
    calls();
    Sync(display);
    const bool ok = !t_errorCame;
    if (--t_catchDepth == 0) XSetErrorHandler(g_outerHandler.load());
    t_errorCame = outerError;
    return ok;
}

void CX11Link::Sync(void *display) {
    if (display != nullptr) XSync(static_cast<Display *>(display), False);
}

CX11Link &CX11Link::Instance() {
    static CX11Link instance;
    return instance;
}

CX11Link::~CX11Link() {
    CAutoLock guard(&g_xLock);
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
    CAutoLock guard(&g_xLock);
    if (window == 0 || !Connect()) return false;
    Display *display = static_cast<Display *>(display_);
    XWindowAttributes attributes;
    Status status = 0;
    const bool ok = CatchErrors(display, [&] {
        status = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    });
    return ok && status != 0;
}

int CX11Link::PostMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    CAutoLock guard(&g_xLock);
    if (window == 0 || !Connect()) return 1;
    Display *display = static_cast<Display *>(display_);
    Status status = 0;
    const bool ok = CatchErrors(display, [&] {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = XInternAtom(display, "PRISMO_MESSAGE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(message);
        event.xclient.data.l[1] = static_cast<long>(wparam);
        event.xclient.data.l[2] = static_cast<long>(lparam);
        status = XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    });
    return ok && status != 0 ? 0 : 1;
}
