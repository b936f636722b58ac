#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char **environ;

namespace trimel_test {

namespace {

// Reads what is in the pipe now; false at its end (every writer closed it) or on an error.
bool ReadAvailable(int fd, std::string &out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return got < 0 && errno == EAGAIN;
        }
    }
}

// The exit status of a process that ended, -1 for a signal or a wait that failed.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return StatusOf(status);
}

// Collects the program's output until the program itself has ended. The end of the pipe is
// not waited for: a process the program left behind may hold it open for ever, and the
// program's own output is all in the pipe once it has ended.
int CollectUntilExit(pid_t pid, int fd, std::string &out) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool open = true;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (open) ReadAvailable(fd, out);
            return StatusOf(status);
        }
        if (ended < 0 && errno != EINTR) return -1;
        if (!open) return Wait(pid);
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) open = ReadAvailable(fd, out);
    }
}

}  // namespace

int RunProgram(const std::vector<std::string> &argv, std::string *out, bool withErrors) {
    if (argv.empty()) return -1;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (out && withErrors) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (out) {
        close(pipeFds[1]);
        if (spawned == 0) status = CollectUntilExit(pid, pipeFds[0], *out);
        close(pipeFds[0]);
    } else if (spawned == 0) {
        status = Wait(pid);
    }
    return status;
}

bool Ffmpeg(const std::vector<std::string> &args) {
    // make_input.py lies beside this file, wherever the tree is (the build names sources by
    // their absolute paths, and the test programs and benchmarks that compile this file all
    // run on the machine that built them).
    static const std::string maker =
        (std::filesystem::path(__FILE__).parent_path() / "make_input.py").string();
    std::vector<std::string> argv = {"/usr/bin/python3", maker};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

bool FfmpegAsIs(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ffmpeg",    "-hide_banner", "-nostdin",
                                     "-loglevel", "error",        "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

}  // namespace trimel_test
