#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "temp_files.h"

namespace fs = std::filesystem;

namespace {

// The path with every link of its existing part resolved; empty when it cannot be made.
std::string Resolved(const std::string &path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? std::string() : p.string();
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = Resolved(a), rb = Resolved(b);
    return !ra.empty() && ra == rb;
}

}  // namespace

COutputFile::COutputFile(std::string command, std::string path)
    : command_(std::move(command)), path_(std::move(path)) {}

COutputFile::~COutputFile() { Discard(); }

int COutputFile::Check(const std::vector<std::string> &inputs, bool replace) const {
    for (const std::string &input : inputs) {
        if (SameFile(path_, input)) {
            std::fprintf(stderr,
                         "trimel %s: %s: the output is the input %s (name another output)\n",
                         command_.c_str(), path_.c_str(), input.c_str());
            return 2;
        }
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "trimel %s: cannot write %s: %s\n", command_.c_str(), path_.c_str(),
                     std::strerror(EISDIR));
        return 2;
    }
    if (!replace) {
        std::fprintf(stderr, "trimel %s: %s exists (use -y to replace it)\n", command_.c_str(),
                     path_.c_str());
        return 2;
    }
    return 0;
}

int COutputFile::Create() {
    Discard();
    std::string temp = path_ + ".partXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return WriteFailed(std::strerror(errno));
    temp_ = temp;
    CTempFiles::Add(temp_);
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        Discard();
        return WriteFailed(std::strerror(error));
    }
    return 0;
}

// The temporary file may have been written through its name by someone else (the library's
// capture, the .grec writer), so its mode and sync go through its name too.
int COutputFile::Commit() {
    if (temp_.empty()) return WriteFailed(std::strerror(EBADF));
    int error = 0;
    if (file_ != nullptr) {
        if (std::fflush(file_) != 0 || std::ferror(file_)) error = errno ? errno : EIO;
        if (std::fclose(file_) != 0 && error == 0) error = errno;
        file_ = nullptr;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (error == 0 && ::chmod(temp_.c_str(), 0666 & ~mask) != 0) error = errno;
    if (error == 0) {
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) error = errno;
        if (fd >= 0) ::close(fd);
    }
    if (error == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        return WriteFailed(std::strerror(error));
    }
    CTempFiles::Remove(temp_);
    temp_.clear();
    return 0;
}

void COutputFile::Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    CTempFiles::Remove(temp_);
    temp_.clear();
}

int COutputFile::WriteFailed(const std::string &reason) const {
    std::fprintf(stderr, "trimel %s: cannot write %s: %s\n", command_.c_str(), path_.c_str(),
                 reason.c_str());
    return 1;
}
