// trimel framelog and the reference comparison over it: a one-byte change in a recording's
// frame data shows as exactly that frame's line; mkrec writes the same bytes from the same
// inputs; framelog's errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(FIXTURE_DIR);
const std::string kRef =
    std::string(TRIMEL_SOURCE_DIR) + "/tests/ref/tools/trimel/framelog_camera0.log";

std::vector<uint8_t> ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The reference comparison as ctest runs it, of `trimel framelog FILE` against the stored log
// of camera 0; the exit status, with what it printed in *out.
int CompareWithRef(const fs::path &file, std::string *out) {
    const fs::path kept = trimel_test::ScratchFolder("tools") / "framelog.out";
    return trimel_test::RunProgram({CMAKE_COMMAND, "-DREF=" + kRef, "-DOUT=" + kept.string(), "-P",
                                    REF_COMPARE, "--", TRIMEL_COMMAND, "framelog", file.string()},
                                   out, true);
}

class Framelog : public ::testing::Test {
  protected:
    // A planted change must never be written into the stored log.
    void SetUp() override { unsetenv("TRIMEL_REF_UPDATE"); }
};

TEST_F(Framelog, OneChangedByteInAFrameShowsAsThatFrameOnly) {
    const std::vector<uint8_t> original = ReadBytes(kFixture / "two_cameras.grec");
    ASSERT_GT(original.size(), 1024u + 24u);
    std::string out;
    ASSERT_EQ(CompareWithRef(kFixture / "two_cameras.grec", &out), 0) << out;

    // The fourth frame record of camera 0 after the 1024-byte header: flip one payload byte.
    std::vector<uint8_t> planted = original;
    size_t at = 1024;
    for (int mine = 0; at + 24 <= planted.size(); at += 24 + U32(planted, at + 16)) {
        ASSERT_EQ(U32(planted, at), 0x4D524647u) << "record sync at " << at;  // "GFRM"
        if (planted[at + 4] == 0 && ++mine == 4) break;
    }
    const uint32_t length = U32(planted, at + 16);
    ASSERT_GT(length, 2u);
    ASSERT_LE(at + 24 + length, planted.size());
    planted[at + 24 + length / 2] ^= 0x01;
    const fs::path copy = trimel_test::ScratchFolder("tools") / "planted.grec";
    WriteBytes(copy, planted);

    out.clear();
    EXPECT_NE(CompareWithRef(copy, &out), 0);
    EXPECT_NE(out.find("differs from"), std::string::npos) << out;
    // The unified diff holds one removed and one added record line: the changed frame's CRC.
    std::istringstream diff(out.substr(out.find("@@") == std::string::npos ? 0 : out.find("@@")));
    int removed = 0, added = 0;
    for (std::string line; std::getline(diff, line);) {
        if (line.rfind("-", 0) == 0 && line.rfind("---", 0) != 0) ++removed;
        if (line.rfind("+", 0) == 0 && line.rfind("+++", 0) != 0) ++added;
    }
    EXPECT_EQ(removed, 1) << out;
    EXPECT_EQ(added, 1) << out;
}

TEST_F(Framelog, MkrecWritesTheSameBytesFromTheSameInputs) {
    const fs::path again = trimel_test::ScratchFolder("tools") / "again.grec";
    ASSERT_EQ(
        trimel_test::RunProgram({TRIMEL_COMMAND, "mkrec", "-y", "-o", again.string(), "--begin",
                                 "2026-12-15T06:00:00Z", "--audio", "alaw", "--gps",
                                 (kFixture / "track.gpx").string(), "--status",
                                 (kFixture / "status.csv").string(), "--watermark-key-file",
                                 (kFixture / "key.hex").string(), (kFixture / "cam0.mkv").string(),
                                 (kFixture / "cam1.mkv").string()}),
        0);
    EXPECT_TRUE(ReadBytes(again) == ReadBytes(kFixture / "two_cameras.grec"));
}

TEST_F(Framelog, Errors) {
    const std::string grec = (kFixture / "two_cameras.grec").string();
    const std::string missing = (kFixture / "missing.grec").string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},                          // no file
        {{"--channel", "10", grec}, 2},   // no such channel number
        {{"--channel", "x", grec}, 2},    // not a number
        {{grec, grec}, 2},                // two files
        {{"--channel", "2", grec}, 1},    // a camera the recording lacks
        {{missing}, 1},                   // no plugin reads it
        {{"--plugin", "mp4", grec}, 1},   // that plugin does not read it
        {{"--plugin", "none", grec}, 2},  // no such plugin: a mistake in the arguments
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {TRIMEL_COMMAND, "framelog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(trimel_test::RunProgram(argv, &out), c.status) << argv.size() << " " << out;
        EXPECT_EQ(out, "") << "nothing on standard output after an error";
    }
}

}  // namespace
