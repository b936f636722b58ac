// Scratch folders for tests: one per area and per test program, so that test programs
// running in parallel never write or read each other's half-made media files.
#pragma once

#include <errno.h>

#include <filesystem>
#include <string>

namespace trimel_test {

// TRIMEL_TEST_TMP/AREA/PROGRAM, created on first use.
inline std::filesystem::path ScratchFolder(const std::string &area) {
    const std::filesystem::path folder =
        std::filesystem::path(TRIMEL_TEST_TMP) / area / program_invocation_short_name;
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace trimel_test
