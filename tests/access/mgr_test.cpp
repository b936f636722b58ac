// Plugin loading, the registry, the extension map and opening recordings, driven in-process
// with the test-double plugins laid out in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/folix_mgr.h"
#include "access/plugin_tree.h"
#include "common/hooks.h"

namespace {

using Names = std::vector<std::string>;

class MgrTest : public ::testing::Test {
  protected:
    void SetUp() override { trimel::hooks::SetLibraryFile(tree_.Root() + "libtrimel.so"); }
    void TearDown() override {
        CFolixMgr::Destroy();
        trimel::hooks::SetLibraryFile("");
    }
    static Names Registered() {
        Names names;
        for (const auto &entry : CFolixMgr::Get()->GetRegistry()) names.push_back(entry.first);
        return names;
    }
    static Names MapOf(const std::string &extension) {
        const auto &map = CFolixMgr::Get()->GetExtensionMap();
        const auto found = map.find(extension);
        return found == map.end() ? Names{} : found->second;
    }
    PluginTree tree_;
    CallJournal journal_;
};

TEST_F(MgrTest, OnlyPluginLibrariesInPluginFoldersAreRegisteredInNameOrder) {
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "all");
    DoubleScript *a = tree_.AddPlugin("plugin/folix_z/libfolix_a.so", "all");
    DoubleScript *shadowed = tree_.AddPlugin("plugin/folix_zz/libfolix_a.so", "all");
    DoubleScript *bare = tree_.AddPlugin("plugin/folix_n/libfolix_none.so", "none");
    DoubleScript *beside = tree_.AddPlugin("libfolix_beside.so", "all");
    DoubleScript *outside = tree_.AddPlugin("plugin/other/libfolix_other.so", "all");
    DoubleScript *misnamed = tree_.AddPlugin("plugin/folix_b/folix_misnamed.so", "all");
    tree_.AddFile("plugin/folix_b/libfolix_text.so", "not a library");
    tree_.AddFile("plugin/folix_b/libfolix_dir.so/placeholder", "");
    tree_.AddFile("plugin/folix_file", "a file, not a plugin folder");
    const std::string longFolder = "plugin/folix_" + std::string(200, 'l') + "/";
    tree_.AddPlugin(longFolder + "libfolix_long.so", "all");

    CFolixMgr::Get()->Initialize();

    EXPECT_EQ(Registered(), (Names{"libfolix_a.so", "libfolix_b.so", "libfolix_none.so"}));
    EXPECT_EQ(a->calls[kInitialize], 1);
    EXPECT_EQ(b->calls[kInitialize], 1);
    EXPECT_EQ(shadowed->calls[kInitialize], 1);  // loaded and initialised, not registered
    for (DoubleScript *ignored : {beside, outside, misnamed})
        EXPECT_EQ(ignored->calls[kInitialize], 0);
    // Calls by name reach the plugin registered first; the bare library answers with fallbacks.
    a->results[kSearchDay] = 41;
    shadowed->results[kSearchDay] = 42;
    EXPECT_EQ(CFolixMgr::Get()->SearchDay(1, "libfolix_a.so", 2, 3), 41);
    EXPECT_EQ(CFolixMgr::Get()->SearchDay(1, "libfolix_none.so", 2, 3), 1);
    EXPECT_EQ(CFolixMgr::Get()->FindPlugin("LIBFOLIX_A.SO"), nullptr);
    EXPECT_EQ(bare->calls[kInitialize], 0);

    journal_.Attach(a);
    journal_.Attach(b);
    journal_.Attach(shadowed);
    CFolixMgr::Destroy();
    // Registry order; the unregistered duplicate is never un-initialised.
    EXPECT_EQ(journal_.Take(), (Names{"libfolix_a.so:UnInitialize", "libfolix_b.so:UnInitialize"}));
    EXPECT_EQ(Registered(), Names{});  // a new, empty manager
}

