// CLibrarySession: the library as one subcommand uses it: loaded, initialised
// (TRIMEL_Initialize) by Open and uninitialised (TRIMEL_UnInitialize) by End or, at the latest,
// when the session goes out of scope, so that every way out of a subcommand leaves the library
// as it found it. Used on the main thread.
#pragma once

#include "host_library.h"
#include "trimel.h"

class CLibrarySession {
  public:
    // command names the subcommand in the one-line error ("trimel COMMAND: ...").
    explicit CLibrarySession(const char *command) : command_(command) {}
    ~CLibrarySession() { End(); }
    CLibrarySession(const CLibrarySession &) = delete;
    CLibrarySession &operator=(const CLibrarySession &) = delete;

    // Loads and initialises the library: 0, or exit code 1 after the one-line error.
    int Open();
    // Uninitialises the library now when Open initialised it (outputs are then written with
    // the library's work done); later calls do nothing.
    void End();

    const HostLibrary &Library() const { return library_; }

  private:
    const char *command_;
    HostLibrary library_;
    decltype(&TRIMEL_UnInitialize) uninitialize_ = nullptr;
};
