// Search, check and copy through the exported functions of a copy of libtrimel.so whose
// plugin folders hold test-double plugins: ordering, fallbacks, passing values unchanged and
// the library's life from TRIMEL_Initialize to TRIMEL_UnInitialize.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/plugin_tree.h"
#include "trimel.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// The exports of one loaded copy of the library.
class Library {
  public:
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing one shows
    // as a failed dlopen here and not in the middle of a test. RTLD_LOCAL keeps this copy's
    // symbols out of the lookups of libraries loaded later. The function pointers are then filled
    // by name, one Bind each.
    explicit Library(const std::string &path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        Bind(Initialize, "TRIMEL_Initialize");
        Bind(UnInitialize, "TRIMEL_UnInitialize");
        Bind(CheckFileName, "TRIMEL_CheckFileName");
        Bind(CheckFolder, "TRIMEL_CheckFolder");
        Bind(SearchDay, "TRIMEL_SearchDay");
        Bind(SearchFile, "TRIMEL_SearchFile");
        Bind(SearchEvent, "TRIMEL_SearchEvent");
        Bind(SearchAlarmFile, "TRIMEL_SearchAlarmFile");
        Bind(CopyFile, "TRIMEL_CopyFile");
    }
    // Stays loaded, as a host keeps it: what the library set up at load is never released
    // by unloading, and the leak check would count it.
    ~Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // The types come from the declarations in trimel.h, so a call through these members is checked
    // against the public signatures. dlsym matches by name alone and can't notice a changed
    // signature.
    decltype(&TRIMEL_Initialize) Initialize = nullptr;
    decltype(&TRIMEL_UnInitialize) UnInitialize = nullptr;
    decltype(&TRIMEL_CheckFileName) CheckFileName = nullptr;
    decltype(&TRIMEL_CheckFolder) CheckFolder = nullptr;
    decltype(&TRIMEL_SearchDay) SearchDay = nullptr;
    decltype(&TRIMEL_SearchFile) SearchFile = nullptr;
    decltype(&TRIMEL_SearchEvent) SearchEvent = nullptr;
    decltype(&TRIMEL_SearchAlarmFile) SearchAlarmFile = nullptr;
    decltype(&TRIMEL_CopyFile) CopyFile = nullptr;

  private:
    // Fn is deduced from the member passed in, which gives the cast its type. The fatal assertion
    // leaves only this function, so the constructor goes on and reports every export that is
    // missing, not just the first.
    template <typename Fn>
    void Bind(Fn &target, const char *name) {
        // The null test matters because glibc takes a null handle as RTLD_DEFAULT and would search
        // the whole process. A failed load could then bind to some other symbol of the same name.
        target = handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
        ASSERT_NE(target, nullptr) << name;
    }
    void *handle_ = nullptr;
};

// Cut to 32 bits it would become 0x76543210, so a value narrowed on its way to a plugin fails the
// comparison.
constexpr uintptr_t kWide = 0xFEDCBA9876543210ull;  // needs all 64 bits

