// scripts/check-layering.py: passes on this tree, and fails on a copy of it with one forbidden
// include planted, naming the file, the line and the edge; the rules of each folder on a small
// made-up tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"
#include "support/test_scratch.h"
#include "tree_copy.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(TRIMEL_SOURCE_DIR) + "/scripts/check-layering.py";

int CheckLayering(const fs::path &root, std::string *out) {
    // The system interpreter: starts fast and is the one scripts/install-deps.sh installs.
    return trimel_test::RunProgram({"/usr/bin/python3", kScript, root.string()}, out, true);
}

void WriteFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CheckLayering, PassesOnTheTree) {
    std::string out;
    EXPECT_EQ(CheckLayering(TRIMEL_SOURCE_DIR, &out), 0) << out;
}

TEST(CheckLayering, FailsOnAForbiddenIncludePlantedInTheTree) {
    const fs::path copy = trimel_test::CopyOfTree("tree");
    std::string out;
    ASSERT_EQ(CheckLayering(copy, &out), 0) << out;

    // The lowest layer reaching up into the playback engine.
    const fs::path paths = copy / "src/common/paths.cpp";
    const auto lines = std::count(std::istreambuf_iterator<char>(std::ifstream(paths).rdbuf()),
                                  std::istreambuf_iterator<char>(), '\n');
    std::ofstream(paths, std::ios::app) << "#include \"playback/frame_ring.h\"\n";
    out.clear();
    EXPECT_EQ(CheckLayering(copy, &out), 1);
    EXPECT_NE(out.find("src/common/paths.cpp:" + std::to_string(lines + 1) +
                       ": src/common/ may not include src/playback/frame_ring.h"),
              std::string::npos)
        << out;
}

// One made-up tree per case: the headers every case may reach, and one planted file.
TEST(CheckLayering, RulesOfEachFolder) {
    const struct {
        const char *file;
        const char *include;
        bool allowed;
    } cases[] = {
        {"src/common/log.cpp", "common/platform/tick_count.h", true},
        {"src/common/log.cpp", "access/folix_mgr.h", false},
        {"src/access/mgr.cpp", "common/paths.h", true},
        {"src/access/mgr.cpp", "present/draw.h", false},
        {"src/decode/vdec.cpp", "present/draw.h", true},
        {"src/decode/vdec.cpp", "present/wave.h", false},
        {"src/present/wave.cpp", "decode/adec.h", true},
        {"src/present/wave.cpp", "decode/vdec.h", false},
        {"src/convert/conv.cpp", "playback/gps_text.h", true},
        {"src/convert/conv.cpp", "playback/mul_play.h", false},
        {"src/api/exports.cpp", "playback/mul_play.h", true},
        {"prismo/draw.cpp", "folix.h", true},
        {"prismo/draw.cpp", "plugins/common/plugin_file.h", false},
        {"prismo/draw.cpp", "src/common/auto_lock.h", true},
        {"prismo/draw.cpp", "src/common/paths.h", false},
        {"kits/hevc/kit.cpp", "voice_encoder.h", false},
        {"formats/grec/grec.cpp", "tools/grec/grec_writer.h", false},
        {"plugins/kwn/reader.cpp", "grec_format.h", true},
        {"plugins/kwn/reader.cpp", "plugins/common/plugin_file.h", true},
        {"plugins/kwn/reader.cpp", "plugins/mp4/mp4_file.h", false},
        {"plugins/kwn/reader.cpp", "access/folix_mgr.h", false},
        {"tools/trimel/cmd.cpp", "grec_format.h", true},
        {"tools/trimel/cmd.cpp", "common/paths.h", false},
        {"tools/trimel/cmd.cpp", "plugins/common/plugin_file.h", false},
        {"tests/access/t.cpp", "access/folix_mgr.h", true},
    };
    const char *headers[] = {
        "include/folix.h",
        "src/common/paths.h",
        "src/common/auto_lock.h",
        "src/common/platform/tick_count.h",
        "src/access/folix_mgr.h",
        "src/decode/adec.h",
        "src/decode/vdec.h",
        "src/present/draw.h",
        "src/present/wave.h",
        "src/playback/gps_text.h",
        "src/playback/mul_play.h",
        "kits/voice/voice_encoder.h",
        "formats/grec/grec_format.h",
        "plugins/common/plugin_file.h",
        "plugins/mp4/mp4_file.h",
        "tools/grec/grec_writer.h",
    };
    const fs::path base = trimel_test::ScratchFolder("scripts") / "rules";
    int n = 0;
    for (const auto &c : cases) {
        const fs::path root = base / std::to_string(n++);
        fs::remove_all(root);
        for (const char *header : headers) WriteFile(root / header, "#pragma once\n");
        WriteFile(root / c.file, std::string("// planted\n#include \"") + c.include + "\"\n");
        std::string out;
        EXPECT_EQ(CheckLayering(root, &out), c.allowed ? 0 : 1)
            << c.file << " including " << c.include << ": " << out;
        if (!c.allowed) {
            EXPECT_NE(out.find(std::string(c.file) + ":2: "), std::string::npos) << out;
        }
    }
}

}  // namespace
