// trimel capture: the picture it writes is the one shown at the asked time (checked against
// ffmpeg's own decoding of every frame), the same picture a host captures through the library
// after seeking and stepping, byte for byte as BMP and within a small error as JPEG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "playback/playback_media.h"
#include "support/picture_checks.h"
#include "support/run_program.h"
#include "support/test_scratch.h"
#include "trimel.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 100;  // 4 s at 25 fps
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

std::string Scratch(const std::string &name) {
    return (trimel_test::ScratchFolder("tools") / name).string();
}

class Capture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Key frames every 30 pictures (0, 1.2, 2.4, 3.6 s): most times lie between them, so
        // the capture has to step on from the key frame a seek lands on. The hue turns with
        // time, so neighbouring pictures differ all over.
        clip_ = Scratch("capture.mp4");
        ASSERT_TRUE(trimel_test::Ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4,hue=h=t*90", "-c:v",
             "libx264", "-preset", "veryfast", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p",
             "-metadata", "creation_time=2026-12-15T06:00:00Z", clip_}));
        // Every frame as ffmpeg decodes it, for the comparisons.
        const std::string raw = clip_ + ".frames";
        ASSERT_TRUE(trimel_test::Ffmpeg({"-i", clip_, "-f", "rawvideo", "-pix_fmt", "bgr24", raw}));
        frames_ = trimel_test::ReadFile(raw);
        ASSERT_EQ(frames_.size(), kFrameBytes * kFrames);
    }

    // The BMP's pixels top row first, as ffmpeg writes raw frames.
    static std::vector<uint8_t> BmpPixels(const std::string &path) {
        const std::vector<uint8_t> bmp = trimel_test::ReadFile(path);
        if (bmp.size() != 54 + kFrameBytes) return {};
        std::vector<uint8_t> pixels(kFrameBytes);
        const size_t row = size_t(kWidth) * 3;
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(bmp.begin() + 54 + (kHeight - 1 - y) * row, row, pixels.begin() + y * row);
        return pixels;
    }

    // The ffmpeg frame most like the picture, and how alike (PSNR in dB).
    static int ClosestFrame(const std::vector<uint8_t> &pixels, double &psnr) {
        int best = -1;
        psnr = 0;
        for (int n = 0; n < kFrames; ++n) {
            const std::vector<uint8_t> frame(frames_.begin() + n * kFrameBytes,
                                             frames_.begin() + (n + 1) * kFrameBytes);
            const double p = trimel_test::PsnrDb(pixels, frame);
            if (p > psnr) psnr = p, best = n;
        }
        return best;
    }

  public:
    static int Run(const std::vector<std::string> &args, std::string *out = nullptr) {
        std::vector<std::string> argv = {std::string(TRIMEL_BUILD_DIR) + "/bin/trimel", "capture"};
        argv.insert(argv.end(), args.begin(), args.end());
        return trimel_test::RunProgram(argv, out, true);
    }

  protected:
    static int Trimel(const std::vector<std::string> &args, std::string *out = nullptr) {
        return Run(args, out);
    }

    static std::string clip_;
    static std::vector<uint8_t> frames_;
};

std::string Capture::clip_;
std::vector<uint8_t> Capture::frames_;

TEST_F(Capture, WritesThePictureDueAtTheTime) {
    // ms -> the last frame not later than it (frames every 40 ms).
    const struct {
        int ms, frame;
    } cases[] = {{0, 0}, {1230, 30}, {2000, 50}, {2039, 50}, {3990, 99}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        const std::string bmp = Scratch("at" + std::to_string(c.ms) + ".bmp");
        std::string out;
        ASSERT_EQ(Trimel({"--at", std::to_string(c.ms), "-y", "-o", bmp, clip_}, &out), 0) << out;
        double psnr = 0;
        EXPECT_EQ(ClosestFrame(BmpPixels(bmp), psnr), c.frame);
        // Only the colour conversion differs from ffmpeg's (at sharp colour edges).
        EXPECT_GT(psnr, 28.0);
    }
}

TEST_F(Capture, MatchesTheLibrarysCaptureAfterSeekingAndStepping) {
    trimel_test::InitLibrary();
    char names[1][TRIMEL_PATH_SIZE] = {};
    snprintf(names[0], sizeof names[0], "%s", clip_.c_str());
    const int32_t channel = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, &channel, &window, 1, nullptr, 0, 0, &h), 0);
    // A host's way to the picture at 2 s: seek, then step until the play time reaches it.
    ASSERT_EQ(TRIMEL_SetPlayTime(h, 2000), 0);
    int32_t at = 0;
    for (int i = 0; i < kFrames && at < 2000; ++i) {
        TRIMEL_PlayOneFrame(h, 0, 0);
        ASSERT_EQ(TRIMEL_GetPlayTime(h, &at), 0);
    }
    ASSERT_EQ(at, 2000);
    const std::string library = Scratch("library2000.bmp");
    ASSERT_EQ(TRIMEL_CaptureBMP(h, 0, library.c_str()), 0);
    EXPECT_EQ(TRIMEL_CloseFile(h), 0);

    const std::string bmp = Scratch("command2000.bmp"), jpg = Scratch("command2000.jpg");
    ASSERT_EQ(Trimel({"--at", "2000", "-y", "-o", bmp, clip_}), 0);
    ASSERT_EQ(Trimel({"--at=2000", "-y", "--output", jpg, clip_}), 0);
    EXPECT_EQ(trimel_test::ReadFile(bmp), trimel_test::ReadFile(library));
    const std::vector<uint8_t> decoded = trimel_test::FfmpegDecodeRaw(jpg, "bgr24");
    EXPECT_GT(trimel_test::PsnrDb(decoded, BmpPixels(library)), 38.0);
}