// Tests add plugins and settings to the tree first and load the library afterwards, because
// TRIMEL_Initialize is what finds the plugins. Each plugin is steered and observed through its
// DoubleScript, and the journal collects the calls of all attached plugins in one ordered list.
class ExportsTest : public ::testing::Test {
  protected:
    ExportsTest() {
        // The application directory is the library's folder, so the log stays in the tree.
        tree_.AddFile("AppPath.INI", "[APPPATH]\nSRC_TYPE=1\n");
    }
    // Runs before the members are destroyed, so the plugins are un-initialised while the tree
    // still exists. A test that has already called UnInitialize may still end here, since a
    // repeated call does nothing.
    void TearDown() override {
        if (library_) library_->UnInitialize();
    }
    // A fresh copy of the library beside the tree's plugin folders, initialised.
    Library *LoadLibrary() {
        // The result of Initialize is not checked here; a library that failed to start shows up in
        // the calls a test makes next. The fixture keeps ownership, so the returned pointer lasts
        // until library_ is replaced.
        library_ = std::make_unique<Library>(tree_.CopyLibrary());
        library_->Initialize();
        return library_.get();
    }
    // Joins the contents of all files in the log folder, or gives an empty string when there is no
    // folder. The directory order is unspecified, so callers may search for single lines but not
    // rely on order between files. Binary mode keeps the \r\n endings that the searches include.
    std::string LogText() const {
        std::string text;
        const std::string folder = tree_.Root() + "Log/";
        if (!fs::exists(folder)) return text;
        for (const auto &entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
    PluginTree tree_;
    CallJournal journal_;
    std::unique_ptr<Library> library_;
};

// The settings map .grec to three libraries, of which libfolix_gone.so does not exist and must be
// passed over without a trace. The plugin built as "none" has no name check and so never shows in
// the lists. libfolix_z.so is not mapped and can only be reached through the name checks.
TEST_F(ExportsTest, CheckFileNameTriesTheMappedPluginsFirstThenEveryNameCheck) {
    tree_.WriteSettings("[CONFIG]\nFOLIX=.grec-libfolix_gone.so,libfolix_k1.so,libfolix_k2.so;\n");
    DoubleScript *k1 = tree_.AddPlugin("plugin/folix_k/libfolix_k1.so", "all");
    DoubleScript *k2 = tree_.AddPlugin("plugin/folix_k/libfolix_k2.so", "lean");
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "none");
    DoubleScript *z = tree_.AddPlugin("plugin/folix_z/libfolix_z.so", "all");
    for (DoubleScript *s : {k1, k2, a, z}) journal_.Attach(s);
    auto library = LoadLibrary();
    // Drops the entries made while the library was initialising, so that the first case compares
    // only its own calls.
    journal_.Take();

    // The five numbers are the codes the plugins are told to return, with 0 meaning accepted. In
    // the first case k1 fails its open with 3 and k2 opens with 0, so k2 is reported and no name
    // check runs. In the second the opens fail with 2 and 9, k1's name check refuses with 1, k2's
    // accepts with 0, and z is not asked. The upper-case .GREC path also shows that the extension
    // is matched without regard to case.
    struct Case {
        const char *path;
        int k1Open, k2Open, k1Name, k2Name, zName;
        int expected;
        const char *plugin;
        Names calls;
    } cases[] = {
        // Trial opens in list order, each followed by a close with whatever handle it left.
        {"/rec/CLIP.GREC",
         3,
         0,
         0,
         0,
         0,
         0,
         "libfolix_k2.so",
         {"libfolix_k1.so:FEOpenFile", "libfolix_k1.so:FECloseFile", "libfolix_k2.so:FEOpenFile",
          "libfolix_k2.so:FECloseFile"}},
        // Every trial open fails: the name checks in registry order decide.
        {"/rec/clip.grec",
         2,
         9,
         1,
         0,
         0,
         0,
         "libfolix_k2.so",
         {"libfolix_k1.so:FEOpenFile", "libfolix_k1.so:FECloseFile", "libfolix_k2.so:FEOpenFile",
          "libfolix_k2.so:FECloseFile", "libfolix_k1.so:CheckFileName",
          "libfolix_k2.so:CheckFileName"}},
        // No extension (the dot is in a folder name): straight to the name checks.
        {"/rec.d/clip",
         0,
         0,
         1,
         1,
         0,
         0,
         "libfolix_z.so",
         {"libfolix_k1.so:CheckFileName", "libfolix_k2.so:CheckFileName",
          "libfolix_z.so:CheckFileName"}},
        // Nobody reads it.
        {"/rec/clip.avi",
         0,
         0,
         1,
         1,
         1,
         1,
         nullptr,
         {"libfolix_k1.so:CheckFileName", "libfolix_k2.so:CheckFileName",
          "libfolix_z.so:CheckFileName"}},
    };
    for (const Case &c : cases) {
        k1->results[kFEOpenFile] = c.k1Open;
        k2->results[kFEOpenFile] = c.k2Open;
        k1->results[kCheckFileName] = c.k1Name;
        k2->results[kCheckFileName] = c.k2Name;
        z->results[kCheckFileName] = c.zName;
        k1->openHandle = 0xAA00000000AAull;
        char name[260];
        // Filling the buffer makes a write visible even when the call fails. The terminator at the
        // end keeps the string comparison inside the buffer.
        memset(name, '#', sizeof name);
        name[259] = '\0';
        EXPECT_EQ(library->CheckFileName(c.path, name), c.expected) << c.path;
        EXPECT_EQ(journal_.Take(), c.calls) << c.path;
        if (c.plugin)
            EXPECT_STREQ(name, c.plugin) << c.path;
        else
            EXPECT_EQ(name[0], '#') << "out buffer untouched";
    }
    // The trial open's arguments: the path as given, channel 0, no parameters, flag 0.
    k1->results[kFEOpenFile] = 0;
    // The loop's opens have already left zeros in these fields. Setting them to -1 first means the
    // zeros checked below can only come from this call.
    k1->channel = k1->paramCount = k1->openFlag = -1;
    char name[260] = {};
    EXPECT_EQ(library->CheckFileName("/rec/Clip.Grec", name), 0);
    EXPECT_STREQ(name, "libfolix_k1.so");
    // The double stores lastHandle on close, not on open, so this proves that the trial's close
    // received the handle its open returned. The value needs more than 32 bits and would not
    // survive narrowing.
    EXPECT_EQ(k1->lastHandle, 0xAA00000000AAull);
    // Only the lookup ignores case; the plugin must get the path with its own spelling, which
    // matters on a case-sensitive file system.
    EXPECT_STREQ(k1->path, "/rec/Clip.Grec");
    EXPECT_EQ(k1->channel, 0);
    EXPECT_EQ(k1->paramCount, 0);
    EXPECT_EQ(k1->openFlag, 0);
    // A null path is refused with 1 before the name buffer is needed, so that may be null too.
    EXPECT_EQ(library->CheckFileName(nullptr, nullptr), 1);
}

// The plugins are asked in name order, and one without a folder check (b) is skipped. In these
// calls 0 and 3 end the search and are returned as they are, while 2, 4 and 1 hand it on to the
// next plugin.
TEST_F(ExportsTest, CheckFolderStopsAtTheFirstAcceptingPluginAndPassesValuesUnchanged) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "none");
    DoubleScript *c = tree_.AddPlugin("plugin/folix_c/libfolix_c.so", "lean");
    DoubleScript *d = tree_.AddPlugin("plugin/folix_d/libfolix_d.so", "all");
    for (DoubleScript *s : {a, b, c, d}) journal_.Attach(s);
    auto library = LoadLibrary();
    journal_.Take();
    char name[260] = "untouched";

    // With a at 2 and c at 3, the search passes a, skips b and stops at c, so d must be missing
    // from the journal.
    a->results[kCheckFolder] = 2;
    c->results[kCheckFolder] = 3;
    EXPECT_EQ(library->CheckFolder(kWide, 2, 3, 4, name, 5, kWide - 1), 3);
    EXPECT_STREQ(name, "libfolix_c.so");
    EXPECT_EQ(journal_.Take(), (Names{"libfolix_a.so:CheckFolder", "libfolix_c.so:CheckFolder"}));
    // The name buffer sits between the fourth and fifth values in the export but is not passed to
    // the plugin, which gets the other six in order. Wide numbers at both ends catch narrowing in
    // the first and the last position.
    const FOLIX_VALUE expected[6] = {kWide, 2, 3, 4, 5, kWide - 1};
    EXPECT_EQ(memcmp(c->values, expected, sizeof expected), 0);

    // c now refuses with 4, so the search goes on to d, whose 0 is accepted.
    c->results[kCheckFolder] = 4;
    d->results[kCheckFolder] = 0;
    EXPECT_EQ(library->CheckFolder(1, 2, 3, 4, name, 5, 6), 0);
    EXPECT_STREQ(name, "libfolix_d.so");

    d->results[kCheckFolder] = 1;
    // The previous call wrote a plugin name here, so the marker is restored to show that a search
    // nobody accepts leaves the buffer alone.
    strcpy(name, "untouched");
    EXPECT_EQ(library->CheckFolder(1, 2, 3, 4, name, 5, 6), 1);
    EXPECT_STREQ(name, "untouched");
}

