// The process-wide watermark settings: loading Theme/watermark.dat from the application
// directory, the display library's two calls, the switch, and stamping captured files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "common/img_base.h"
#include "common/watermark_settings.h"
#include "support/picture_checks.h"
#include "support/test_scratch.h"

namespace fs = std::filesystem;
using namespace trimel_test;

namespace {

using trimel::Status;

std::vector<std::string> g_displayCalls;

int RecordFile(const char *path) {
    g_displayCalls.push_back(std::string("file ") + path);
    return 0;
}

int RecordEnable(int enable) {
    g_displayCalls.push_back("enable " + std::to_string(enable));
    return 0;
}

// A 200 x 50 mark, opaque red on its left half and fully transparent on its right half.
CImgBase Mark() {
    std::vector<uint8_t> rgba(200 * 50 * 4);
    for (int i = 0; i < 200 * 50; ++i)
        if (i % 200 < 100) {
            rgba[i * 4] = 255;
            rgba[i * 4 + 3] = 255;
        }
    CImgBase mark;
    EXPECT_EQ(mark.Assign(200, 50, rgba.data(), true), Status::kOk);
    return mark;
}

// Each test has an application directory of its own (the library folder, by AppPath.INI).
class WatermarkSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = (ScratchFolder("common") / ("watermark-" + name)).string() + "/";
        fs::remove_all(folder_);
        fs::create_directories(folder_ + "Theme");
        WriteFile(folder_ + "AppPath.INI", {'[', 'A', 'P', 'P', 'P', 'A', 'T', 'H', ']', '\n',
                                            'S', 'R', 'C', '_', 'T', 'Y', 'P', 'E', '=', '1'});
        trimel::hooks::SetLibraryFile(folder_ + "libtrimel.so");
        settings().SetDisplay({RecordFile, RecordEnable});
        settings().Unload();
        settings().Enable(0);
        g_displayCalls.clear();
    }
    void TearDown() override {
        settings().Unload();
        settings().Enable(0);
        settings().SetDisplay({});
        trimel::hooks::SetLibraryFile("");
    }
    static CWatermarkSettings &settings() { return CWatermarkSettings::Instance(); }
    std::string MarkPath() const { return folder_ + "Theme/watermark.dat"; }
    // A 704 x 576 capture of the given type at folder/name.
    std::string Capture(const std::string &name, int type) const {
        const std::string path = folder_ + name;
        CImgBase capture;
        const std::vector<uint8_t> rgba = SyntheticRgba(704, 576, false);
        EXPECT_EQ(capture.Assign(704, 576, rgba.data(), false), Status::kOk);
        EXPECT_EQ(capture.Save(type, path.c_str()), Status::kOk);
        return path;
    }
    std::string folder_;
};

