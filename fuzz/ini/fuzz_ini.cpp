// Settings text of any content: a lookup must never crash, overrun or hang; a value found has
// no line break and no blanks at its ends; and a value read from a file is the one found in
// the same text in memory, cut to the caller's buffer. Most inputs are looked up in memory;
// one in 16 (by its last byte) also goes through a file (one memfd for the whole run), so the
// rate stays that of the parser, not of opening files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void CheckValue(const std::optional<std::string> &value) {
    if (!value || value->empty()) return;
    if (value->find('\n') != std::string::npos || IsBlank(value->front()) || IsBlank(value->back()))
        __builtin_trap();
}

// The file forms of the lookup against the one in memory.
void CheckFileRead(const uint8_t *data, size_t size, const std::optional<std::string> &found) {
    static const int fd = memfd_create("fuzz_ini", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || !Store(fd, data, size)) __builtin_trap();
    // The value up to its first zero byte, as a C string carries it.
    const std::string expected = found ? std::string(found->c_str()) : "default";
    char small[8];
    const size_t copied =
        trimel::IniReadString("CONFIG", "FOLIX", "default", small, sizeof small, path.c_str());
    if (copied >= sizeof small || strlen(small) != copied ||
        expected.compare(0, sizeof small - 1, small) != 0)
        __builtin_trap();
    const int number = trimel::IniReadInt("config", "folix", -7, path.c_str());
    if (number != (found ? trimel::IniParseInt(*found) : -7)) __builtin_trap();
}

}  // namespace

// A smaller quarantine than the default 256 MiB: each input frees a few small blocks, and
// recycling a large quarantine costs more than the lookup itself.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const uint8_t pick = size ? data[size - 1] : 0;
    // Names in other cases than the file's: the lookup ignores case.
    const std::optional<std::string> found = trimel::IniFindValue(text, "config", "Folix");
    CheckValue(found);
    if (found) trimel::IniParseInt(*found);
    if (pick % 2) CheckValue(trimel::IniFindValue(text, "APPPATH", "append"));
    if (pick % 16 == 15) CheckFileRead(data, size, found);
    return 0;
}