// The plugin name selects the plugin and is not forwarded; the remaining arguments close up around
// it.
TEST_F(ExportsTest, SearchesReachTheNamedPluginWithTheirValuesAndResults) {
    DoubleScript *full = tree_.AddPlugin("plugin/folix_f/libfolix_full.so", "all");
    DoubleScript *lean = tree_.AddPlugin("plugin/folix_l/libfolix_lean.so", "lean");
    auto library = LoadLibrary();
    // Each function gets a different answer, so a call sent to the wrong one is noticed. None of
    // them is 1, the fallback for a plugin or function that can't be found. The -5 shows that
    // negative results are not altered either.
    full->results[kSearchDay] = 17;
    full->results[kSearchFile] = -5;
    full->results[kSearchEvent] = 0;
    full->results[kSearchAlarmFile] = 8;
    lean->results[kSearchFile] = 21;

    EXPECT_EQ(library->SearchDay(kWide, "libfolix_full.so", 2, 3), 17);
    EXPECT_EQ(full->values[0], kWide);
    // The wide value moves one place along with each search, so between them the three calls cover
    // all three positions. Here it is the export's third argument but the plugin's second value,
    // as the name is taken out.
    EXPECT_EQ(library->SearchFile(1, "libfolix_full.so", kWide, 3), -5);
    EXPECT_EQ(full->values[1], kWide);
    EXPECT_EQ(library->SearchEvent(1, "libfolix_full.so", 2, kWide), 0);
    EXPECT_EQ(full->values[2], kWide);
    EXPECT_EQ(library->SearchAlarmFile(1, 2, "libfolix_full.so", 3, kWide), 8);
    const FOLIX_VALUE alarm[4] = {1, 2, 3, kWide};
    EXPECT_EQ(memcmp(full->values, alarm, sizeof alarm), 0);

    // Without an alarm search the plugin's file search gets the last three values.
    EXPECT_EQ(library->SearchAlarmFile(1, 2, "libfolix_lean.so", 3, kWide), 21);
    const FOLIX_VALUE fallback[3] = {2, 3, kWide};
    EXPECT_EQ(memcmp(lean->values, fallback, sizeof fallback), 0);
    // The 21 came from the file search, called exactly once; the alarm search's first value, 1,
    // was dropped on the way.
    EXPECT_EQ(lean->calls[kSearchFile], 1);
    EXPECT_EQ(library->SearchDay(1, "libfolix_lean.so", 2, 3), 1);
    EXPECT_EQ(library->SearchEvent(1, "libfolix_lean.so", 2, 3), 1);

    // Names must match exactly, so the upper-case spelling is as unknown as an invented name, and
    // empty and null are answered the same way without a crash.
    for (const char *unknown :
         std::initializer_list<const char *>{"libfolix_none.so", "LIBFOLIX_FULL.SO", "", nullptr}) {
        EXPECT_EQ(library->SearchDay(1, unknown, 2, 3), 1);
        EXPECT_EQ(library->SearchFile(1, unknown, 2, 3), 1);
        EXPECT_EQ(library->SearchEvent(1, unknown, 2, 3), 1);
        EXPECT_EQ(library->SearchAlarmFile(1, 2, unknown, 3, 4), 1);
    }
    // Still the one direct call from above: neither the unknown names nor the lean plugin's
    // fallback reached this plugin.
    EXPECT_EQ(full->calls[kSearchFile], 1);

    // Read while the library is still initialised, so the lines must already be in the file and
    // not held back until UnInitialize.
    const std::string log = LogText();
    EXPECT_NE(log.find("CFolixMgr::SearchFile --- 1 libfolix_full.so\r\n"), std::string::npos);
    EXPECT_NE(log.find("CFolixMgr::SearchFile  ---- 2\r\n"), std::string::npos);
}

