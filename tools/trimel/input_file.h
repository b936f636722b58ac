// CInputFile: the one wording of every trimel subcommand for a recording it cannot use:
// "trimel COMMAND: PATH: reason", the reason being the system's (strerror) for a file that
// cannot be opened. Main thread only.
#pragma once

#include <string>

class CInputFile {
  public:
    // 0 when path names a readable regular file short enough for the library; otherwise
    // prints one line and gives 1.
    static int Check(const std::string &command, const std::string &path);
    // Empty for a regular file; otherwise why a file of that kind cannot be read as one ("is a
    // folder, not a recording", "is a FIFO, not a recording", ...; `what` names the thing).
    static std::string KindError(unsigned mode, const char *what = "a recording");
    // Prints "PATH: not a recording any plugin reads" (or "... that PLUGIN reads") and gives 1.
    static int Unreadable(const std::string &command, const std::string &path,
                          const std::string &plugin);
    // Prints "trimel COMMAND: PATH: reason" and gives 1.
    static int Fail(const std::string &command, const std::string &path, const std::string &reason);
};
