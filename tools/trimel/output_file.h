// COutputFile: one output file of a trimel subcommand. Before any work it refuses an output
// that is one of the inputs and an existing output without -y; then the output grows under a
// temporary name beside it (OUT.partXXXXXX, never shown to the user) and takes its name only
// when complete, so a failed or interrupted run neither leaves half a file nor harms an old
// one. The temporary file is removed when the object goes without Commit, and by CTempFiles
// when SIGINT or SIGTERM ends the command. Main thread only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class COutputFile {
  public:
    // command: the subcommand's name for messages ("gps"); path: the output as given.
    COutputFile(std::string command, std::string path);
    ~COutputFile();
    COutputFile(const COutputFile &) = delete;
    COutputFile &operator=(const COutputFile &) = delete;

    // 0 when the output may be written. Otherwise prints one line and gives the exit code 2:
    // the output is an input (same file, or the same path once links are resolved), it is a
    // folder, or it exists and replace (-y) was not given.
    int Check(const std::vector<std::string> &inputs, bool replace) const;
    // Creates the temporary file beside the output; 0, or prints "cannot write OUT: reason"
    // and gives the exit code 1 (missing or unwritable folder).
    int Create();
    // Renames the complete temporary file into place (synced, with the umask's mode); 0, or
    // prints "cannot write OUT: reason", removes the temporary file and gives 1.
    int Commit();
    // Removes the temporary file (a failed run).
    void Discard();

    const std::string &Path() const { return path_; }
    // The temporary file to write (valid between Create and Commit or Discard).
    const std::string &TempPath() const { return temp_; }
    // The temporary file open for writing (owned by this object until Commit or Discard).
    // Subcommands whose output the library or the .grec writer makes write to TempPath()
    // by name instead.
    FILE *Stream() const { return file_; }

    // Prints "trimel COMMAND: cannot write OUT: reason" and gives 1.
    int WriteFailed(const std::string &reason) const;

  private:
    std::string command_;
    std::string path_;
    std::string temp_;
    FILE *file_ = nullptr;
};
