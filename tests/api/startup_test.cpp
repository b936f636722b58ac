// The library's start-up and shutdown as a host sees them, with a display library that records
// what reaches it: the watermark switch at once, the watermark picture and the display start
// at TRIMEL_Initialize, nothing at TRIMEL_UnInitialize.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "trimel.h"

namespace fs = std::filesystem;

namespace {

// A minimal PNG picture (1 x 1, opaque).
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92,
    0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

template <typename Fn>
Fn Bind(void *library, const char *name) {
    void *symbol = library ? dlsym(library, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
}

TEST(StartUp, WatermarkAndDisplayLibraryFollowTheLibrarysLife) {
    // A library folder that is also the application directory, with the recording display
    // library as libprismo.so beside libtrimel.so.
    const fs::path folder = fs::path(TRIMEL_TEST_TMP) / "api_startup";
    fs::remove_all(folder);
    fs::create_directories(folder / "Theme");
    fs::copy_file(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so", folder / "libtrimel.so");
    fs::copy_file(DISPLAY_JOURNAL_LIBRARY, folder / "libprismo.so");
    std::ofstream(folder / "AppPath.INI") << "[APPPATH]\nSRC_TYPE=1\n";
    const std::string picture = (folder / "Theme" / "watermark.dat").string();

    void *library = dlopen((folder / "libtrimel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto initialize = Bind<decltype(&TRIMEL_Initialize)>(library, "TRIMEL_Initialize");
    auto uninitialize = Bind<decltype(&TRIMEL_UnInitialize)>(library, "TRIMEL_UnInitialize");
    auto setWatermark =
        Bind<decltype(&TRIMEL_SetCorvaneWatermark)>(library, "TRIMEL_SetCorvaneWatermark");

    EXPECT_EQ(uninitialize(), 0);  // before any TRIMEL_Initialize: nothing to release
    EXPECT_EQ(setWatermark(1), 0);
    void *display = dlopen((folder / "libprismo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(display, nullptr) << "switching the watermark loads the display library";
    auto take = Bind<const char *(*)()>(display, "display_journal_take");
    EXPECT_EQ(std::string(take()), "EnableWatermark 1\n");

    // No watermark picture yet: the display library only starts.
    EXPECT_EQ(initialize(), 0);
    EXPECT_EQ(std::string(take()), "Initialize\n");

    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char *>(kPng), sizeof kPng);
    EXPECT_EQ(initialize(), 0);
    EXPECT_EQ(std::string(take()), "SetWatermarkFile " + picture + "\nInitialize\n");

    EXPECT_EQ(uninitialize(), 0);
    EXPECT_EQ(uninitialize(), 0);
    EXPECT_EQ(setWatermark(0), 0);
    EXPECT_EQ(std::string(take()), "EnableWatermark 0\n");  // the display library keeps running
    dlclose(display);
    // libtrimel stays loaded, as a host keeps it.
}

}  // namespace
