// CX11Link: the library's own connection to the X server, for checks and messages that must
// not go through SDL: whether a window id exists (a bad id would end the process through
// Xlib's default error handler) and client messages to host windows. Any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class CX11Link {
  public:
    static CX11Link &Instance();
    ~CX11Link();

    // True when an X display is reachable and window is an existing window on it.
    bool WindowExists(uintptr_t window);
    // Sends a ClientMessage (atom PRISMO_MESSAGE, 32-bit data message, wparam, lparam).
    // 0 when sent; non-zero without display, window or on an X error.
    int PostMessage(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

    // Runs calls that make requests on another X connection (SDL's, display) so that an X
    // error there (a host window destroyed under us) is noted instead of ending the process;
    // errors of other connections still reach the handler installed before. False when an
    // error came.
    static bool CatchErrors(void *display, const std::function<void()> &calls);

  private:
    CX11Link() = default;
    bool Connect();
    std::mutex mutex_;
    void *display_ = nullptr;  // Display*
    bool tried_ = false;
};