TEST_F(MgrTest, SecondInitializeAppendsListsAndRegistersNothingTwice) {
    DoubleScript *kwn = tree_.AddPlugin("plugin/folix_kwn/libfolix_kwn.so", "all");
    CFolixMgr *mgr = CFolixMgr::Get();
    mgr->Initialize();
    mgr->Initialize();
    EXPECT_EQ(Registered(), Names{"libfolix_kwn.so"});
    EXPECT_EQ(kwn->calls[kInitialize], 2);
    EXPECT_EQ(kwn->calls[kUnInitialize], 0);  // the extra load was only unloaded
    EXPECT_EQ(MapOf(".h264"), (Names{"libfolix_mp4.so", "libfolix_pemu.so", "libfolix_mp4.so",
                                     "libfolix_pemu.so"}));
    kwn->results[kSearchEvent] = 9;
    EXPECT_EQ(mgr->SearchEvent(1, "libfolix_kwn.so", 2, 3), 9);  // still in service
    CFolixMgr::Destroy();
    EXPECT_EQ(kwn->calls[kUnInitialize], 1);
}

TEST_F(MgrTest, ExtensionMapSettings) {
    const std::string longItem = "[CONFIG]\nFOLIX=.long-" + std::string(300, 'p') + ";.ok-k.so\n";
    struct Case {
        const char *settings;  // nullptr: no settings file
        std::vector<std::pair<std::string, Names>> expected;
    } cases[] = {
        {nullptr,
         {{".grec", {"libfolix_kwn.so"}},
          {".h264", {"libfolix_mp4.so", "libfolix_pemu.so"}},
          {".mp4", {"libfolix_mp4.so"}}}},
        {"[CONFIG]\nFOLIX=\n", {}},
        {"[config]\nfolix=.avi-libfolix_a.so\n", {{".avi", {"libfolix_a.so"}}}},
        {"[CONFIG]\nFOLIX=.mp4-A.so;.mp4-B.so;\n", {{".mp4", {"A.so", "B.so"}}}},
        {"[CONFIG]\nFOLIX=.MP4-A.so;nodash;;-x.so;.x-;.y- ;.z-  c.so d.so;.w-e.so,,f.so\n",
         {{".MP4", {"A.so"}}, {".w", {"e.so", "", "f.so"}}, {".z", {"c.so"}}}},
        {"[CONFIG]\nFOLIX=.a-b-c.so\n", {{".a", {"b-c.so"}}}},
        {longItem.c_str(), {{".ok", {"k.so"}}}},
    };
    for (const Case &c : cases) {
        CFolixMgr::Destroy();
        std::remove((tree_.Root() + "libtrimel.ini").c_str());
        if (c.settings) tree_.WriteSettings(c.settings);
        CFolixMgr::Get()->LoadExtensionMap();
        std::vector<std::pair<std::string, Names>> actual(
            CFolixMgr::Get()->GetExtensionMap().begin(), CFolixMgr::Get()->GetExtensionMap().end());
        EXPECT_EQ(actual, c.expected) << (c.settings ? c.settings : "(no settings file)");
    }
}

TEST_F(MgrTest, OpeningWithoutAPluginNameTriesEveryPluginInNameOrder) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "lean");
    DoubleScript *c = tree_.AddPlugin("plugin/folix_c/libfolix_c.so", "all");
    for (DoubleScript *s : {a, b, c}) journal_.Attach(s);
    CFolixMgr *mgr = CFolixMgr::Get();
    int result = 0;
    EXPECT_EQ(mgr->OpenFile(nullptr, "/r/x.grec", 0, nullptr, 0, 0, &result), nullptr);
    EXPECT_EQ(result, 1);  // nothing registered yet
    mgr->Initialize();
    journal_.Take();

    struct Case {
        int results[3];
        int expectedResult;
        const char *opener;  // nullptr: nothing opened
        Names calls;
    } cases[] = {
        {{2, 0, 0}, 2, nullptr, {"libfolix_a.so:FEOpenFile"}},
        {{5, 5, 5},
         5,
         nullptr,
         {"libfolix_a.so:FEOpenFile", "libfolix_b.so:FEOpenFile", "libfolix_c.so:FEOpenFile"}},
        {{7, 0, 0}, 0, "libfolix_b.so", {"libfolix_a.so:FEOpenFile", "libfolix_b.so:FEOpenFile"}},
        {{1, 2, 0}, 2, nullptr, {"libfolix_a.so:FEOpenFile", "libfolix_b.so:FEOpenFile"}},
    };
    for (const Case &k : cases) {
        a->results[kFEOpenFile] = k.results[0];
        b->results[kFEOpenFile] = k.results[1];
        c->results[kFEOpenFile] = k.results[2];
        b->openHandle = 0xB0B0B0B0B0ull;
        result = -1;
        std::unique_ptr<CFolix> file =
            mgr->OpenFile(nullptr, "/r/x.grec", 3, nullptr, 0, 1, &result);
        EXPECT_EQ(result, k.expectedResult);
        EXPECT_EQ(journal_.Take(), k.calls);  // a failed open is never followed by a close
        if (!k.opener) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file->GetPluginFileName(), k.opener);
        EXPECT_EQ(file->Handle(), 0xB0B0B0B0B0ull);
        EXPECT_EQ(b->channel, 3);
        EXPECT_EQ(b->openFlag, 1);
    }
}

