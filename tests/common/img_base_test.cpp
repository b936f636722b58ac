// Picture files: loading by content, bad files, saving in the three types (checked against the
// ffmpeg command's decoding), scaled saves and drawing a picture over another with its alpha.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/img_base.h"
#include "support/picture_checks.h"
#include "support/reference_files.h"
#include "support/test_scratch.h"

namespace fs = std::filesystem;
using namespace trimel_test;

namespace {

using trimel::Status;

std::string Scratch(const std::string &name) { return (ScratchFolder("common") / name).string(); }

std::vector<uint8_t> Rgb(const std::vector<uint8_t> &rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    return rgb;
}

CImgBase Picture(int width, int height, bool alpha) {
    CImgBase picture;
    const std::vector<uint8_t> rgba = SyntheticRgba(width, height, alpha);
    EXPECT_EQ(picture.Assign(width, height, rgba.data(), alpha), Status::kOk);
    return picture;
}

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

TEST(ImgBase, LoadsEachTypeByItsContentWhateverTheFileIsCalled) {
    const int width = 67, height = 41;  // odd sizes: BMP rows are padded
    const std::vector<uint8_t> source = SyntheticRgba(width, height, true);
    struct Case {
        const char *name;
        std::vector<std::string> options;  // how ffmpeg writes the file
        bool exact;                        // lossless type: every sample equal
        bool keepAlpha;                    // the file carries the alpha
    } cases[] = {
        {"alpha.png", {}, true, true},
        {"opaque.png", {"-pix_fmt", "rgb24"}, true, false},
        {"plain.bmp", {"-pix_fmt", "bgr24"}, true, false},
        {"photo.jpg", {"-pix_fmt", "yuvj444p", "-q:v", "2"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        ASSERT_TRUE(FfmpegEncodeRaw(source, "rgba", width, height, path, c.options));
        // The same file under a misleading name loads the same way.
        const std::string misnamed = path + ".gif";
        fs::copy_file(path, misnamed, fs::copy_options::overwrite_existing);
        for (const std::string &file : {path, misnamed}) {
            CImgBase picture;
            ASSERT_EQ(picture.Load(file.c_str()), Status::kOk) << file;
            ASSERT_EQ(picture.Width(), width);
            ASSERT_EQ(picture.Height(), height);
            EXPECT_TRUE(picture.IsValid());
            EXPECT_EQ(picture.HasAlpha(), c.keepAlpha);
            if (c.exact) {
                EXPECT_EQ(Rgb(picture.Pixels()), Rgb(source));
            } else {
                EXPECT_GT(PsnrDb(Rgb(picture.Pixels()), Rgb(source)), 30.0);
            }
            if (c.keepAlpha) {
                EXPECT_EQ(picture.Pixels(), source);
            }
        }
    }
}

// A PNG whose header claims a picture of width x height (chunk checksums correct).
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
    auto crc = [](const uint8_t *data, size_t size) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < size; ++i) {
            c ^= data[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) chunk.push_back(uint8_t(v >> s));
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
    const uint32_t sum = crc(chunk.data(), chunk.size());
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(sum >> s));
    return png;
}

TEST(ImgBase, BadFilesFailAndLeaveNoPicture) {
    const CImgBase good = Picture(40, 30, true);
    ASSERT_EQ(good.Save(CImgBase::kPng, Scratch("good.png").c_str()), Status::kOk);
    ASSERT_EQ(good.Save(CImgBase::kBmp, Scratch("good.bmp").c_str()), Status::kOk);
    ASSERT_EQ(good.Save(CImgBase::kJpeg, Scratch("good.jpg").c_str()), Status::kOk);
    const auto half = [](const std::string &name) {
        std::vector<uint8_t> bytes = ReadFile(Scratch(name));
        bytes.resize(bytes.size() / 2);
        return bytes;
    };
    // A JPEG whose frame header claims 60000 x 60000.
    std::vector<uint8_t> hugeJpeg = ReadFile(Scratch("good.jpg"));
    for (size_t i = 2; i + 9 < hugeJpeg.size(); ++i)
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0xEA;
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0x60;
            break;
        }
    std::vector<uint8_t> hugeBmp = ReadFile(Scratch("good.bmp"));
    hugeBmp[19] = hugeBmp[23] = 0x7F;  // 32 000-odd pixels a side

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", std::vector<uint8_t>(5000, 0x5A)},
        {"gif-type", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
        {"truncated-png", half("good.png")},
        {"truncated-jpeg", half("good.jpg")},
        {"truncated-bmp", half("good.bmp")},
        {"huge-png", PngHeaderOnly(100000, 100000)},
        {"huge-jpeg", hugeJpeg},
        {"huge-bmp", hugeBmp},
    };
    for (const Case &c : cases) {
        const std::string path = Scratch(std::string("bad-") + c.name);
        WriteFile(path, c.bytes);
        CImgBase picture = good;
        EXPECT_NE(picture.Load(path.c_str()), Status::kOk) << c.name;
        EXPECT_FALSE(picture.IsValid()) << c.name;
        EXPECT_EQ(picture.Width(), 0) << c.name;
        EXPECT_EQ(picture.Height(), 0) << c.name;
    }
    CImgBase picture;
    EXPECT_EQ(picture.Load(Scratch("no-such-file").c_str()), Status::kNotFound);
    EXPECT_EQ(picture.Load(ScratchFolder("common").c_str()), Status::kNotFound);
    EXPECT_EQ(picture.Load(nullptr), Status::kRefused);
}

