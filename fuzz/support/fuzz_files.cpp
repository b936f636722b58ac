#include "fuzz/support/fuzz_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace trimel_fuzz {

namespace {

std::string MakeFolder() {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) {
        const char *tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    const std::string folder = base + "/trimel-fuzz-" + std::to_string(getpid()) + "/";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::string();
    static std::string removed;
    removed = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
    });
    return folder;
}

const std::string &Folder() {
    static const std::string folder = MakeFolder();
    return folder;
}

}  // namespace

std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size) {
    if (Folder().empty()) return std::string();
    const std::string path = Folder() + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool closed = close(fd) == 0;
    return done == size && closed ? path : std::string();
}

void RemoveScratchFile(const std::string &name) {
    if (!Folder().empty()) unlink((Folder() + name).c_str());
}

uint32_t TakeLe16(const uint8_t *&data, size_t &size) {
    if (size < 2) return 0;
    const uint32_t value = uint32_t(data[0]) | uint32_t(data[1]) << 8;
    data += 2;
    size -= 2;
    return value;
}

}  // namespace trimel_fuzz
