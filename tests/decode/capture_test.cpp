// Picture captures of the video decoder: the BMP layout and its pixels against ffmpeg's own
// conversion, JPEG captures against the BMP ones, failures, watermark stamping, and captures
// taken while another thread decodes pictures of changing sizes.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_trace.h"
#include "common/hooks.h"
#include "common/img_base.h"
#include "common/watermark_settings.h"
#include "decode/vdec_h264.h"
#include "decode/video_media.h"
#include "present/display_library.h"
#include "support/picture_checks.h"
#include "support/reference_files.h"
#include "support/test_scratch.h"

namespace fs = std::filesystem;
using namespace trimel_test;

namespace {

using trimel::Status;

const CDisplayLibrary &Prismo() {
    static CDisplayLibrary library;
    static const bool loaded = library.Load(std::string(TRIMEL_LIB_DIR) + "/libprismo.so");
    EXPECT_TRUE(loaded);
    return library;
}

std::string Scratch(const std::string &name) {
    return (ScratchFolder("decode") / ("capture-" + name)).string();
}

uint32_t Le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b[at + i];
    return value;
}

// A decoder that shows pictures handed to it directly, as a codec would after decoding.
class StillDecoder : public CVDEC {
  public:
    StillDecoder() { SetDisplayLibrary(&Prismo()); }
    int Open(int) override { return 1; }
    int Decode(int, const uint8_t *, int, uint32_t, uint32_t, int) override { return 0; }
    void Show(const std::vector<uint8_t> &yuv, int width, int height) {
        const uint8_t *y = yuv.data();
        const uint8_t *u = y + width * height;
        const uint8_t *v = u + (width / 2) * (height / 2);
        OnPicture(true, width, height, y, width, u, v, width / 2, 0, 0, 0);
    }
};

// A compact 4:2:0 picture with detail in every plane.
std::vector<uint8_t> SyntheticYuv(int width, int height) {
    std::vector<uint8_t> yuv(width * height + 2 * (width / 2) * (height / 2));
    size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) yuv[at++] = uint8_t(16 + (x * 3 + y * 2) % 220);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x)
                yuv[at++] = uint8_t(plane ? 128 + ((x - y) % 100) : 60 + (x * y) % 140);
    return yuv;
}

// Rows of a bottom-first BMP file's pixels, top first and without padding.
std::vector<uint8_t> UprightBgr(const std::vector<uint8_t> &bmp, int width, int height) {
    const size_t row = (width * 3 + 3) & ~3;
    std::vector<uint8_t> out;
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t *from = bmp.data() + 54 + y * row;
        out.insert(out.end(), from, from + width * 3);
    }
    return out;
}

std::vector<uint8_t> DecodeJpegBgr(const std::vector<uint8_t> &jpeg, int &width, int &height) {
    tjhandle decoder = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    std::vector<uint8_t> bgr;
    if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        bgr.resize(size_t(width) * height * 3);
        if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), bgr.data(), width, 0, height, TJPF_BGR,
                          0) != 0)
            bgr.clear();
    }
    tjDestroy(decoder);
    return bgr;
}

void ExpectBmpHeaders(const std::vector<uint8_t> &bmp, int width, int height) {
    const uint32_t pixels = ((width * 3 + 3) & ~3) * height;
    ASSERT_EQ(bmp.size(), 54 + pixels);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const struct {
        size_t at;
        int bytes;
        uint32_t value;
    } fields[] = {{2, 4, 54 + pixels},
                  {6, 4, 0},
                  {10, 4, 54},
                  {14, 4, 40},
                  {18, 4, uint32_t(width)},
                  {22, 4, uint32_t(height)},
                  {26, 2, 1},
                  {28, 2, 24},
                  {30, 4, 0},
                  {34, 4, pixels},
                  {38, 4, 0},
                  {42, 4, 0},
                  {46, 4, 0},
                  {50, 4, 0}};
    for (const auto &field : fields)
        EXPECT_EQ(Le(bmp, field.at, field.bytes), field.value) << field.at;
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override { CWatermarkSettings::Instance().Enable(0); }
};