TEST(ImgBase, SavedFilesDecodeWithFfmpegToTheSamePixels) {
    const int width = 350, height = 37;  // 350 x 3 is not a multiple of 4
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const CImgBase picture = Picture(width, height, alpha);
        const std::string png = Scratch(alpha ? "saved-alpha.png" : "saved.png");
        ASSERT_EQ(picture.Save(CImgBase::kPng, png.c_str()), Status::kOk);
        if (alpha) {
            EXPECT_EQ(FfmpegDecodeRaw(png, "rgba"), picture.Pixels());
        } else {
            EXPECT_EQ(FfmpegDecodeRaw(png, "rgb24"), Rgb(picture.Pixels()));
        }
    }
    const CImgBase picture = Picture(width, height, false);

    const std::string bmp = Scratch("saved.bmp");
    ASSERT_EQ(picture.Save(CImgBase::kBmp, bmp.c_str()), Status::kOk);
    const std::vector<uint8_t> bmpFile = ReadFile(bmp);
    ASSERT_EQ(bmpFile.size(), 54u + 1052u * height);
    EXPECT_EQ(Le32(bmpFile, 2), bmpFile.size());
    EXPECT_EQ(Le32(bmpFile, 18), uint32_t(width));
    EXPECT_EQ(Le32(bmpFile, 22), uint32_t(height));
    EXPECT_EQ(FfmpegDecodeRaw(bmp, "rgb24"), Rgb(picture.Pixels()));
    ExpectReferenceMd5("common/saved_350x37.bmp", Md5Hex(bmpFile));

    const std::string jpeg = Scratch("saved.jpg");
    ASSERT_EQ(picture.Save(CImgBase::kJpeg, jpeg.c_str()), Status::kOk);
    const std::vector<int> quant = JpegQuantValues(ReadFile(jpeg));
    ASSERT_FALSE(quant.empty());
    EXPECT_TRUE(std::all_of(quant.begin(), quant.end(), [](int q) { return q == 1; }))
        << "quality 100 quantises every coefficient by 1";
    EXPECT_GT(PsnrDb(FfmpegDecodeRaw(jpeg, "rgb24"), Rgb(picture.Pixels())), 40.0);
}

TEST(ImgBase, FailedSavesLeaveNothingAndGoodSavesReplaceWholeFiles) {
    const CImgBase picture = Picture(20, 10, false);
    const std::string folder = (ScratchFolder("common") / "save-failures").string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int type : {0, 4, -1})
        EXPECT_EQ(picture.Save(type, (folder + "/t").c_str()), Status::kRefused);
    EXPECT_EQ(CImgBase().Save(CImgBase::kPng, (folder + "/empty.png").c_str()), Status::kNoPicture);
    EXPECT_EQ(picture.Save(CImgBase::kPng, (folder + "/missing/x.png").c_str()),
              Status::kWriteError);
    EXPECT_EQ(picture.Save(CImgBase::kPng, folder.c_str()),
              Status::kWriteError);  // a folder is in the way
    if (geteuid() != 0) {            // permissions do not bind the superuser
        fs::create_directories(folder + "/locked");
        fs::permissions(folder + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(picture.Save(CImgBase::kBmp, (folder + "/locked/x.bmp").c_str()),
                  Status::kWriteError);
        fs::permissions(folder + "/locked", fs::perms::owner_all);
    }
    EXPECT_TRUE(fs::is_empty(folder + "/") ||
                (fs::exists(folder + "/locked") && fs::is_empty(folder + "/locked")));

    // Over an existing, longer file: the result is exactly the new picture, no leftovers.
    const std::string target = folder + "/target.bmp";
    WriteFile(target, std::vector<uint8_t>(100000, 0xEE));
    ASSERT_EQ(picture.Save(CImgBase::kBmp, target.c_str()), Status::kOk);
    EXPECT_EQ(fs::file_size(target), 54u + 60u * 10u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, fs::exists(folder + "/locked") ? 2u : 1u);
}

