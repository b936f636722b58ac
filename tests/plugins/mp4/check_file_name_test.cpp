// TRIMEL_CheckFileName of the built libtrimel.so names the plugin that reads common media:
// through the extension map (.mp4, .h264) or through the plugins' own name check.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>

#include "plugins/media_tool.h"
#include "trimel.h"

namespace {

// Asks the loader library which plugin reads a file, calling it only through symbols looked up at
// run time. The fixture opens libtrimel.so, resolves three functions and initializes the library
// before the test body; teardown undoes this in reverse order. The test makes real clips with
// ffmpeg, passes each path to the check and compares both the return code and the plugin name left
// in the caller's buffer.
class CheckFileNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = dlopen((std::string(TRIMEL_LIB_DIR) + "/libtrimel.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A fatal failure here skips the test body, yet TearDown still runs, so the pointers start
        // null and are tested there before use.
        ASSERT_NE(library_, nullptr) << dlerror();
        initialize_ = reinterpret_cast<int (*)()>(dlsym(library_, "TRIMEL_Initialize"));
        uninitialize_ = reinterpret_cast<int (*)()>(dlsym(library_, "TRIMEL_UnInitialize"));
        check_ = reinterpret_cast<int (*)(const char *, char *)>(
            dlsym(library_, "TRIMEL_CheckFileName"));
        ASSERT_TRUE(initialize_ && uninitialize_ && check_);
        ASSERT_EQ(initialize_(), 0);
    }
    void TearDown() override {
        if (uninitialize_) uninitialize_();
        if (library_) dlclose(library_);
    }
    void *library_ = nullptr;
    int (*initialize_)() = nullptr;
    int (*uninitialize_)() = nullptr;
    int (*check_)(const char *, char *) = nullptr;
};

}  // namespace

TEST_F(CheckFileNameTest, CommonMediaFindTheirPlugins) {
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                            "-t", "1"};
    // The codec options go after the shared input options, because ffmpeg applies options to the
    // output file that follows them.
    auto make = [&](const std::string &name, std::vector<std::string> codec) {
        std::vector<std::string> args = video;
        args.insert(args.end(), codec.begin(), codec.end());
        return trimel_test::Make(name, args);
    };
    struct Case {
        std::string path;
        int result;
        const char *plugin;
    } cases[] = {
        {make("check.mp4", {"-c:v", "libx264"}), 0, "libfolix_mp4.so"},  // extension map
        {make("check.MKV", {"-c:v", "libx265", "-x265-params", "log-level=none"}), 0,
         "libfolix_mp4.so"},  // name check
        {make("check.ts", {"-c:v", "libx264"}), 0, "libfolix_mp4.so"},
        {make("check.h264", {"-c:v", "libx264"}), 0,
         "libfolix_pemu.so"},  // mp4 declines, pemu reads it
        {make("check.265", {"-c:v", "libx265", "-x265-params", "log-level=none"}), 0,
         "libfolix_pemu.so"},
        {trimel_test::TmpPath("check_missing.mp4"), 1, ""},
    };
    const std::string text = trimel_test::TmpPath("check_text.mp4");
    ASSERT_TRUE(trimel_test::WriteFile(text, "no recording\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Zeroed for each case, so an empty expected name also matches when the check writes
        // nothing.
        char name[260];
        std::memset(name, 0, sizeof name);
        EXPECT_EQ(check_(c.path.c_str(), name), c.result);
        EXPECT_STREQ(name, c.plugin);
    }
    // A matching extension is not enough: a text file called .mp4 gives 1, as the missing file
    // does.
    char name[260] = {};
    EXPECT_EQ(check_(text.c_str(), name), 1);
}
