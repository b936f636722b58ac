// The watermark overlay step with the real ffmpeg program: the output is replaced by the
// overlaid pictures with its sound, text chunks and header values kept; odd output paths run
// nothing; without the watermark or the program the output stays byte for byte.
#include "convert/watermark_overlay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "convert/avi_inspect.h"
#include "convert/avi_writer.h"
#include "decode/media_tools.h"
#include "support/run_program.h"
#include "decode/video_media.h"
#include "support/test_scratch.h"

namespace fs = std::filesystem;
using trimel_test::ReadAvi;

namespace {

using trimel::Status;

constexpr int kWidth = 160, kHeight = 96, kFrames = 12;

// A copy-mode style output: H.264 frames, 16-bit PCM and a text chunk per frame.
void WriteSource(const std::string &path) {
    const auto stream = trimel_test::MakeVideoStream(false, kWidth, kHeight, kFrames, 6);
    auto writer = CAviWriter::Open(path.c_str());
    ASSERT_TRUE(writer);
    writer->SetVideo(kWidth, kHeight, 25, "h264");
    ASSERT_EQ(Status::kOk, writer->SetAudio(1, 8000, 16, 1, 128000));
    const std::vector<uint8_t> pcm(640, 3), text(432, 'g');
    for (const auto &unit : stream.units) {
        ASSERT_EQ(Status::kOk,
                  writer->WriteVideoFrame(unit.data.data(), int32_t(unit.data.size()), unit.key));
        ASSERT_EQ(Status::kOk, writer->WriteAudio(pcm.data(), int32_t(pcm.size())));
        ASSERT_EQ(Status::kOk, writer->WriteText(text.data(), int32_t(text.size())));
    }
    writer->SetBeginSecond(1700000000);
    writer->SetEndSecond(1700000001);
    writer->SetAudioExtra(5);
    ASSERT_EQ(Status::kOk, writer->Close());
}

std::vector<uint8_t> Bytes(const std::string &path) { return trimel_test::ReadBytes(path); }

class WatermarkOverlay : public ::testing::Test {
  protected:
    void SetUp() override {
        root = trimel_test::ScratchFolder("convert") / "overlay";
        fs::remove_all(root);
        fs::create_directories(root / "app");
        inputs.pictureLoaded = true;
        inputs.enabled = true;
        inputs.appDirectory = (root / "app").string() + "/";
        inputs.saveThemePicture = [this](const std::string &path, int32_t w, int32_t h) {
            ++themeSaves;
            // A white bar over the top-left quarter on a transparent picture.
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            return trimel_test::Ffmpeg({"-f", "lavfi", "-i", "color=black@0:s=" + size, "-vf",
                                        "format=rgba,drawbox=x=0:y=0:w=" + std::to_string(w / 4) +
                                            ":h=" + std::to_string(h / 4) + ":color=white:t=fill",
                                        "-frames:v", "1", path});
        };
    }
    fs::path root;
    WatermarkOverlayInputs inputs;
    int themeSaves = 0;
};

TEST_F(WatermarkOverlay, ReplacesTheOutputKeepingSoundTextAndHeader) {
    // Spaces, quotes, ';' and a command substitution in folder and name: all plain characters.
    const fs::path folder = root / "out $(touch pwned) ; 'q\" x";
    fs::create_directories(folder);
    const std::string output = (folder / "a b;$(touch pwned2).avi").string();
    WriteSource(output);
    const auto before = ReadAvi(output);
    ASSERT_EQ("", before.error);

    ASSERT_EQ(Status::kOk, RunWatermarkOverlay(inputs, output.c_str(), kWidth, kHeight));
    const auto after = ReadAvi(output);
    ASSERT_EQ("", after.error);
    EXPECT_EQ(before.Count("00tx"), after.Count("00tx"));
    EXPECT_EQ(before.index.size(), after.index.size()) << "text chunks still without entries";
    EXPECT_EQ(before.U32(44), after.U32(44)) << "main-header flags";
    EXPECT_EQ(before.Count("01wb"), after.Count("01wb"));
    EXPECT_EQ(size_t(kFrames), after.Count("00dc"));
    EXPECT_EQ("H264", after.Id(112));
    EXPECT_EQ(1700000000u, after.U32(80));
    EXPECT_EQ(5u, after.U32(212 + 32)) << "audio extra value";
    EXPECT_EQ(std::to_string(kFrames) + "\n",
              trimel_test::Ffprobe({"-count_frames", "-select_streams", "v", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0"},
                                   output));

    // The top-left pixels show the white watermark, the rest the source picture.
    std::string rgb;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-frames:v", "1",
                             "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                            &rgb, nullptr);
    ASSERT_EQ(size_t(kWidth * kHeight), rgb.size());
    EXPECT_GT(uint8_t(rgb[2 * kWidth + 2]), 230);
    EXPECT_GT(uint8_t(rgb[(kHeight / 4 - 3) * kWidth + kWidth / 4 - 3]), 230);

    // Nothing ran from the path, nothing stray is left behind, the theme picture stays.
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(0u, name.rfind("pwned", 0)) << entry.path();
    }
    EXPECT_FALSE(fs::exists("pwned") || fs::exists("pwned2"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
    EXPECT_TRUE(fs::is_empty(root / "app" / "Output"));
    EXPECT_TRUE(fs::exists(root / "app" / "theme" / "160_96.png"));

    // A second conversion of that size reuses the theme picture.
    ASSERT_EQ(Status::kOk, RunWatermarkOverlay(inputs, output.c_str(), kWidth, kHeight));
    EXPECT_EQ(1, themeSaves);
}

TEST_F(WatermarkOverlay, LeavesTheOutputAsWrittenWhenItCannotRun) {
    const std::string output = (root / "plain.avi").string();
    WriteSource(output);
    const auto original = Bytes(output);
    // A stand-in program that only leaves a mark shows whether anything was started.
    const fs::path marker = root / "started";
    const fs::path fake = root / "fake-ffmpeg";
    std::ofstream(fake) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    // One that never ends on its own: killed at the time limit.
    const fs::path hanging = root / "hanging-ffmpeg";
    std::ofstream(hanging) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexec sleep 60\n";
    fs::permissions(hanging, fs::perms::owner_all);

    struct Case {
        const char *what;
        bool loaded, enabled;
        std::string program;
        bool starts;
        Status result;
        const char *why;
    } cases[] = {
        {"watermark disabled", true, false, fake.string(), false, Status::kSwitchedOff, ""},
        {"picture missing at start-up", false, true, fake.string(), false, Status::kSwitchedOff,
         ""},
        {"program missing", true, true, (root / "no-such-ffmpeg").string(), false,
         Status::kNotFound, "could not be run"},
        {"program failing", true, true, fake.string(), true, Status::kFailed, "ended with 1"},
        {"program hanging", true, true, hanging.string(), true, Status::kTimedOut,
         "did not end within"},
    };
    inputs.timeLimitMs = 1000;
    for (const Case &c : cases) {
        fs::remove(marker);
        inputs.pictureLoaded = c.loaded;
        inputs.enabled = c.enabled;
        inputs.ffmpegProgram = c.program;
        std::string why;
        EXPECT_EQ(c.result, RunWatermarkOverlay(inputs, output.c_str(), kWidth, kHeight, &why))
            << c.what;
        EXPECT_NE(std::string::npos, why.find(c.why)) << c.what << ": " << why;
        EXPECT_EQ(original, Bytes(output)) << c.what;
        EXPECT_EQ(c.starts, fs::exists(marker)) << c.what;
    }
    EXPECT_TRUE(!fs::exists(root / "app" / "Output") || fs::is_empty(root / "app" / "Output"));
}

}  // namespace
