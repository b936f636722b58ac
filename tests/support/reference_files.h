// Stored reference outputs (tests/ref/): a test compares the MD5 of what it produced with the
// one stored under a name. With TRIMEL_REF_UPDATE=1 in the environment the stored MD5 is
// written instead (then review and commit the change). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace trimel_test {

inline std::string Md5Hex(const uint8_t *data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

inline std::string Md5Hex(const std::vector<uint8_t> &bytes) {
    return Md5Hex(bytes.data(), bytes.size());
}

// Expects md5 to equal the one stored in tests/ref/<name>.md5.
inline void ExpectReferenceMd5(const std::string &name, const std::string &md5) {
    const std::filesystem::path stored =
        std::filesystem::path(TRIMEL_SOURCE_DIR) / "tests" / "ref" / (name + ".md5");
    const char *update = std::getenv("TRIMEL_REF_UPDATE");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(stored.parent_path());
        std::ofstream(stored, std::ios::trunc) << md5 << "\n";
        return;
    }
    std::ifstream in(stored);
    std::string expected;
    in >> expected;
    ASSERT_FALSE(expected.empty()) << "no stored reference " << stored;
    EXPECT_EQ(md5, expected) << "differs from the stored reference " << stored;
}

}  // namespace trimel_test
