// The subcommands of the trimel command. Each subcommand registers itself from its own source
// file with a static TrimelCommand object; main() looks the name up. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "option_table.h"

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

// The body of a subcommand made of three steps, each giving 0 to go on or the exit code:
// Parse reads the options (COptionTable::kHelped after the help), Validate checks them and the
// files before any work, Run does the work. Registered as RunSteps<CCommand>.
template <class Command>
int RunSteps(int argc, char **argv) {
    Command command;
    const int parsed = command.Parse(argc, argv);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    if (const int rc = command.Validate()) return rc;
    return command.Run();
}