TEST_F(MgrTest, OpeningWithAPluginNameAsksOnlyThatPlugin) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "all");
    CFolixMgr::Get()->Initialize();
    FOLIX_OPENPARAM params[2] = {{"first=1"}, {"second"}};
    int result = -1;
    EXPECT_EQ(CFolixMgr::Get()->OpenFile("libfolix_x.so", "/r/f", 0, params, 2, 0, &result),
              nullptr);
    EXPECT_EQ(result, 1);
    b->results[kFEOpenFile] = 6;
    EXPECT_EQ(CFolixMgr::Get()->OpenFile("libfolix_b.so", "/r/f", 0, params, 2, 0, &result),
              nullptr);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(a->calls[kFEOpenFile], 0);
    EXPECT_EQ(b->calls[kFECloseFile], 0);
    b->results[kFEOpenFile] = 0;
    b->openHandle = 77;
    auto file = CFolixMgr::Get()->OpenFile("libfolix_b.so", "/r/f", 4, params, 2, 1, &result);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(b->path, "/r/f");
    EXPECT_EQ(b->paramCount, 2);
    EXPECT_STREQ(b->firstParam, "first=1");
    EXPECT_EQ(file->Close(), 0);
    EXPECT_EQ(b->lastHandle, 77u);
}

// A plugin's UTC_OFFSET setting reaches each of its opens as the first OpenParam record, ahead
// of the host's (whose record of the same key then counts, being the last); plugins without a
// section, or with an empty value, get the host's records as they are.
TEST_F(MgrTest, APluginsUtcOffsetSettingGoesAheadOfTheHostsOpenParams) {
    DoubleScript *a = tree_.AddPlugin("plugin/folix_a/libfolix_a.so", "all");
    DoubleScript *b = tree_.AddPlugin("plugin/folix_b/libfolix_b.so", "all");
    DoubleScript *c = tree_.AddPlugin("plugin/folix_c/libfolix_c.so", "all");
    tree_.WriteSettings("[LIBFOLIX_A.SO]\nUTC_OFFSET= -03:30 \n[libfolix_c.so]\nutc_offset=\n" +
                        std::string("[libfolix_b.so]\nUTC_OFFSET=+") + std::string(40, '1') + "\n");
    CFolixMgr::Get()->Initialize();
    const FOLIX_OPENPARAM host[1] = {{"fps=30"}};
    struct Case {
        DoubleScript *script;
        const char *plugin;
        const FOLIX_OPENPARAM *params;
        int count;
        int expectedCount;
        const char *expectedFirst;
    } cases[] = {
        {a, "libfolix_a.so", host, 1, 2, "utc_offset=-03:30"},
        {a, "libfolix_a.so", nullptr, 0, 1, "utc_offset=-03:30"},
        {b, "libfolix_b.so", host, 1, 1, "fps=30"},  // too long for a record: left out
        {c, "libfolix_c.so", host, 1, 1, "fps=30"},
        {a, nullptr, host, 1, 2, "utc_offset=-03:30"},  // tried in turn, a first
    };
    for (const Case &k : cases) {
        k.script->results[kFEOpenFile] = 0;
        int result = 1;
        auto file =
            CFolixMgr::Get()->OpenFile(k.plugin, "/r/f.mp4", 0, k.params, k.count, 0, &result);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(k.script->paramCount, k.expectedCount) << (k.plugin ? k.plugin : "any");
        EXPECT_STREQ(k.script->firstParam, k.expectedFirst) << (k.plugin ? k.plugin : "any");
        EXPECT_EQ(file->Close(), 0);
    }
}

}  // namespace
