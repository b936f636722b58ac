// trimel demo: loads the library like a host, initialises it and shows what it finds.
#include <cstdio>
#include <filesystem>

#include "command_table.h"
#include "host_library.h"

namespace {

const char *const kExports[] = {
#define X(name) #name,
#include "export_names.inc"
#undef X
};

int RunDemo(int, char **) {
    HostLibrary lib;
    if (!lib.Load()) {
        std::fprintf(stderr, "demo: cannot load libtrimel.so: %s\n", lib.Error().c_str());
        return 1;
    }
    std::printf("libtrimel loaded from %s\n", lib.Path().c_str());

    int found = 0;
    for (const char *name : kExports) found += lib.Find(name) != nullptr;
    std::printf("exported functions: %d of %zu\n", found, sizeof(kExports) / sizeof(kExports[0]));

    auto init = lib.Get<int (*)()>("TRIMEL_Initialize");
    auto uninit = lib.Get<int (*)()>("TRIMEL_UnInitialize");
    if (init) std::printf("TRIMEL_Initialize -> %d\n", init());

    std::printf("recording plugins:\n");
    std::error_code ec;
    auto pluginRoot = std::filesystem::path(lib.Path()).parent_path() / "plugin";
    int plugins = 0;
    for (const auto &dir : std::filesystem::directory_iterator(pluginRoot, ec)) {
        for (const auto &f : std::filesystem::directory_iterator(dir.path(), ec)) {
            if (f.path().extension() == ".so") {
                std::printf("  %s\n", f.path().filename().c_str());
                ++plugins;
            }
        }
    }
    if (!plugins) std::printf("  (none yet)\n");
    if (uninit) std::printf("TRIMEL_UnInitialize -> %d\n", uninit());
    return 0;
}

TrimelCommand reg("demo", "load the library and show what it finds and can do", RunDemo);

}  // namespace
