#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trimel.h"

int CInputFile::Check(const std::string &command, const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(command, path, std::strerror(errno));
    const std::string kind = KindError(st.st_mode);
    if (!kind.empty()) return Fail(command, path, kind);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(command, path, std::strerror(errno));
    ::close(fd);
    if (path.size() >= TRIMEL_PATH_SIZE)
        return Fail(command, path,
                    "path longer than " + std::to_string(TRIMEL_PATH_SIZE - 1) + " bytes");
    return 0;
}

std::string CInputFile::KindError(unsigned mode, const char *what) {
    if (S_ISREG(mode)) return std::string();
    const char *kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "a special file";
    return std::string("is ") + kind + ", not " + what;
}

int CInputFile::Unreadable(const std::string &command, const std::string &path,
                           const std::string &plugin) {
    return Fail(command, path,
                plugin.empty() ? "not a recording any plugin reads"
                               : "not a recording " + plugin + " reads");
}

int CInputFile::Fail(const std::string &command, const std::string &path,
                     const std::string &reason) {
    std::fprintf(stderr, "trimel %s: %s: %s\n", command.c_str(), path.c_str(), reason.c_str());
    return 1;
}
