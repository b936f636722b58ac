// A copy of the product folders of this tree in a scratch folder, for the check scripts' tests
// to plant faults in without touching the tree itself.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_scratch.h"

namespace trimel_test {

// SCRATCH/scripts/PROGRAM/name holding include, src, prismo, kits, formats, plugins and tools
// as they are now (anything there before is removed first).
inline std::filesystem::path CopyOfTree(const std::string &name) {
    namespace fs = std::filesystem;
    const fs::path copy = ScratchFolder("scripts") / name;
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const char *part : {"include", "src", "prismo", "kits", "formats", "plugins", "tools"})
        fs::copy(fs::path(TRIMEL_SOURCE_DIR) / part, copy / part, fs::copy_options::recursive);
    return copy;
}

}  // namespace trimel_test
