// CTempFiles: the temporary files a subcommand is writing, removed when SIGINT, SIGTERM or
// SIGHUP ends the command, so an interrupted run leaves no OUT.partXXXXXX behind. The signal
// handler only unlinks names kept in fixed slots (async-signal-safe), then ends the process by
// the same signal. Add and Remove run on the main thread; the handler on whichever thread gets the
// signal. A subcommand that handles SIGINT itself (convert) replaces the handler while it runs.
#pragma once

#include <string>

class CTempFiles {
  public:
    // Installs the handler for SIGINT, SIGTERM and SIGHUP (once per process).
    static void InstallHandler();
    // Keeps path for removal on a signal; false when every slot is taken or the path is too
    // long (the file is then still removed by its owner on failure, only not on a signal).
    static bool Add(const std::string &path);
    // Forgets path (after it was renamed into place or removed).
    static void Remove(const std::string &path);
};