// With a plugin that has its own copy function, the result and paths belong to the plugin. One
// without it gets a plain file copy, which returns 0 for success and 1 for failure.
TEST_F(ExportsTest, CopyUsesThePluginOrAPlainCopyAndOnlyTheLowByteOfFailIfExists) {
    DoubleScript *full = tree_.AddPlugin("plugin/folix_f/libfolix_full.so", "all");
    tree_.AddPlugin("plugin/folix_l/libfolix_lean.so", "lean");
    tree_.AddFile("data/source.grec", "recording");
    tree_.AddFile("data/present.grec", "old");
    const std::string source = tree_.Root() + "data/source.grec";
    const std::string present = tree_.Root() + "data/present.grec";
    auto library = LoadLibrary();
    // Gives an empty string for a file that can't be opened, which differs from both contents used
    // here.
    auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    full->results[kFECopyFile] = 6;
    // The flag is cut to its low byte and then reduced to 0 or 1. So 256 (0x100) and 0x7F00 have a
    // low byte of 0 and pass 0, 0x101 passes 1, and -1 has the low byte 0xFF and passes 1, not
    // 255.
    struct PluginCase {
        int failIfExists;
        int passed;
    } pluginCases[] = {{0, 0}, {1, 1}, {256, 0}, {0x101, 1}, {-1, 1}, {0x7F00, 0}};
    for (const PluginCase &c : pluginCases) {
        EXPECT_EQ(library->CopyFile("libfolix_full.so", "/s", "/d", c.failIfExists), 6);
        EXPECT_EQ(full->failIfExists, c.passed) << c.failIfExists;
    }
    EXPECT_STREQ(full->path, "/s");
    EXPECT_STREQ(full->destination, "/d");

    // The plain copy of a plugin without its own.
    EXPECT_EQ(library->CopyFile("libfolix_lean.so", source.c_str(), present.c_str(), 1), 1);
    // The refused copy must leave the existing file's contents as they were.
    EXPECT_EQ(read(present), "old");
    // The same low-byte rule holds for the plain copy: 256 counts as 0, so the existing file is
    // replaced.
    EXPECT_EQ(library->CopyFile("libfolix_lean.so", source.c_str(), present.c_str(), 256), 0);
    EXPECT_EQ(read(present), "recording");
    const std::string fresh = tree_.Root() + "data/fresh.grec";
    // The flag is 1, but the destination does not exist yet, so nothing stands in the way of the
    // copy.
    EXPECT_EQ(library->CopyFile("libfolix_lean.so", source.c_str(), fresh.c_str(), 1), 0);
    EXPECT_EQ(read(fresh), "recording");
    EXPECT_EQ(library->CopyFile("libfolix_lean.so", (source + ".missing").c_str(),
                                (fresh + "2").c_str(), 0),
              1);
    EXPECT_EQ(library->CopyFile("libfolix_lean.so", (tree_.Root() + "data").c_str(),
                                (fresh + "3").c_str(), 0),
              1);  // a folder is no source
    // The source is good, yet an unknown plugin gets no plain copy: that fallback needs a
    // registered plugin that lacks the function.
    EXPECT_EQ(library->CopyFile("libfolix_unknown.so", source.c_str(), (fresh + "4").c_str(), 0),
              1);
    // A failed copy must not leave an empty destination behind, so the source has to be found
    // usable before the destination is created.
    EXPECT_FALSE(fs::exists(fresh + "2"));
    EXPECT_FALSE(fs::exists(fresh + "3"));
    EXPECT_FALSE(fs::exists(fresh + "4"));
}

