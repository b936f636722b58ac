// Box headers are 32-bit size and type, with a 64-bit size after them when the size is 1, and
// "to the end of the file" when it is 0.
#include "plugins/mp4/movie_duration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace folix {

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool ReadAt(int fd, uint64_t at, void *to, size_t n) {
    const ssize_t got = ::pread(fd, to, n, off_t(at));
    return got == ssize_t(n);
}

uint64_t Be(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The box of `type` among the boxes from `at` to `end`: its payload's offset and size.
bool FindBox(int fd, uint64_t at, uint64_t end, const char *type, uint64_t &payload,
             uint64_t &size) {
    // Bounded so that a damaged file of tiny boxes cannot keep the listing busy.
    for (int boxes = 0; boxes < 4096 && at + 8 <= end; ++boxes) {
        uint8_t head[16];
        if (!ReadAt(fd, at, head, 8)) return false;
        uint64_t boxSize = Be(head, 4), header = 8;
        if (boxSize == 1) {
            if (!ReadAt(fd, at + 8, head + 8, 8)) return false;
            boxSize = Be(head + 8, 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = end - at;
        }
        if (boxSize < header || boxSize > end - at) return false;
        if (std::memcmp(head + 4, type, 4) == 0) {
            payload = at + header;
            size = boxSize - header;
            return true;
        }
        at += boxSize;
    }
    return false;
}

}  // namespace

std::optional<uint64_t> CMovieDuration::Read(const char *path) {
    Fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    uint64_t moov = 0, moovSize = 0, mvhd = 0, mvhdSize = 0;
    if (!FindBox(file.fd, 0, uint64_t(st.st_size), "moov", moov, moovSize) ||
        !FindBox(file.fd, moov, moov + moovSize, "mvhd", mvhd, mvhdSize))
        return std::nullopt;
    uint8_t h[32];
    if (mvhdSize < 20 || !ReadAt(file.fd, mvhd, h, mvhdSize >= 32 ? 32 : 20)) return std::nullopt;
    uint64_t timescale = 0, duration = 0;
    if (h[0] == 1) {
        if (mvhdSize < 32) return std::nullopt;
        timescale = Be(h + 20, 4);
        duration = Be(h + 24, 8);
    } else {
        timescale = Be(h + 12, 4);
        duration = Be(h + 16, 4);
    }
    if (timescale == 0 || duration == 0xffffffffu || duration == ~uint64_t(0)) return std::nullopt;
    // Seconds and the rest apart, so that long durations at fine time scales do not overflow.
    return duration / timescale * 1000000u + duration % timescale * 1000000u / timescale;
}

}  // namespace folix
