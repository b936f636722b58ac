// The kwn plugin as libtrimel.so finds and uses it: check, searches and copy pass our values
// through the library unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "folix_kwn.h"
#include "grec_writer.h"
#include "info_frame.h"
#include "trimel.h"

namespace fs = std::filesystem;

namespace {

// Builds a three-second recording with CGrecWriter, then loads libtrimel.so at run time and calls
// its exported functions through pointers looked up by name. The checks must name the kwn plugin
// for the file and its folder, and that same name is passed to the searches and the copy. Search
// requests and results travel as addresses cast to uintptr_t, so the structs behind them must stay
// alive during each call. TRIMEL_Initialize comes before these calls and TRIMEL_UnInitialize after
// them.
constexpr uint64_t kBegin = 1797314400000000ull;  // 2026-12-15 06:00:00 UTC

class Library {
  public:
    Library() {
        // RTLD_NOW resolves functions at load time, so an unresolved one shows up in Loaded() and
        // not in the middle of a call. RTLD_NODELETE keeps the code mapped after dlclose.
        lib_ =
            dlopen((fs::path(TRIMEL_LIB_DIR) / "libtrimel.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    ~Library() {
        if (lib_) dlclose(lib_);
    }
    // Fn is a function type such as int() or the decltype of a declared function, so a call is
    // checked against the header's signature. The result is null if the library did not load or
    // has no such symbol.
    template <typename Fn>
    Fn *Get(const char *name) const {
        return lib_ ? reinterpret_cast<Fn *>(dlsym(lib_, name)) : nullptr;
    }
    bool Loaded() const { return lib_ != nullptr; }

  private:
    void *lib_ = nullptr;
};

// One camera, a key frame a second, a GPS fix in every info frame, a panic status from 1 s.
void WriteRecording(const fs::path &file) {
    grec::Header h;
    h.beginUs = kBegin;
    CGrecWriter w;
    ASSERT_TRUE(w.Open(file.string(), h)) << w.Error();
    for (int s = 0; s < 3; ++s) {
        const uint64_t t = kBegin + uint64_t(s) * 1000000;
        // A 4-byte start code and an H.264 IDR slice header; the last byte differs from second to
        // second.
        const uint8_t v[8] = {0, 0, 0, 1, 0x65, uint8_t(s)};
        ASSERT_TRUE(w.WriteFrame(0, grec::kKey, t, v, sizeof(v)));
        CInfoFrame info;
        info.hasGps = true;
        info.gps.fix = 1;
        info.gps.latitude = 22.5;
        info.gps.longitude = 113.25 + s;
        info.hasStatus = true;
        if (s >= 1) info.status[2] = {{KWN_KIND_PANIC, 1, 0, 1}, {}};
        const auto data = info.Encode();
        ASSERT_TRUE(w.WriteFrame(grec::kAllChannels, grec::kInfo, t, data.data(), data.size()));
    }
    ASSERT_TRUE(w.Finish());
}

TEST(KwnLibrary, SearchCheckAndCopyThroughLibtrimel) {
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    const fs::path root = fs::path(TRIMEL_TEST_TMP) / "kwn" / "library";
    // Leftovers of an earlier run would change the number of hits.
    fs::remove_all(root);
    fs::create_directories(root / "20261215");
    const fs::path file = root / "20261215" / "060000.grec";
    WriteRecording(file);

    ASSERT_EQ(lib.Get<int()>("TRIMEL_Initialize")(), 0);
    char plugin[260] = {};
    EXPECT_EQ(lib.Get<decltype(TRIMEL_CheckFileName)>("TRIMEL_CheckFileName")(file.c_str(), plugin),
              0);
    EXPECT_STREQ(plugin, "libfolix_kwn.so");

    const std::string rootText = root.string();
    char folderPlugin[260] = {};
    EXPECT_EQ(lib.Get<decltype(TRIMEL_CheckFolder)>("TRIMEL_CheckFolder")(
                  uintptr_t(rootText.c_str()), 0, 0, 0, folderPlugin, 0, 0),
              0);
    EXPECT_STREQ(folderPlugin, "libfolix_kwn.so");

    uint32_t days = 0;
    EXPECT_EQ(lib.Get<decltype(TRIMEL_SearchDay)>("TRIMEL_SearchDay")(
                  uintptr_t(rootText.c_str()), "libfolix_kwn.so", 202612, uintptr_t(&days)),
              0);
    // Bit 0 stands for day 1, so the 15th sets bit 14.
    EXPECT_EQ(days, 1u << 14);

    KWN_SEARCH q{rootText.c_str(), kBegin, kBegin + 10000000, 1, 0};
    KWN_FILEITEM items[2]{};
    // On entry the count is the room in the array, on return the number found, so it is set to 2
    // again before the next search.
    uint32_t n = 2;
    EXPECT_EQ(lib.Get<decltype(TRIMEL_SearchAlarmFile)>("TRIMEL_SearchAlarmFile")(
                  1u << KWN_KIND_PANIC, uintptr_t(&q), "libfolix_kwn.so", uintptr_t(items),
                  uintptr_t(&n)),
              0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(fs::path(items[0].path), file);
    KWN_EVENTITEM events[2]{};
    n = 2;
    EXPECT_EQ(lib.Get<decltype(TRIMEL_SearchEvent)>("TRIMEL_SearchEvent")(
                  uintptr_t(&q), "libfolix_kwn.so", uintptr_t(events), uintptr_t(&n)),
              0);
    ASSERT_EQ(n, 1u);
    // The panic status is present at 1 s and 2 s, yet it makes a single event that begins at the
    // first of them.
    EXPECT_EQ(events[0].beginUs, kBegin + 1000000);

    const fs::path copy = root / "copy.grec";
    EXPECT_EQ(lib.Get<decltype(TRIMEL_CopyFile)>("TRIMEL_CopyFile")("libfolix_kwn.so", file.c_str(),
                                                                    copy.c_str(), 1),
              0);
    EXPECT_EQ(fs::file_size(copy), fs::file_size(file));

    lib.Get<int()>("TRIMEL_UnInitialize")();
}

}  // namespace