// The library is loaded by hand and not through LoadLibrary, because the first checks need it
// before TRIMEL_Initialize.
TEST_F(ExportsTest, LibraryLifeFromInitializeToRepeatedUnInitialize) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "all");
    DoubleScript *beside = tree_.AddPlugin("libfolix_beside.so", "all");
    for (DoubleScript *s : {a, b, beside}) {
        journal_.Attach(s);
        // 12 and 0 differ from the fallback 1, so each answer tells whether a plugin was reached.
        s->results[kSearchDay] = 12;
        s->results[kCheckFolder] = 0;
    }
    library_ = std::make_unique<Library>(tree_.CopyLibrary());
    Library &library = *library_;
    char name[260] = {};

    // Before TRIMEL_Initialize there are no plugins.
    EXPECT_EQ(library.SearchDay(1, "libfolix_a.so", 2, 3), 1);
    EXPECT_EQ(library.CheckFolder(1, 2, 3, 4, name, 5, 6), 1);
    // UnInitialize without an Initialize succeeds and calls no plugin.
    EXPECT_EQ(library.UnInitialize(), 0);
    EXPECT_EQ(journal_.Take(), Names{});

    EXPECT_EQ(library.Initialize(), 0);
    // The plugin beside the library is attached to the journal as well, so its absence here means
    // it was not initialised.
    EXPECT_EQ(journal_.Take(), (Names{"libfolix_a.so:Initialize", "libfolix_b.so:Initialize"}));
    EXPECT_EQ(library.SearchDay(1, "libfolix_a.so", 2, 3), 12);
    EXPECT_EQ(library.SearchDay(1, "libfolix_beside.so", 2, 3), 1);  // not in a plugin folder
    // Removes the search just made, so that the next list holds only the un-initialise calls.
    journal_.Take();

    EXPECT_EQ(library.UnInitialize(), 0);
    EXPECT_EQ(journal_.Take(), (Names{"libfolix_a.so:UnInitialize", "libfolix_b.so:UnInitialize"}));
    EXPECT_EQ(library.UnInitialize(), 0);
    EXPECT_EQ(journal_.Take(), Names{});
    EXPECT_EQ(library.SearchDay(1, "libfolix_a.so", 2, 3), 1);

    // A new TRIMEL_Initialize finds and loads the plugins anew.
    EXPECT_EQ(library.Initialize(), 0);
    EXPECT_EQ(library.SearchDay(1, "libfolix_b.so", 2, 3), 12);
    // The script's counts carry on across the unload: one call from the first Initialize and one
    // from the second.
    EXPECT_EQ(a->calls[kInitialize], 2);
    EXPECT_EQ(beside->calls[kInitialize], 0);
}