TEST_F(WatermarkSettingsTest, LoadFindsThePictureUnderTheApplicationDirectory) {
    settings().Load();  // no Theme/watermark.dat yet
    EXPECT_EQ(settings().Loaded(), 0);
    EXPECT_EQ(settings().Picture(), nullptr);
    EXPECT_EQ(settings().PicturePath(), MarkPath());
    EXPECT_TRUE(g_displayCalls.empty());

    ASSERT_EQ(Mark().Save(CImgBase::kPng, MarkPath().c_str()), Status::kOk);  // a PNG named .dat
    settings().Load();
    EXPECT_EQ(settings().Loaded(), 1);
    ASSERT_NE(settings().Picture(), nullptr);
    EXPECT_EQ(settings().Picture()->Width(), 200);
    EXPECT_EQ(g_displayCalls, std::vector<std::string>{"file " + MarkPath()});

    // The switch reaches the display library at once and survives unloading.
    settings().Enable(1);
    EXPECT_EQ(g_displayCalls.back(), "enable 1");
    settings().Unload();
    EXPECT_EQ(settings().Loaded(), 0);
    EXPECT_EQ(settings().Picture(), nullptr);
    EXPECT_EQ(settings().Enabled(), 1);

    WriteFile(MarkPath(), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    settings().Load();
    EXPECT_EQ(settings().Loaded(), 0);
}

TEST_F(WatermarkSettingsTest, OnlyALoadedAndEnabledWatermarkStampsAndItCoversTheCapture) {
    ASSERT_EQ(Mark().Save(CImgBase::kPng, MarkPath().c_str()), Status::kOk);
    const std::string bmp = Capture("capture.bmp", CImgBase::kBmp);
    const std::vector<uint8_t> original = ReadFile(bmp);

    // Enabled before the picture is loaded: nothing to stamp yet, but it counts once it loads.
    settings().Enable(1);
    EXPECT_FALSE(settings().StampPicture(bmp.c_str(), 0));
    settings().Load();
    settings().Enable(0);
    EXPECT_FALSE(settings().StampPicture(bmp.c_str(), 0));
    EXPECT_EQ(ReadFile(bmp), original);
    settings().Enable(1);
    ASSERT_TRUE(settings().StampPicture(bmp.c_str(), 0));

    CImgBase stamped;
    ASSERT_EQ(stamped.Load(bmp.c_str()), Status::kOk);
    ASSERT_EQ(stamped.Width(), 704);
    ASSERT_EQ(stamped.Height(), 576);
    EXPECT_EQ(ReadFile(bmp).size(), original.size());  // still a 24-bit BMP
    CImgBase before;
    ASSERT_EQ(before.Assign(704, 576, SyntheticRgba(704, 576, false).data(), false), Status::kOk);
    for (int y : {0, 287, 575})
        for (int x : {0, 340, 360, 703}) {
            const size_t at = (size_t(y) * 704 + x) * 4;
            const uint8_t *p = &stamped.Pixels()[at], *o = &before.Pixels()[at];
            if (x < 352) {  // under the opaque half, stretched over the left half
                EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{255, 0, 0}));
            } else {
                EXPECT_EQ(std::vector<int>(p, p + 3), std::vector<int>(o, o + 3));
            }
        }
    for (const auto &entry : fs::directory_iterator(folder_))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(WatermarkSettingsTest, JpegCapturesAreReencodedAtQuality100) {
    ASSERT_EQ(Mark().Save(CImgBase::kPng, MarkPath().c_str()), Status::kOk);
    settings().Load();
    settings().Enable(1);
    const std::string jpeg = Capture("capture.jpg", CImgBase::kJpeg);
    ASSERT_TRUE(settings().StampPicture(jpeg.c_str(), 1));
    const std::vector<uint8_t> file = ReadFile(jpeg);
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    const std::vector<int> quant = JpegQuantValues(file);
    ASSERT_FALSE(quant.empty());
    for (int q : quant) ASSERT_EQ(q, 1);
    CImgBase stamped;
    ASSERT_EQ(stamped.Load(jpeg.c_str()), Status::kOk);
    EXPECT_NEAR(stamped.Pixels()[(100 * 704 + 100) * 4], 255, 3);  // red mark on the left
}

TEST_F(WatermarkSettingsTest, CapturesStayExactlyAsWrittenWhenNothingCanBeStamped) {
    settings().Enable(1);
    settings().Load();  // Theme/watermark.dat is missing
    const std::string bmp = Capture("capture.bmp", CImgBase::kBmp);
    const std::vector<uint8_t> original = ReadFile(bmp);
    EXPECT_FALSE(settings().StampPicture(bmp.c_str(), 0));
    EXPECT_EQ(ReadFile(bmp), original);

    // Loaded and enabled, but the capture cannot be read: left as it is.
    ASSERT_EQ(Mark().Save(CImgBase::kPng, MarkPath().c_str()), Status::kOk);
    settings().Load();
    const std::string broken = folder_ + "broken.bmp";
    WriteFile(broken, {'B', 'M', 1, 2, 3});
    EXPECT_FALSE(settings().StampPicture(broken.c_str(), 0));
    EXPECT_EQ(ReadFile(broken), (std::vector<uint8_t>{'B', 'M', 1, 2, 3}));
    EXPECT_FALSE(settings().StampPicture((folder_ + "missing.bmp").c_str(), 0));
    EXPECT_FALSE(fs::exists(folder_ + "missing.bmp"));
}

}  // namespace
