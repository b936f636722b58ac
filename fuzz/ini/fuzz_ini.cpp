// Settings files of any content: reading keys must never crash, overrun or hang, and a value
// always fits the caller's buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = "/tmp/fuzz_ini_" + std::to_string(getpid()) + ".ini";
    static const bool cleanup = atexit([] { unlink(path.c_str()); }) == 0;
    (void)cleanup;
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    char small[8];
    const size_t copied =
        trimel::IniReadString("CONFIG", "FOLIX", "default", small, sizeof small, path.c_str());
    if (copied >= sizeof small || strlen(small) != copied) abort();
    char large[2048];
    trimel::IniReadString("config", "folix", "", large, sizeof large, path.c_str());
    trimel::IniReadInt("LOG", "LEVEL", 2, path.c_str());
    trimel::IniReadString(std::string("APPPATH"), "APPEND", "", path);
    return 0;
}
