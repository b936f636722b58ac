// The watermark verdict of a recording whose frame marks check: with the plugin given the key
// the marks were made with, each shown picture carries "WaterMark: Valid" in white. The key
// goes into a copy of the plugin folder, so the build tree's plugin stays without a key.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/player.h"
#include "support/test_scratch.h"
#include "trimel.h"

namespace {

namespace fs = std::filesystem;
using namespace trimel_test;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
// The key MakeGrec marks frames with.
constexpr const char *kKey = "00112233445566778899aabbccddeeff";

// A library folder whose kwn plugin has the key; the library finds its plugins and its display
// library beside it.
void UseKeyedPluginFolder() {
    const fs::path lib = ScratchFolder("playback_watermark") / "keyed-lib";
    const fs::path plugin = lib / "plugin" / "folix_kwn";
    fs::create_directories(plugin);
    fs::copy(fs::path(TRIMEL_LIB_DIR) / "plugin" / "folix_kwn", plugin,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(plugin / "libfolix_kwn.ini") << "[WATERMARK]\nKEY=" << kKey << "\n";
    // The display library is loaded from beside the library too.
    const fs::path display = lib / "libprismo.so";
    std::error_code ignored;
    fs::remove(display, ignored);
    fs::create_symlink(fs::path(TRIMEL_LIB_DIR) / "libprismo.so", display);
    trimel::hooks::SetLibraryFile((lib / "libtrimel.so").string());
    TRIMEL_Initialize();
}

void OnDisplay(int, uint8_t *, int, int, int, intptr_t) {}

TRIMEL_HANDLE Open(const std::string &file) {
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", file.c_str());
    const int32_t inFile = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE h = nullptr;
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, &inFile, &window, 1, nullptr, 0, 0, &h), 0);
    // Without a window, pictures are composed only for a display callback.
    if (h != nullptr) {
        EXPECT_EQ(TRIMEL_SetDisplayCallBack(h, reinterpret_cast<TRIMEL_VALUE>(&OnDisplay), 0), 0);
    }
    return h;
}

// Pixels of the verdict's colour in the verdict's corner of channel 0's composed picture:
// white (valid) or red (not valid).
struct CornerText {
    int white = 0, red = 0;
};

CornerText VerdictCorner(TRIMEL_HANDLE h) {
    CDraw &window = static_cast<CMulPlay *>(h)->Channel(0)->Window();
    int width = 0, height = 0;
    window.ReadPicture(nullptr, 0, &width, &height);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    CornerText text;
    if (width < 200 || height < 40 ||
        window.ReadPicture(pixels.data(), int(pixels.size()), &width, &height) != 0)
        return text;
    for (int y = 10; y < 40; ++y)
        for (int x = 20; x < 200; ++x) {
            const uint8_t *p = &pixels[(size_t(y) * width + x) * 4];  // B, G, R, A
            if (p[0] > 230 && p[1] > 230 && p[2] > 230) ++text.white;
            if (p[2] > 200 && p[1] < 60 && p[0] < 60) ++text.red;
        }
    return text;
}

TEST(PlaybackWatermark, MarksMadeWithTheKeyShowValid) {
    UseKeyedPluginFolder();
    const std::string rec = MakeGrec("keyed.grec", 1, kBegin, true);
    ASSERT_FALSE(rec.empty());
    TRIMEL_HANDLE h = Open(rec);
    ASSERT_NE(h, nullptr);
    TRIMEL_SetVideoParam(0);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    const CornerText without = VerdictCorner(h);
    TRIMEL_SetVideoParam(1);
    ASSERT_EQ(TRIMEL_PlayFirstFrame(h), 0);
    const CornerText first = VerdictCorner(h);
    ASSERT_EQ(TRIMEL_PlayOneFrame(h, 0, 0), 1);
    const CornerText next = VerdictCorner(h);
    TRIMEL_SetVideoParam(0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);

    EXPECT_GT(first.white, without.white + 20) << "\"WaterMark: Valid\" in white";
    EXPECT_EQ(first.red, without.red) << "no \"UnValid\" text on the same picture";
    EXPECT_GT(next.white, without.white + 20) << "the next frame checks valid too";
}

}  // namespace