TEST_F(CaptureTest, BeforeTheFirstPictureBothCapturesFailAndWriteNothing) {
    StillDecoder decoder;
    std::vector<std::string> lines;
    SetDebugTraceSink([&](const std::string &line) { lines.push_back(line); });
    const std::string bmp = Scratch("none.bmp"), jpeg = Scratch("none.jpg");
    fs::remove(bmp);
    fs::remove(jpeg);
    EXPECT_EQ(decoder.CaptureBMP(bmp.c_str()), Status::kNoPicture);
    EXPECT_EQ(decoder.CaptureJPEG(jpeg.c_str()), Status::kNoPicture);
    SetDebugTraceSink(nullptr);
    EXPECT_FALSE(fs::exists(bmp));
    EXPECT_FALSE(fs::exists(jpeg));
    EXPECT_EQ(lines, std::vector<std::string>{"CVDEC::CaptureBMP[yuv 值为空!\n"});
}

// The first picture of an H.264 recording: the BMP holds ffmpeg's own conversion of the frame
// (same interpolation as the display library) bottom row first; the JPEG is the same picture.
TEST_F(CaptureTest, DecodedFrameCapturesMatchFfmpegsConversion) {
    const trimel_test::VideoStream stream = trimel_test::MakeVideoStream(false, 352, 288, 5, 5);
    ASSERT_FALSE(stream.units.empty());
    CVDECH264 decoder;
    decoder.SetDisplayLibrary(&Prismo());
    ASSERT_EQ(decoder.Open(0), 1);
    const auto &unit = stream.units[0];
    ASSERT_EQ(decoder.Decode(0, unit.data.data(), int(unit.data.size()), 0, 0, 0), 1);

    const std::string bmp = Scratch("frame.bmp"), jpeg = Scratch("frame.jpg");
    ASSERT_EQ(decoder.CaptureBMP(bmp.c_str()), Status::kOk);
    const std::vector<uint8_t> file = ReadFile(bmp);
    ASSERT_EQ(file.size(), 54u + 304128u);
    ExpectBmpHeaders(file, 352, 288);
    const std::vector<uint8_t> expected =
        FfmpegDecodeRaw(stream.path, "bgr24", {"-sws_flags", "bilinear+accurate_rnd"});
    ASSERT_EQ(expected.size(), 352u * 288u * 3u);
    const std::vector<uint8_t> upright = UprightBgr(file, 352, 288);
    EXPECT_LE(MaxDifference(upright, expected), 3);
    // The file's first row is the picture's bottom row.
    EXPECT_LE(MaxDifference(std::vector<uint8_t>(file.begin() + 54, file.begin() + 54 + 1056),
                            std::vector<uint8_t>(expected.end() - 1056, expected.end())),
              3);

    ASSERT_EQ(decoder.CaptureJPEG(jpeg.c_str()), Status::kOk);
    int width = 0, height = 0;
    const std::vector<uint8_t> decoded = DecodeJpegBgr(ReadFile(jpeg), width, height);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_GE(PsnrDb(decoded, upright), 40.0);
    decoder.Close();
}

