// CPlayWindow: the top-level X11 window of `trimel play`, holding one child window per channel
// laid out as a grid; the library draws into the children. It reports key presses, the close
// request of the window manager (WM_DELETE_WINDOW) and size changes, after which the children
// are already laid out anew. It owns its own X connection and is used on one thread only (the
// command's main thread); nothing of it is touched by the library's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct PlayWindowEvent {
    enum class Kind { Key, Close, Resized };
    Kind kind = Kind::Key;
    unsigned long keysym = 0;  // Key: the X key symbol, without Shift applied to it
    bool shift = false;        // Key: Shift was held
    char text = 0;             // Key: the character the key gives with the held modifiers, or 0
};

class CPlayWindow {
  public:
    // Connects to the display and maps a window of `cells` children (1-10). Null with *error set
    // when there is no display or the window cannot be made.
    static std::unique_ptr<CPlayWindow> Open(int cells, const std::string &title,
                                             std::string *error);
    ~CPlayWindow();
    CPlayWindow(const CPlayWindow &) = delete;
    CPlayWindow &operator=(const CPlayWindow &) = delete;

    // The X ids of the channel windows, in channel order.
    const std::vector<uintptr_t> &Cells() const { return cells_; }
    // Each child window's size (width, height), in the order of Cells().
    const std::vector<std::pair<int, int>> &CellSizes() const { return cellSizes_; }
    uintptr_t Top() const { return top_; }

    // Waits up to timeoutMs for the next event; false when none came. Several size changes in a
    // row are reported as one Resized event.
    bool Wait(int timeoutMs, PlayWindowEvent *event);

  private:
    CPlayWindow() = default;
    bool Create(int cells, const std::string &title, std::string *error);
    void LayOut(int width, int height);
    bool Translate(void *xevent, PlayWindowEvent *event);

    void *display_ = nullptr;  // Display*
    unsigned long top_ = 0;
    std::vector<uintptr_t> cells_;
    std::vector<std::pair<int, int>> cellSizes_;
    unsigned long deleteAtom_ = 0;
    unsigned long protocolsAtom_ = 0;
    int width_ = 0, height_ = 0;  // the top window's size the children are laid out for
    bool resizePending_ = false;  // a size change seen but not yet reported
};
