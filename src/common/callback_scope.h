// CCallbackScope: marks the calling thread as running a host callback of one playback handle
// for the scope's life, so that the handle can tell a call made from inside its own callback
// (which must not wait for the thread it runs on) from an ordinary one. Scopes nest; each
// thread has its own marks. Any thread.
#pragma once

#include <vector>

class CCallbackScope {
  public:
    explicit CCallbackScope(const void *handle);
    ~CCallbackScope();
    CCallbackScope(const CCallbackScope &) = delete;
    CCallbackScope &operator=(const CCallbackScope &) = delete;

    // True while the calling thread runs a callback of handle (at any depth of nesting).
    static bool IsInside(const void *handle);
    // The handles whose callbacks the calling thread runs, each once, innermost first.
    static std::vector<const void *> Running();

  private:
    const void *handle_;
    CCallbackScope *outer_;
};