TEST_F(CaptureTest, OddRowSizesAndStoredReference) {
    struct Case {
        int width, height;
        size_t rowSize;
        const char *reference;
    } cases[] = {{352, 288, 1056, "decode/capture_352x288.bmp"},
                 {350, 288, 1052, "decode/capture_350x288.bmp"},
                 {2, 2, 8, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        StillDecoder decoder;
        const std::vector<uint8_t> yuv = SyntheticYuv(c.width, c.height);
        decoder.Show(yuv, c.width, c.height);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string bmp = Scratch(name + ".bmp"), jpeg = Scratch(name + ".jpg");
        ASSERT_EQ(decoder.CaptureBMP(bmp.c_str()), Status::kOk);
        const std::vector<uint8_t> file = ReadFile(bmp);
        ASSERT_EQ(file.size(), 54 + c.rowSize * c.height);
        ExpectBmpHeaders(file, c.width, c.height);
        if (c.reference) ExpectReferenceMd5(c.reference, Md5Hex(file));
        const std::vector<uint8_t> upright = UprightBgr(file, c.width, c.height);
        ASSERT_TRUE(FfmpegEncodeRaw(
            yuv, "yuv420p", c.width, c.height, Scratch(name + ".ff.bgr"),
            {"-sws_flags", "bilinear+accurate_rnd", "-f", "rawvideo", "-pix_fmt", "bgr24"}));
        EXPECT_LE(MaxDifference(upright, ReadFile(Scratch(name + ".ff.bgr"))), 3);

        ASSERT_EQ(decoder.CaptureJPEG(jpeg.c_str()), Status::kOk);
        int width = 0, height = 0;
        const std::vector<uint8_t> decoded = DecodeJpegBgr(ReadFile(jpeg), width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Chroma that changes at every sample: close, though below a camera picture's 40 dB.
        if (c.width > 100) {
            EXPECT_GE(PsnrDb(decoded, upright), 35.0);
        }
    }
}

TEST_F(CaptureTest, UnwritablePathsFailWithoutLeavingAFile) {
    StillDecoder decoder;
    decoder.Show(SyntheticYuv(64, 48), 64, 48);
    const std::string folder = Scratch("unwritable");
    fs::remove_all(folder);
    fs::create_directories(folder + "/taken.bmp");  // a folder where the file would go
    std::vector<std::string> paths = {folder + "/missing/x.bmp", folder + "/taken.bmp"};
    if (geteuid() != 0) {  // permissions do not bind the superuser
        fs::create_directories(folder + "/locked");
        fs::permissions(folder + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        paths.push_back(folder + "/locked/x.bmp");
    }
    std::vector<std::string> lines;
    SetDebugTraceSink([&](const std::string &line) { lines.push_back(line); });
    for (const std::string &path : paths) {
        EXPECT_EQ(decoder.CaptureBMP(path.c_str()), Status::kWriteError) << path;
        EXPECT_EQ(decoder.CaptureJPEG(path.c_str()), Status::kWriteError) << path;
    }
    SetDebugTraceSink(nullptr);
    ASSERT_EQ(lines.size(), paths.size());
    EXPECT_EQ(lines[0], "CVDEC::CaptureBMP open file faild[" + paths[0] + "]\n");
    EXPECT_FALSE(fs::exists(folder + "/missing"));
    EXPECT_TRUE(fs::is_empty(folder + "/taken.bmp"));
    if (fs::exists(folder + "/locked")) {
        fs::permissions(folder + "/locked", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(folder + "/locked"));
    }
}

// The watermark settings stamp captures; with the switch on but no Theme/watermark.dat the
// capture is exactly the unstamped one.
TEST_F(CaptureTest, CapturesAreStampedOnlyWithALoadedAndEnabledWatermark) {
    const std::string app = Scratch("app") + "/";
    fs::remove_all(app);
    fs::create_directories(app + "Theme");
    WriteFile(app + "AppPath.INI", {'[', 'A', 'P', 'P', 'P', 'A', 'T', 'H', ']', '\n', 'S',
                                    'R', 'C', '_', 'T', 'Y', 'P', 'E', '=', '1', '\n'});
    trimel::hooks::SetLibraryFile(app + "libtrimel.so");
    CWatermarkSettings &settings = CWatermarkSettings::Instance();
    settings.SetDisplay({});
    settings.Unload();

    StillDecoder decoder;
    decoder.Show(SyntheticYuv(704, 576), 704, 576);
    const std::string plain = app + "plain.bmp", marked = app + "marked.bmp";
    ASSERT_EQ(decoder.CaptureBMP(plain.c_str()), Status::kOk);
    settings.Enable(1);
    settings.Load();  // no picture there
    ASSERT_EQ(decoder.CaptureBMP(marked.c_str()), Status::kOk);
    EXPECT_EQ(ReadFile(marked), ReadFile(plain));

    // 200 x 50: opaque green on the top half, transparent below.
    std::vector<uint8_t> mark(200 * 50 * 4, 0);
    for (int i = 0; i < 200 * 25; ++i) {
        mark[i * 4 + 1] = 255;
        mark[i * 4 + 3] = 255;
    }
    CImgBase picture;
    ASSERT_EQ(picture.Assign(200, 50, mark.data(), true), Status::kOk);
    ASSERT_EQ(picture.Save(CImgBase::kPng, (app + "Theme/watermark.dat").c_str()), Status::kOk);
    settings.Load();
    ASSERT_EQ(settings.Loaded(), 1);
    ASSERT_EQ(decoder.CaptureBMP(marked.c_str()), Status::kOk);
    const std::vector<uint8_t> before = UprightBgr(ReadFile(plain), 704, 576);
    const std::vector<uint8_t> after = UprightBgr(ReadFile(marked), 704, 576);
    for (int y : {0, 280, 296, 575})
        for (int x : {0, 351, 703}) {
            const size_t at = (size_t(y) * 704 + x) * 3;
            if (y < 288) {
                EXPECT_EQ(std::vector<int>(&after[at], &after[at] + 3),
                          (std::vector<int>{0, 255, 0}))
                    << x << "," << y;
            } else {
                EXPECT_EQ(std::vector<int>(&after[at], &after[at] + 3),
                          std::vector<int>(&before[at], &before[at] + 3))
                    << x << "," << y;
            }
        }
    const std::string jpeg = app + "marked.jpg";
    ASSERT_EQ(decoder.CaptureJPEG(jpeg.c_str()), Status::kOk);
    const std::vector<int> quant = JpegQuantValues(ReadFile(jpeg));
    ASSERT_FALSE(quant.empty());
    EXPECT_TRUE(std::all_of(quant.begin(), quant.end(), [](int q) { return q == 1; }));

    settings.Unload();
    settings.Enable(0);
    trimel::hooks::SetLibraryFile("");
}

// The channel thread decodes pictures of two sizes in turn while the host captures: every
// capture is a whole picture of one of the sizes, its header and its pixel bytes agreeing.
TEST_F(CaptureTest, CapturesWhileAnotherThreadDecodesSeeOneSizeAtATime) {
    const trimel_test::VideoStream large = trimel_test::MakeVideoStream(false, 352, 288, 4, 2);
    const trimel_test::VideoStream small = trimel_test::MakeVideoStream(false, 176, 144, 4, 2);
    ASSERT_FALSE(large.units.empty());
    ASSERT_FALSE(small.units.empty());
    CVDECH264 decoder;
    decoder.SetDisplayLibrary(&Prismo());
    ASSERT_EQ(decoder.Open(0), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> decoded{0};
    std::thread channel([&] {
        for (int round = 0; !stop; ++round)
            for (const auto &unit : (round % 2 ? small : large).units)
                if (decoder.Decode(unit.key ? 0 : 1, unit.data.data(), int(unit.data.size()), 0, 0,
                                   0) == 1)
                    ++decoded;
    });
    while (decoded == 0) std::this_thread::yield();
    int captured = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string bmp = Scratch("race.bmp"), jpeg = Scratch("race.jpg");
        fs::remove(bmp);
        // Right after a size change the copy holds no picture for a moment: the capture then
        // fails and writes nothing.
        if (decoder.CaptureBMP(bmp.c_str()) != Status::kOk) {
            EXPECT_FALSE(fs::exists(bmp));
        } else {
            ++captured;
            const std::vector<uint8_t> file = ReadFile(bmp);
            ASSERT_GE(file.size(), 54u);
            const int width = int(Le(file, 18, 4)), height = int(Le(file, 22, 4));
            EXPECT_TRUE((width == 352 && height == 288) || (width == 176 && height == 144))
                << width << "x" << height;
            ExpectBmpHeaders(file, width, height);
        }
        if (decoder.CaptureJPEG(jpeg.c_str()) == Status::kOk) {
            int width = 0, height = 0;
            EXPECT_FALSE(DecodeJpegBgr(ReadFile(jpeg), width, height).empty());
            EXPECT_TRUE((width == 352 && height == 288) || (width == 176 && height == 144))
                << width << "x" << height;
        }
    }
    stop = true;
    channel.join();
    EXPECT_GT(captured, 0);
    decoder.Close();
}

}  // namespace
