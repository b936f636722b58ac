// scripts/check-thread-safety.sh: passes on this tree, and fails on a copy of it where a member
// is read without the lock that guards it, once in each folder the check must cover, naming
// every such file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"
#include "tree_copy.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(TRIMEL_SOURCE_DIR) + "/scripts/check-thread-safety.sh";

int CheckThreadSafety(const fs::path &root, std::string *out) {
    return trimel_test::RunProgram({"/bin/bash", kScript, root.string()}, out, true);
}

TEST(CheckThreadSafety, PassesOnTheTree) {
    std::string out;
    EXPECT_EQ(CheckThreadSafety(TRIMEL_SOURCE_DIR, &out), 0) << out;
}

TEST(CheckThreadSafety, FailsOnAnUnguardedReadInEachFolder) {
    const fs::path copy = trimel_test::CopyOfTree("thread-safety");
    const char *planted[] = {
        "src/common/planted.cpp",   "src/playback/planted.cpp", "prismo/planted.cpp",
        "plugins/kwn/planted.cpp",  "kits/hevc/planted.cpp",    "formats/grec/planted.cpp",
        "tools/trimel/planted.cpp",
    };
    for (const char *file : planted) {
        std::ofstream(copy / file) << "#include \"src/common/auto_lock.h\"\n"
                                      "struct Planted {\n"
                                      "    CMutexLock lock;\n"
                                      "    int value TRIMEL_GUARDED_BY(lock) = 0;\n"
                                      "    int Read() { return value; }\n"
                                      "};\n";
    }
    std::string out;
    EXPECT_EQ(CheckThreadSafety(copy, &out), 1);
    for (const char *file : planted) {
        EXPECT_NE(out.find(std::string(file) + ":5:"), std::string::npos) << file << "\n" << out;
        EXPECT_NE(out.find("check-thread-safety: " + std::string(file)), std::string::npos) << out;
    }
    EXPECT_NE(out.find("requires holding mutex 'lock'"), std::string::npos) << out;
}

}  // namespace
