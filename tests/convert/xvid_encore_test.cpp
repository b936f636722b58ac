// CXvidEncore: instance life, key frames, and pictures that ffmpeg decodes back as MPEG-4 part
// 2 under the "xvid" code, close to what went in.
#include "convert/xvid_encore.h"

#include <gtest/gtest.h>

#include <cmath>

#include "convert/avi_inspect.h"
#include "convert/avi_writer.h"
#include "support/test_scratch.h"

namespace {

using trimel::Status;

constexpr int kWidth = 96, kHeight = 64;

// A moving gradient, so motion search and key-frame spacing both get work.
std::vector<uint8_t> Picture(int n) {
    std::vector<uint8_t> p(kWidth * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[y * kWidth + x] = uint8_t(16 + (x * 2 + y + n * 3) % 200);
    return p;
}

class XvidEncore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { InitXvid(); }
    void TearDown() override { static_cast<void>(encoder.DestroyEncoder()); }
    CXvidEncore encoder;
    std::vector<uint8_t> output = std::vector<uint8_t>(2 * kWidth * kHeight);
};

TEST_F(XvidEncore, SecondCreateKeepsTheFirstInstance) {
    EXPECT_EQ(Status::kOk, encoder.CreateEncoder(kWidth, kHeight));
    EXPECT_EQ(Status::kBusy, encoder.CreateEncoder(kWidth * 2, kHeight * 2));
    // Still the first size: a picture of that size encodes.
    int32_t key = 0, length = 0;
    const auto picture = Picture(0);
    EXPECT_EQ(Status::kOk,
              encoder.EncodeFrame(picture.data(), kWidth, output.data(), &key, &length));
    EXPECT_GT(length, 0);
    EXPECT_NE(0, key);
}

TEST_F(XvidEncore, WithoutInstanceNothingIsEncoded) {
    int32_t key = -7, length = -7;
    const auto picture = Picture(0);
    EXPECT_EQ(Status::kNotOpen, encoder.DestroyEncoder());
    EXPECT_EQ(Status::kOk, encoder.CreateEncoder(0, 0))
        << "asked, even though Xvid refuses the size";
    EXPECT_FALSE(encoder.HasInstance());
    EXPECT_EQ(Status::kNotOpen,
              encoder.EncodeFrame(picture.data(), kWidth, output.data(), &key, &length));
    ASSERT_EQ(Status::kOk, encoder.CreateEncoder(kWidth, kHeight));
    EXPECT_EQ(Status::kOk, encoder.DestroyEncoder());
    EXPECT_EQ(Status::kNotOpen,
              encoder.EncodeFrame(picture.data(), kWidth, output.data(), &key, &length));
    EXPECT_EQ(-7, key);
    EXPECT_EQ(-7, length);
}

TEST_F(XvidEncore, KeyFramesAndDecodedPictures) {
    ASSERT_EQ(Status::kOk, encoder.CreateEncoder(kWidth, kHeight));
    const std::string path = (trimel_test::ScratchFolder("convert") / "xvid.avi").string();
    auto writer = CAviWriter::Open(path.c_str());
    ASSERT_TRUE(writer);
    writer->SetVideo(kWidth, kHeight, 25, "xvid");
    std::vector<int> keys;
    constexpr int kFrames = 520;
    for (int n = 0; n < kFrames; ++n) {
        int32_t key = 0, length = 0;
        const auto picture = Picture(n);
        ASSERT_EQ(Status::kOk,
                  encoder.EncodeFrame(picture.data(), kWidth, output.data(), &key, &length));
        ASSERT_GT(length, 0);
        if (key) keys.push_back(n);
        ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(output.data(), length, key != 0));
    }
    ASSERT_EQ(Status::kOk, writer->Close());
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(0, keys.front());
    keys.push_back(kFrames);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 250);

    // A shorter key spacing is kept exactly as asked.
    CXvidEncore spaced;
    ASSERT_EQ(Status::kOk, spaced.CreateEncoder(kWidth, kHeight, 30000, 1001, 59));
    std::vector<int> spacedKeys;
    for (int n = 0; n < 200; ++n) {
        int32_t key = 0, length = 0;
        const auto picture = Picture(n);
        ASSERT_EQ(Status::kOk,
                  spaced.EncodeFrame(picture.data(), kWidth, output.data(), &key, &length));
        if (key) spacedKeys.push_back(n);
    }
    EXPECT_EQ(Status::kOk, spaced.DestroyEncoder());
    ASSERT_FALSE(spacedKeys.empty());
    EXPECT_EQ(0, spacedKeys.front());
    spacedKeys.push_back(200);
    for (size_t i = 1; i < spacedKeys.size(); ++i) EXPECT_LE(spacedKeys[i] - spacedKeys[i - 1], 59);

    EXPECT_EQ(
        "mpeg4,xvid,96,64\n",
        trimel_test::Ffprobe(
            {"-show_entries", "stream=codec_name,codec_tag_string,width,height", "-of", "csv=p=0"},
            path));
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(path));
    // Quantizer 3 keeps the pictures close to their sources.
    std::string raw;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo",
                             "-pix_fmt", "yuv420p", "-"},
                            &raw, nullptr);
    const size_t size = kWidth * kHeight * 3 / 2;
    ASSERT_EQ(size * kFrames, raw.size());
    for (int n : {0, 1, 100, 519}) {
        const auto picture = Picture(n);
        double noise = 0;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const double d = double(uint8_t(raw[n * size + i])) - picture[i];
            noise += d * d;
        }
        const double mse = noise / (kWidth * kHeight);
        EXPECT_GT(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 30.0) << "picture " << n;
    }
}

}  // namespace
