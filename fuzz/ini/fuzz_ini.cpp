// Settings files of any content: reading a key must never crash, overrun or hang, and a value
// always fits the caller's buffer. The file lives in memory (one memfd for the whole run,
// rewritten per input), and each input makes one lookup (its last byte picks which), so an
// input costs one open of the file, as a lookup by the library does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/ini_file.h"

namespace {

// A settings file larger than this says nothing new about the reader; it only slows each run.
constexpr size_t kMaxInput = 16 * 1024;

bool Store(int fd, const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

// A smaller quarantine than the default 256 MiB: each input frees a few small blocks, and
// recycling a large quarantine costs more than the lookup itself.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    static const int fd = memfd_create("fuzz_ini", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || !Store(fd, data, size)) __builtin_trap();

    // The four kinds together cover the value cut, case-insensitive names, the integer rule
    // and the string form.
    switch (size ? data[size - 1] % 4 : 0) {
        case 0: {
            char small[8];
            const size_t copied = trimel::IniReadString("CONFIG", "FOLIX", "default", small,
                                                        sizeof small, path.c_str());
            if (copied >= sizeof small || strlen(small) != copied) abort();
            break;
        }
        case 1: {
            char large[2048];
            const size_t copied =
                trimel::IniReadString("config", "folix", "", large, sizeof large, path.c_str());
            if (copied >= sizeof large || strlen(large) != copied) abort();
            break;
        }
        case 2:
            trimel::IniReadInt("LOG", "LEVEL", 2, path.c_str());
            break;
        default:
            trimel::IniReadString(std::string("APPPATH"), "APPEND", "", path);
            break;
    }
    return 0;
}
