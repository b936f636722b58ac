// trimel serve: the recordings of a folder in a browser. The server is the Python program
// trimel-serve beside this command (build/bin, or the installed bin folder); this subcommand
// hands its arguments over to it unchanged by replacing this process, so signals and the exit
// code are the server's own. Runs on the main thread.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"

namespace {

// The folder of this program, from /proc/self/exe; empty when it cannot be read.
std::string OwnFolder() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

int RunServe(int argc, char **argv) {
    const std::string folder = OwnFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "trimel serve: cannot find the folder of this program\n");
        return 1;
    }
    const std::string server = folder + "/trimel-serve";
    std::vector<char *> args;
    args.push_back(const_cast<char *>(server.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(server.c_str(), args.data());
    std::fprintf(stderr, "trimel serve: cannot start %s: %s\n", server.c_str(),
                 std::strerror(errno));
    return 1;
}

const TrimelCommand kServe("serve", "review recordings in a browser (trimel-serve)", RunServe);

}  // namespace
