// CX11Link: the library's own connection to the X server, for checks and messages that must
// not go through SDL: whether a window id exists and client messages to host windows; and
// the one place where X errors of the library's requests are caught, on its own connection
// and on SDL's. Any thread may call.
//
// Xlib's error handler is one per process, so every X request the library makes (its own
// and SDL's on its behalf) runs inside CatchErrors, under one lock: only one thread swaps
// the handler at a time. The handler installed there routes an error to the thread that
// holds the lock when that thread made the failing request, and any other thread's error
// (the host's own connections) to the handler installed before. A bad or destroyed window
// then fails the call that used it instead of ending the process through Xlib's default
// handler.
// Lock order: SDL's video lock (CSdlSystem), then the X lock; the X lock is innermost.
#pragma once

#include <cstdint>
#include <functional>

class CX11Link {
  public:
    static CX11Link &Instance();
    ~CX11Link();

    // True when an X display is reachable and window is an existing window on it.
    bool WindowExists(uintptr_t window);
    // Sends a ClientMessage (atom PRISMO_MESSAGE, 32-bit data message, wparam, lparam).
    // 0 when sent; non-zero without display, window or on an X error.
    int PostMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

    // Runs calls, which make X requests (on SDL's connection or ours), under the X lock with
    // their errors noted instead of ending the process; display (Display*, may be null) is
    // synchronised afterwards so the errors of its requests have arrived. Calls may sync
    // other connections themselves (Sync) and may nest CatchErrors. False when an error of
    // these calls came.
    static bool CatchErrors(void *display, const std::function<void()> &calls);
    // Waits until the server has handled display's requests (their errors arrive now). Only
    // inside CatchErrors; null does nothing.
    static void Sync(void *display);

  private:
    CX11Link() = default;
    bool Connect();
    void *display_ = nullptr;  // Display*; used only under the X lock
    bool tried_ = false;
};
