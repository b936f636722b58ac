// The recording file object: one plugin call per operation on its handle, the fields it picks
// out of plugin records, and the fallbacks of a plugin that lacks functions.
#include <gtest/gtest.h>

#include <cstring>

#include "access/folix_mgr.h"
#include "access/plugin_tree.h"
#include "common/hooks.h"

namespace {

class FolixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        trimel::hooks::SetLibraryFile(tree_.Root() + "libtrimel.so");
        full_ = tree_.AddPlugin("plugin/folix_full/libfolix_full.so", "all");
        lean_ = tree_.AddPlugin("plugin/folix_lean/libfolix_lean.so", "lean");
        full_->openHandle = 0x1234567890ull;  // wider than 32 bits: must reach the plugin whole
        lean_->openHandle = 0x55;
        CFolixMgr::Get()->Initialize();
        int result = 1;
        fullFile_ =
            CFolixMgr::Get()->OpenFile("libfolix_full.so", "/r/a.grec", 0, nullptr, 0, 0, &result);
        leanFile_ =
            CFolixMgr::Get()->OpenFile("libfolix_lean.so", "/r/a.grec", 0, nullptr, 0, 0, &result);
        ASSERT_NE(fullFile_, nullptr);
        ASSERT_NE(leanFile_, nullptr);
    }
    void TearDown() override {
        fullFile_.reset();
        leanFile_.reset();
        CFolixMgr::Destroy();
        trimel::hooks::SetLibraryFile("");
    }
    PluginTree tree_;
    DoubleScript *full_ = nullptr;
    DoubleScript *lean_ = nullptr;
    std::unique_ptr<CFolix> fullFile_;
    std::unique_ptr<CFolix> leanFile_;
};

TEST_F(FolixTest, QueriesPassTheHandleAndPickTheirFields) {
    full_->fileInfo.durationMs = 90500;
    full_->fileInfo.beginTimestamp = 1765000000123456ull;
    full_->terminal.watermark = -3;
    full_->videoCodec = 4;
    EXPECT_EQ(fullFile_->GetDuration(), 90500);
    EXPECT_EQ(fullFile_->GetBeginTime(), 1765000000123456ull);
    EXPECT_EQ(fullFile_->HasWatermark(), -3);
    EXPECT_EQ(fullFile_->GetVideoCodec(), 4);
    EXPECT_EQ(full_->lastHandle, 0x1234567890ull);

    // A failing plugin leaves the zeroed record, so the picked fields read 0.
    full_->results[kFEGetFileInfo] = 1;
    full_->results[kFEGetTerminalInfo] = 1;
    EXPECT_EQ(fullFile_->GetDuration(), 0);
    EXPECT_EQ(fullFile_->GetBeginTime(), 0u);
    EXPECT_EQ(fullFile_->HasWatermark(), 0);

    // Missing functions: their fallbacks.
    EXPECT_EQ(leanFile_->GetVideoCodec(), 0);
    EXPECT_EQ(leanFile_->GetDuration(), 0);
    FOLIX_FILEINFO info{};
    EXPECT_EQ(leanFile_->GetFileInfo(&info), 1);
    EXPECT_EQ(leanFile_->SeekBegin(), 1);
    EXPECT_EQ(leanFile_->SeekIFrame(5), 1);
    EXPECT_EQ(leanFile_->SetFrameTypes(1u << FOLIX_FRAME_INFO), 1) << "every type still comes";
    full_->results[kFESetFrameTypes] = 0;
    EXPECT_EQ(fullFile_->SetFrameTypes(1u << FOLIX_FRAME_INFO), 0);
    EXPECT_EQ(full_->frameTypes, 1u << FOLIX_FRAME_INFO);

    full_->wave.nChannels = 1;
    full_->wave.nSamplesPerSec = 8000;
    full_->extra = 7;
    full_->audioCodec = -1;
    full_->audioParam = 320;
    FOLIX_WAVEFORMATEX wave{};
    uint32_t extra = 0;
    int32_t codec = 0, param = 0;
    EXPECT_EQ(fullFile_->GetWaveFormat(&wave, &extra, &codec, &param), 0);
    EXPECT_EQ(wave.nSamplesPerSec, 8000u);
    EXPECT_EQ(extra, 7u);
    EXPECT_EQ(codec, -1);
    EXPECT_EQ(param, 320);
    char names[64] = {};
    EXPECT_EQ(fullFile_->GetIOName(names), 0);
    EXPECT_STREQ(names, "io names");
    EXPECT_EQ(leanFile_->GetIOName(names), 1);
}

