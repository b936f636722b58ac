// trimel: command-line host of libtrimel.so. Dispatches to the registered subcommands.
#include <cstdio>
#include <cstring>

#include "command_table.h"

namespace {

void PrintHelp() {
    std::printf("usage: trimel COMMAND [ARGS...]\n       trimel --help | --version\n\ncommands:\n");
    for (const auto &c : TrimelCommand::All())
        std::printf("  %-10s %s\n", c.name.c_str(), c.summary.c_str());
    std::printf("\n'trimel COMMAND --help' shows the arguments of one command.\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "trimel: no command given (see trimel --help)\n");
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintHelp();
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("trimel %s\n", TRIMEL_VERSION);
        return 0;
    }
    const TrimelCommandInfo *cmd = TrimelCommand::Find(argv[1]);
    if (!cmd) {
        std::fprintf(stderr, "trimel: unknown command '%s' (see trimel --help)\n", argv[1]);
        return 2;
    }
    return cmd->run(argc - 1, argv + 1);
}
