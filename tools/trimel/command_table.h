// The subcommands of the trimel command. Each subcommand registers itself from its own source
// file with a static TrimelCommand object; main() looks the name up. Single-threaded.
#pragma once

#include <string>
#include <vector>

using TrimelCommandFn = int (*)(int argc, char **argv);

struct TrimelCommandInfo {
    std::string name;
    std::string summary;
    TrimelCommandFn run;
};

class TrimelCommand {
  public:
    TrimelCommand(const char *name, const char *summary, TrimelCommandFn run);
    static const std::vector<TrimelCommandInfo> &All();
    static const TrimelCommandInfo *Find(const std::string &name);

  private:
    static std::vector<TrimelCommandInfo> &Table();
};
