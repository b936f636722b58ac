// trimel: command-line host of libtrimel.so. Dispatches to the registered subcommands.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_table.h"
#include "temp_files.h"

namespace {

// The library logs beside the application unless told otherwise; for a command installed in
// a system folder (or run from a build tree) that would be a Log folder beside the program.
// The command asks for the user's state folder instead: $XDG_STATE_HOME/trimel, by default
// ~/.local/state/trimel. TRIMEL_LOG_DIR, when the user set it, stays as it is.
void ChooseLogFolder() {
    const char *chosen = std::getenv("TRIMEL_LOG_DIR");
    if (chosen && *chosen) return;
    std::string folder;
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        folder = state;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd *user = ::getpwuid(::getuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return;
        folder = std::string(home) + "/.local/state";
    }
    ::setenv("TRIMEL_LOG_DIR", (folder + "/trimel").c_str(), 1);
}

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
    ChooseLogFolder();
    CTempFiles::InstallHandler();
    return cmd->run(argc - 1, argv + 1);
}
