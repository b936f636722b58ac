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
    if (S_ISDIR(st.st_mode)) return Fail(command, path, "is a folder, not a recording");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(command, path, std::strerror(errno));
    ::close(fd);
    if (path.size() >= TRIMEL_PATH_SIZE)
        return Fail(command, path,
                    "path longer than " + std::to_string(TRIMEL_PATH_SIZE - 1) + " bytes");
    return 0;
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