TEST(ImgBase, SaveScaledStretchesOrKeepsTheOwnSize) {
    const CImgBase picture = Picture(64, 48, true);
    const std::string own = Scratch("own.png"), zero = Scratch("zero.png");
    ASSERT_EQ(picture.Save(CImgBase::kPng, own.c_str()), Status::kOk);
    ASSERT_EQ(picture.SaveScaled(CImgBase::kPng, zero.c_str(), 0, 0), Status::kOk);
    EXPECT_EQ(ReadFile(zero), ReadFile(own));
    EXPECT_EQ(picture.SaveScaled(4, Scratch("four.png").c_str(), 0, 0), Status::kRefused);
    EXPECT_EQ(picture.SaveScaled(4, Scratch("four.png").c_str(), 30, 30), Status::kRefused);
    EXPECT_EQ(CImgBase().SaveScaled(CImgBase::kPng, Scratch("none.png").c_str(), 5, 5),
              Status::kNoPicture);

    // Half opaque red, half fully transparent green: scaled, the red half stays pure red (no
    // green bleeding in from transparent pixels) and the other half stays transparent.
    std::vector<uint8_t> rgba(40 * 20 * 4);
    for (int i = 0; i < 40 * 20; ++i) {
        const bool left = i % 40 < 20;
        const uint8_t pixel[4] = {uint8_t(left ? 255 : 0), uint8_t(left ? 0 : 255), 0,
                                  uint8_t(left ? 255 : 0)};
        std::copy(pixel, pixel + 4, &rgba[i * 4]);
    }
    CImgBase halves;
    ASSERT_EQ(halves.Assign(40, 20, rgba.data(), true), Status::kOk);
    const std::string scaled = Scratch("scaled.png");
    ASSERT_EQ(halves.SaveScaled(CImgBase::kPng, scaled.c_str(), 100, 0), Status::kOk);
    CImgBase back;
    ASSERT_EQ(back.Load(scaled.c_str()), Status::kOk);
    ASSERT_EQ(back.Width(), 100);
    ASSERT_EQ(back.Height(), 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint8_t *p = &back.Pixels()[(y * 100 + x) * 4];
            if (p[3] != 0) {
                EXPECT_EQ(p[1], 0) << x << "," << y;
            }
            if (x < 45) {
                EXPECT_EQ(p[3], 255) << x << "," << y;
            }
            if (x >= 55) {
                EXPECT_EQ(p[3], 0) << x << "," << y;
            }
        }
}

TEST(ImgBase, DrawImageStretchesTheOtherPictureOverTheWholePicture) {
    // A 200 x 50 mark: opaque blue on the left, transparent on the right (green underneath, which
    // must not show), half-transparent white in the middle.
    std::vector<uint8_t> mark(200 * 50 * 4);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t *p = &mark[(y * 200 + x) * 4];
            const uint8_t blue[4] = {0, 0, 255, 255}, clear[4] = {0, 255, 0, 0},
                          veil[4] = {255, 255, 255, 128};
            const uint8_t *use = x < 80 ? blue : x < 120 ? veil : clear;
            std::copy(use, use + 4, p);
        }
    CImgBase watermark;
    ASSERT_EQ(watermark.Assign(200, 50, mark.data(), true), Status::kOk);
    CImgBase capture = Picture(704, 576, false);
    const std::vector<uint8_t> before = capture.Pixels();
    ASSERT_EQ(capture.DrawImage(watermark), Status::kOk);
    ASSERT_EQ(capture.Width(), 704);
    ASSERT_EQ(capture.Height(), 576);
    const std::vector<uint8_t> &after = capture.Pixels();
    // Mark columns 0-79 cover 0-281.6 of the picture, 80-119 cover 281.6-422.4, the rest
    // 422.4-704; every row of the mark covers 11.52 rows, so all rows are covered.
    for (int y : {0, 100, 300, 575})
        for (int x : {0, 100, 276, 288, 350, 416, 430, 600, 703}) {
            const size_t at = (size_t(y) * 704 + x) * 4;
            const uint8_t *p = &after[at], *o = &before[at];
            if (x <= 276) {
                EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 255}))
                    << x << "," << y;
            } else if (x >= 288 && x <= 416) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(p[c], (255 * 128 + o[c] * 127) / 255, 2) << x << "," << y;
            } else if (x >= 430) {
                EXPECT_EQ(std::vector<int>(p, p + 4), std::vector<int>(o, o + 4)) << x << "," << y;
            }
        }
    const std::string stamped = Scratch("stamped.bmp");
    ASSERT_EQ(capture.Save(CImgBase::kBmp, stamped.c_str()), Status::kOk);
    ExpectReferenceMd5("common/stamped_704x576.bmp", Md5Hex(ReadFile(stamped)));

    CImgBase empty;
    EXPECT_EQ(capture.DrawImage(empty), Status::kNoPicture);
    EXPECT_EQ(empty.DrawImage(watermark), Status::kNoPicture);
}

}  // namespace