TEST_F(FolixTest, ReadsClearTheLengthsFirstAndSeekSplitsTheTime) {
    static const uint8_t data[4] = {1, 2, 3, 4};
    full_->frames[0] = FOLIX_FRAME{111, data, 4, 0, FOLIX_FRAME_KEY};
    FOLIX_FRAME first{};
    FOLIX_FRAME second{};
    first.length = 99;
    second.length = 98;
    second.type = FOLIX_REQUEST_INFO_ONLY;
    EXPECT_EQ(fullFile_->ReadFrame(&first, &second), 0);
    EXPECT_EQ(full_->lengthsOnEntry[0], 0u);
    EXPECT_EQ(full_->lengthsOnEntry[1], 0u);
    EXPECT_EQ(full_->requestOnEntry, FOLIX_REQUEST_INFO_ONLY);
    EXPECT_EQ(first.data, data);
    EXPECT_EQ(second.length, 0u);

    first.length = 5;
    full_->results[kFEForwardIFrame] = 3;
    EXPECT_EQ(fullFile_->ForwardIFrame(&first, &second), 3);
    EXPECT_EQ(full_->calls[kFEForwardIFrame], 1);
    EXPECT_EQ(full_->calls[kFEBackwardIFrame], 0);
    first.length = 5;
    EXPECT_EQ(leanFile_->ReadFrame(&first, &second), 1);
    EXPECT_EQ(first.length, 0u);

    EXPECT_EQ(fullFile_->SeekIFrame(0x0000000500000007ull), 0);
    EXPECT_EQ(full_->seekLow, 7u);
    EXPECT_EQ(full_->seekHigh, 5u);
}

TEST_F(FolixTest, WatermarkVerdictIsOneOnlyForAPluginThatConfirms) {
    const uint8_t frame[3] = {9, 8, 7};
    full_->results[kCheckWaterMark] = 0;
    EXPECT_TRUE(fullFile_->CheckWaterMark(frame, 3));
    EXPECT_EQ(full_->markData, frame);
    EXPECT_EQ(full_->markLength, 3u);
    full_->results[kCheckWaterMark] = 2;
    EXPECT_FALSE(fullFile_->CheckWaterMark(frame, 3));
    EXPECT_FALSE(leanFile_->CheckWaterMark(frame, 3));  // no such function: not valid
}

TEST_F(FolixTest, CloseZeroesTheHandleWhateverThePluginSays) {
    full_->results[kFECloseFile] = 4;
    EXPECT_EQ(fullFile_->Close(), 4);
    EXPECT_EQ(full_->lastHandle, 0x1234567890ull);
    EXPECT_EQ(fullFile_->Handle(), 0u);
    fullFile_->SeekBegin();
    EXPECT_EQ(full_->lastHandle, 0u);  // later calls pass handle 0
    EXPECT_STREQ(fullFile_->GetPluginFileName(), "libfolix_full.so");
    CFolix orphan(nullptr, 5);
    EXPECT_EQ(orphan.GetPluginFileName(), nullptr);
    EXPECT_EQ(orphan.Close(), 1);
}

TEST(FolixName, Mp4NamesAreRecognisedInAnyCase) {
    struct Case {
        const char *name;
        bool expected;
    } cases[] = {{"a.MP4", true},   {"clip.mp4", true}, {"x.Mp4", true}, {".mp4", false},
                 {"a.mp4x", false}, {"mp4", false},     {"", false},     {nullptr, false}};
    for (const Case &c : cases)
        EXPECT_EQ(CFolix::IsMp4Name(c.name), c.expected) << (c.name ? c.name : "(null)");
}

}  // namespace