// The library has to find its folder from where its file really is. The link's folder holds no
// plugins, and the relative path it was loaded by no longer leads anywhere once the working folder
// has changed.
TEST_F(ExportsTest, LibraryLoadedThroughARelativeLinkFindsItsPluginsAfterTheHostMovesAway) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    a->results[kSearchDay] = 12;
    const std::string copy = tree_.CopyLibrary();
    // The host loads "./host/libtrimel.so", a link in another folder to the copy beside the
    // plugin folders, then changes its working folder before initialising the library.
    const fs::path hostRoot = fs::path(tree_.Root()).parent_path().string() + "-host";
    // This folder lies next to the tree, not in it. A link left by an earlier run would make
    // create_symlink throw.
    fs::remove_all(hostRoot);
    fs::create_directories(hostRoot / "host");
    fs::create_symlink(copy, hostRoot / "host" / "libtrimel.so");
    const fs::path original = fs::current_path();
    // The working folder belongs to the whole process, so it is put back on every way out of the
    // test, exceptions included; later tests would otherwise run from the wrong place.
    struct Restore {
        fs::path folder;
        ~Restore() { fs::current_path(folder); }
    } restore{original};
    fs::current_path(hostRoot);
    // A path with a slash is resolved against the working folder at the moment of dlopen, so the
    // load has to sit between the two folder changes.
    library_ = std::make_unique<Library>("./host/libtrimel.so");
    fs::current_path("/");
    EXPECT_EQ(library_->Initialize(), 0);
    EXPECT_EQ(library_->SearchDay(1, "libfolix_a.so", 2, 3), 12);
    EXPECT_EQ(a->calls[kInitialize], 1);
}

}  // namespace
