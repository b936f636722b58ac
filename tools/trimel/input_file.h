// CInputFile: the one wording of every trimel subcommand for a recording it cannot use:
// "trimel COMMAND: PATH: reason", the reason being the system's (strerror) for a file that
// cannot be opened. Main thread only.
#pragma once

#include <string>

class CInputFile {
  public:
    // 0 when path names a readable file (not a folder) short enough for the library;
    // otherwise prints one line and gives 1.
    static int Check(const std::string &command, const std::string &path);
    // Prints "PATH: not a recording any plugin reads" (or "... that PLUGIN reads") and gives 1.
    static int Unreadable(const std::string &command, const std::string &path,
                          const std::string &plugin);
    // Prints "trimel COMMAND: PATH: reason" and gives 1.
    static int Fail(const std::string &command, const std::string &path, const std::string &reason);
};
