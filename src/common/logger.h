// CLogger: the process-wide log. Time-stamped lines into files of a log folder (TRIMEL_LOG_DIR;
// else the Log folder under the application directory where that can be written and is not a
// system folder; else $XDG_STATE_HOME/trimel or ~/.local/state/trimel), with settings (LEVEL,
// SIZE) from a LOG(...).INI file, a 1 MiB limit per file, renaming of each finished file to its
// time span and a size limit for the folder. A log that cannot be written loses its lines only.
// Any thread may write; the logger serialises writers itself.
#pragma once

#include <cstdint>
#include <string>

class CLogger {
  public:
    // The single logger of the process, made on first use.
    static CLogger &Instance();

    // Name of the library in log file names ("libtrimel" once the library is loaded).
    void SetModuleName(const char *name);
    // Formats the message and writes it as one line when level >= the configured level.
    void Write(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

    // The settings in force: lowest level written, folder limit in MiB, settings file used.
    int Level() const;
    int FolderLimitMiB() const;
    std::string SettingsPath() const;
    // The folder the log files go to, ending with '/'; empty when there is none.
    std::string LogFolder() const;

    CLogger(const CLogger &) = delete;
    CLogger &operator=(const CLogger &) = delete;
    ~CLogger();

  private:
    CLogger();
    struct State;
    State *state_;
};
