// Folder rules, list splitting, folder creation and the size limit of a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "common/paths.h"

namespace fs = std::filesystem;

namespace {

std::string FreshFolder(const std::string &name) {
    const fs::path folder = fs::path(TRIMEL_TEST_TMP) / "common_paths" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string() + "/";
}

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

void WriteSized(const std::string &path, size_t bytes, time_t mtime) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    utimbuf times{mtime, mtime};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

std::string HostFolder() { return fs::canonical("/proc/self/exe").parent_path().string() + "/"; }

class PathsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        trimel::hooks::SetLibraryFile("");
        trimel::hooks::SetTickSource(nullptr);
    }
};

TEST(SplitList, ItemsAreAppendedAndEmptyItemsKept) {
    struct Case {
        const char *text;
        std::vector<std::string> items;
    } cases[] = {
        {"a;b", {"a", "b"}}, {"a;b;", {"a", "b", ""}}, {";a", {"", "a"}},         {"", {""}},
        {"x", {"x"}},        {";;", {"", "", ""}},     {" a ; b", {" a ", " b"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> list;
        trimel::SplitList(c.text, ';', list);
        EXPECT_EQ(list, c.items) << "text: '" << c.text << "'";
    }
    std::vector<std::string> list{"a", "b"};
    trimel::SplitList("c", ';', list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MakeFolderPath, CreatesEveryMissingLevelAndAcceptsAnExistingFolder) {
    const std::string root = FreshFolder("make");
    const std::string deep = root + "one/two/three/";
    EXPECT_TRUE(trimel::MakeFolderPath(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(trimel::MakeFolderPath(deep));
    WriteText(root + "file", "x");
    EXPECT_FALSE(trimel::MakeFolderPath(root + "file/sub/"));
    EXPECT_TRUE(trimel::FileExists(root + "file"));
    EXPECT_FALSE(trimel::FileExists(deep));
    EXPECT_FALSE(trimel::FileExists(root + "missing"));
}

TEST_F(PathsTest, LibraryNamesAndSettingsFileFollowTheLibraryFile) {
    const std::string folder = FreshFolder("names");
    trimel::hooks::SetLibraryFile(folder + "libtrimel.so");
    EXPECT_EQ(trimel::GetLibraryFileName(nullptr, false), "libtrimel.so");
    EXPECT_EQ(trimel::GetLibraryFileName(nullptr, true), "libtrimel");
    EXPECT_EQ(trimel::GetModuleDirectory(trimel::GetLibraryModule()), folder);
    EXPECT_EQ(trimel::GetLibraryIniPath(nullptr), folder + "libtrimel.ini");
    EXPECT_EQ(trimel::GetModuleDirectory(nullptr), HostFolder());

    trimel::hooks::SetLibraryFile(folder + "plainname");
    EXPECT_EQ(trimel::GetLibraryIniPath(nullptr), folder + ".ini");
}

TEST_F(PathsTest, VersionedLibraryFilesKeepTheLibrarysSettingsNames) {
    const std::string folder = FreshFolder("versioned");
    struct Case {
        const char *file, *name, *ini;
    } cases[] = {
        {"libtrimel.so.1", "libtrimel.so", "libtrimel.ini"},
        {"libtrimel.so.1.0.0", "libtrimel.so", "libtrimel.ini"},
        // Only a dotted number after ".so" is a version.
        {"libtrimel.so.1.", "libtrimel.so.1.", "libtrimel.so.1.ini"},
        {"libtrimel.so.old", "libtrimel.so.old", "libtrimel.so.ini"},
        {"libtrimel.so.", "libtrimel.so.", "libtrimel.so.ini"},
        {".so.1", ".so.1", ".so.ini"},
    };
    for (const Case &c : cases) {
        trimel::hooks::SetLibraryFile(folder + c.file);
        EXPECT_EQ(trimel::GetLibraryFileName(nullptr, false), c.name) << c.file;
        EXPECT_EQ(trimel::GetLibraryIniPath(nullptr), folder + c.ini) << c.file;
    }
}

TEST_F(PathsTest, RealModuleIsTheFileHoldingTheLibraryCode) {
    // Linked statically into this test, the library's module is the test executable.
    EXPECT_EQ(trimel::GetModuleDirectory(trimel::GetLibraryModule()), HostFolder());
    EXPECT_EQ(trimel::GetHostBaseName(), "common_paths_test");
}

TEST_F(PathsTest, ApplicationDirectoryRules) {
    struct Case {
        const char *name;
        const char *ini;       // nullptr: no AppPath.INI
        std::string expected;  // relative to the library folder; "<host>" for the host folder
    } cases[] = {
        {"absent", nullptr, "<host>"},
        {"type0", "[APPPATH]\nSRC_TYPE=0\nAPPEND=data/\n", "<host>"},
        {"emptyappend", "[AppPath]\nsrc_type=1\nAPPEND=\n", ""},
        {"noappend", "[APPPATH]\nSRC_TYPE=1\n", ""},
        {"relative", "[APPPATH]\nSRC_TYPE=1\nAPPEND=../data/\n", "../data/"},
        {"below", "[APPPATH]\nSRC_TYPE=7\nAPPEND=sub/dir/\n", "sub/dir/"},
    };
    for (const Case &c : cases) {
        const std::string folder = FreshFolder(std::string("app_") + c.name) + "lib/";
        fs::create_directories(folder);
        if (c.ini) WriteText(folder + "AppPath.INI", c.ini);
        trimel::hooks::SetLibraryFile(folder + "libtrimel.so");
        std::string expected = c.expected == "<host>" ? HostFolder() : folder + c.expected;
        expected = fs::path(expected).lexically_normal().string();
        EXPECT_EQ(trimel::GetAppDirectory(), expected) << c.name;
        // Cached: a changed file does not change the answer.
        WriteText(folder + "AppPath.INI", "[APPPATH]\nSRC_TYPE=1\nAPPEND=elsewhere/\n");
        EXPECT_EQ(trimel::GetAppDirectory(), expected) << c.name;
    }
}

TEST(TrimFolder, DeletesOldestFilesUntilBelowTheLimit) {
    const std::string folder = FreshFolder("trim");
    const time_t base = time(nullptr) - 86400;
    // 7 MiB: a..g of 1 MiB each, f the oldest, then a, then the rest.
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
    const int ageOrder[] = {1, 2, 3, 4, 5, 0, 6};
    for (int i = 0; i < 7; ++i) WriteSized(folder + names[i], 1048576, base + ageOrder[i] * 60);
    fs::create_directories(folder + "sub");
    trimel::TrimFolder(folder, 5);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    // 7 -> 6 -> 5 (not below) -> 4: f, a and b go.
    EXPECT_EQ(left, (std::vector<std::string>{"c", "d", "e", "g", "sub"}));

    trimel::TrimFolder(folder, 5);  // already below: nothing goes
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
}

uint32_t g_fakeTicks = 0;
uint32_t AdvancingTicks() { return g_fakeTicks += 400; }  // each reading is 400 ms later

TEST_F(PathsTest, TrimFolderTimeLimitsEmptyTheFolderOldestFirstForThreeSeconds) {
    const std::string folder = FreshFolder("trim_slow");
    const time_t base = time(nullptr) - 86400;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d", i);
        WriteSized(folder + name, 10, base + (19 - i) * 60);  // f19 oldest
    }
    g_fakeTicks = 0xFFFFF000u;  // the limits must survive the tick count wrapping
    trimel::hooks::SetTickSource(AdvancingTicks);
    // Far below the limit, but the listing outlasts one second, so files are deleted anyway:
    // deletion starts at one reading and stops once a later one is 3000 ms on.
    trimel::TrimFolder(folder, 100);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 20 - 8; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d", i);
        expected.push_back(name);
    }
    EXPECT_EQ(left, expected);  // the eight oldest (f19..f12) went
}

}  // namespace