// Luma (BT.601 weights) of blue-green-red pixels.
std::vector<uint8_t> Luma(const std::vector<uint8_t> &bgr) {
    std::vector<uint8_t> luma(bgr.size() / 3);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] =
            uint8_t((29 * bgr[3 * i] + 150 * bgr[3 * i + 1] + 77 * bgr[3 * i + 2] + 128) >> 8);
    return luma;
}

TEST(CaptureSize, KeepsTheContainersSizeAndTheStreamsRange) {
    // 854x480 as GoPro records it: the stream codes whole blocks (H.264 864 columns, x265 856)
    // with no cropping of its own (the encoder's cropping removed), the MP4 track says 854.
    // And a full-range clip of each codec, with deep blacks and bright whites so that a range
    // mistake shows; H.265 also as a .grec for the decoder kit (mkrec --hevc-kit).
    const std::string source = "testsrc2=size=854x480:rate=25:duration=1";
    const std::string contrasted = source + ",eq=contrast=1.8";
    const struct {
        const char *name, *encoder, *cropFilter;
    } codecs[] = {
        {"h264", "libx264", "h264_metadata=crop_left=0:crop_right=0:crop_top=0:crop_bottom=0"},
        {"h265", "libx265", "hevc_metadata=crop_left=0:crop_right=0:crop_top=0:crop_bottom=0"},
    };
    for (const auto &codec : codecs) {
        const std::string name = codec.name;
        const std::string coded = Scratch("size854_coded_" + name + ".mp4");
        const std::string gopro = Scratch("size854_" + name + ".mp4");
        const std::string full = Scratch("fullrange_" + name + ".mp4");
        ASSERT_TRUE(trimel_test::Ffmpeg(
            {"-f", "lavfi", "-i", source, "-c:v", codec.encoder, "-pix_fmt", "yuv420p", coded}));
        ASSERT_TRUE(
            trimel_test::Ffmpeg({"-i", coded, "-c", "copy", "-bsf:v", codec.cropFilter, gopro}));
        ASSERT_TRUE(trimel_test::Ffmpeg({"-f", "lavfi", "-i", contrasted, "-c:v", codec.encoder,
                                         "-pix_fmt", "yuvj420p", "-color_range", "pc", full}));
        std::vector<std::pair<std::string, std::string>> clips = {{gopro, gopro}, {full, full}};
        if (name == "h265") {
            const std::string kit = Scratch("fullrange_kit.grec");
            std::string made;
            ASSERT_EQ(trimel_test::RunProgram(
                          {std::string(TRIMEL_BUILD_DIR) + "/bin/trimel", "mkrec", "-y", "-o", kit,
                           "--begin", "2026-12-15T06:00:00Z", "--hevc-kit", full},
                          &made, true),
                      0)
                << made;
            clips.emplace_back(kit, full);
        }
        for (const auto &[clip, reference] : clips) {
            SCOPED_TRACE(clip);
            const std::string bmp = clip + ".bmp";
            std::string out;
            ASSERT_EQ(Capture::Run({"--at", "0", "-y", "-o", bmp, clip}, &out), 0) << out;
            EXPECT_NE(out.find("854x480 picture"), std::string::npos) << out;
            const std::vector<uint8_t> ours = trimel_test::FfmpegDecodeRaw(bmp, "bgr24");
            // ffmpeg's H.265 decoder shows the coded 856 columns; players crop to the track.
            const std::vector<uint8_t> theirs =
                trimel_test::FfmpegDecodeRaw(reference, "bgr24", {"-vf", "crop=854:480:0:0"});
            ASSERT_EQ(ours.size(), size_t(854) * 480 * 3);
            EXPECT_GE(trimel_test::PsnrDb(Luma(ours), Luma(theirs)), 45.0);
        }
    }
}

TEST_F(Capture, RefusesTimesPastTheEndAndLeavesNoFile) {
    const std::string bmp = Scratch("late.bmp");
    std::remove(bmp.c_str());
    std::string out;
    EXPECT_EQ(Trimel({"--at", "4001", "-o", bmp, clip_}, &out), 1);
    EXPECT_NE(out.find("past the end"), std::string::npos) << out;
    EXPECT_FALSE(std::ifstream(bmp).good());
}

}  // namespace
