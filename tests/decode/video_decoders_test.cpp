// The video decoders (CVDECH264 for H.264 and H.265, CVDECHi265 over the H.265 kit) and
// the decoder base's picture copy, key-frame wait, drawing rules and size notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

extern "C" {
#include <libavutil/mem.h>
}

#include "common/auto_lock.h"
#include "common/hooks.h"
#include "common/logger.h"
#include "decode/kit_library.h"
#include "decode/vdec_h264.h"
#include "decode/vdec_hi265.h"
#include "decode/video_media.h"
#include "decode/video_owner.h"

using namespace trimel_test;

namespace {

class KitEnvironment : public testing::Environment {
  public:
    void SetUp() override { CKitLibrary::SetKitFolder(TRIMEL_LIB_DIR); }
};
const auto *const kEnvironment = testing::AddGlobalTestEnvironment(new KitEnvironment);

enum class Kind { kH264, kH265General, kH265Kit };

const char *Name(Kind kind) {
    switch (kind) {
        case Kind::kH264:
            return "H.264";
        case Kind::kH265General:
            return "H.265 (libavcodec)";
        case Kind::kH265Kit:
            return "H.265 (kit)";
    }
    return "";
}

bool IsHevc(Kind kind) { return kind != Kind::kH264; }

// What reached the window and the owner; the decoder under test is one of the real ones.
struct Watch : CVideoOwner {
    std::vector<std::string> events;  // "init WxH", "free", "draw key|other", "size WxH"
    int failDraws = 0;                // the next draws that report a failure
    void OnVideoSize(int width, int height) override {
        events.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
};

// A decoder whose window calls are recorded. The window pointer only makes the base take
// its drawing path; the recorded calls never use it.
template <typename Decoder>
class Watched : public Decoder {
  public:
    explicit Watched(Watch &watch) : watch_(watch) {}
    bool lastKey = false;

  protected:
    int WindowInitDraw(int width, int height) override {
        watch_.events.push_back("init " + std::to_string(width) + "x" + std::to_string(height));
        return 0;
    }
    int WindowFreeDraw() override {
        watch_.events.push_back("free");
        return 0;
    }
    int WindowDraw(const uint8_t *, int, const uint8_t *, const uint8_t *, int, int repeat,
                   uint64_t) override {
        watch_.events.push_back(repeat ? "repaint" : "draw");
        if (watch_.failDraws > 0) {
            --watch_.failDraws;
            return 1;
        }
        return 0;
    }

  private:
    Watch &watch_;
};

std::unique_ptr<CVDEC> MakeDecoder(Kind kind, Watch *watch = nullptr) {
    std::unique_ptr<CVDEC> decoder;
    if (kind == Kind::kH265Kit) {
        decoder = watch ? std::unique_ptr<CVDEC>(new Watched<CVDECHi265>(*watch))
                        : std::make_unique<CVDECHi265>();
    } else {
        auto *h264 = watch ? new Watched<CVDECH264>(*watch) : new CVDECH264();
        h264->SetH265(kind == Kind::kH265General);
        decoder.reset(h264);
    }
    if (watch) {
        static int fakeWindow;
        decoder->SetOwner(watch);
        decoder->SetDraw(reinterpret_cast<CDraw *>(&fakeWindow));
    }
    EXPECT_EQ(decoder->Open(0), 1);
    return decoder;
}

// Collects the MD5 of every picture copy the decoder hands to its callback.
struct Pictures {
    std::vector<std::string> md5;
    std::vector<std::pair<int, int>> sizes;

    static void Callback(const uint8_t *y, int yPitch, const uint8_t *u, const uint8_t *v,
                         int uvPitch, int width, int height, uint32_t, uint32_t, int,
                         uintptr_t user) {
        auto *self = reinterpret_cast<Pictures *>(user);
        EXPECT_EQ(yPitch, width);
        EXPECT_EQ(uvPitch, width / 2);
        self->md5.push_back(PictureMd5(y, u, v, width, height));
        self->sizes.emplace_back(width, height);
    }
    void Connect(CVDEC &decoder) {
        decoder.SetPictureCallback(reinterpret_cast<uintptr_t>(this), Callback);
    }
};

int DecodeUnit(CVDEC &decoder, const AccessUnit &unit, int drawFlag = 1, uint64_t timestamp = 0) {
    return decoder.Decode(unit.key ? 0 : 1, unit.data.data(), int(unit.data.size()),
                          uint32_t(timestamp), uint32_t(timestamp >> 32), drawFlag);
}

const Kind kAllKinds[] = {Kind::kH264, Kind::kH265General, Kind::kH265Kit};

}  // namespace

// Every picture copy, through every decoder and at every size (odd chroma widths included),
// has the MD5 that ffmpeg's framemd5 gives for that frame; every frame yields one picture.
TEST(VideoDecoders, PictureCopiesMatchFfmpeg) {
    const std::pair<int, int> sizes[] = {{352, 288}, {350, 288}, {1280, 720}, {1920, 1080}};
    for (const Kind kind : kAllKinds) {
        for (const auto &[width, height] : sizes) {
            SCOPED_TRACE(testing::Message() << Name(kind) << " " << width << "x" << height);
            const int frames = width > 1000 ? 6 : 12;
            const VideoStream stream = MakeVideoStream(IsHevc(kind), width, height, frames, 5);
            ASSERT_EQ(stream.units.size(), size_t(frames));
            ASSERT_EQ(stream.md5.size(), size_t(frames));
            auto decoder = MakeDecoder(kind);
            Pictures pictures;
            pictures.Connect(*decoder);
            for (const auto &unit : stream.units) EXPECT_EQ(DecodeUnit(*decoder, unit), 1);
            EXPECT_EQ(pictures.md5, stream.md5);
            EXPECT_EQ(decoder->Width(), width);
            EXPECT_EQ(decoder->Height(), height);
            EXPECT_EQ(decoder->Close(), 1);
        }
    }
}

// A stream that starts with non-key frames gives nothing (result 0, no callback, no size)
// until its first key frame, whose picture is then exact.
TEST(VideoDecoders, WaitForTheFirstKeyFrame) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream stream = MakeVideoStream(IsHevc(kind), 352, 288, 12, 5);
        ASSERT_EQ(stream.units.size(), 12u);
        ASSERT_TRUE(stream.units[5].key);
        Watch watch;
        auto decoder = MakeDecoder(kind, &watch);
        Pictures pictures;
        pictures.Connect(*decoder);
        for (size_t i = 2; i < 5; ++i) EXPECT_EQ(DecodeUnit(*decoder, stream.units[i]), 0);
        EXPECT_TRUE(pictures.md5.empty());
        EXPECT_TRUE(watch.events.empty());
        EXPECT_EQ(decoder->Width(), 0);
        for (size_t i = 5; i < 8; ++i) EXPECT_EQ(DecodeUnit(*decoder, stream.units[i]), 1);
        EXPECT_EQ(pictures.md5,
                  std::vector<std::string>(stream.md5.begin() + 5, stream.md5.begin() + 8));
        // The wait ends once: a later non-key frame is decoded.
        EXPECT_EQ(DecodeUnit(*decoder, stream.units[8]), 1);
    }
}

// A size change mid-stream frees and sets up the drawing again, reallocates the copy and
// tells the owner again; with the draw flag 0 only key pictures are drawn; a failed draw
// makes the next picture set the drawing up again; a repaint draws the copy.
TEST(VideoDecoders, DrawingFollowsSizeKeyAndFailures) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream small = MakeVideoStream(IsHevc(kind), 352, 288, 12, 5);
        const VideoStream large = MakeVideoStream(IsHevc(kind), 1280, 720, 6, 5);
        Watch watch;
        auto decoder = MakeDecoder(kind, &watch);
        Pictures pictures;
        pictures.Connect(*decoder);

        for (size_t i = 0; i < 6; ++i)  // key, 4 others, key; draw flag 0
            EXPECT_EQ(DecodeUnit(*decoder, small.units[i], 0), 1);
        EXPECT_EQ(watch.events,
                  (std::vector<std::string>{"size 352x288", "init 352x288", "draw", "draw"}));
        EXPECT_EQ(pictures.md5.size(), 6u);  // every picture is still copied and passed on

        watch.events.clear();
        watch.failDraws = 1;
        EXPECT_EQ(DecodeUnit(*decoder, small.units[6], 1), 1);  // the draw fails
        EXPECT_FALSE(decoder->DrawingReady());
        EXPECT_EQ(DecodeUnit(*decoder, small.units[7], 1), 1);
        EXPECT_EQ(watch.events, (std::vector<std::string>{"draw", "free", "size 352x288",
                                                          "init 352x288", "draw"}));

        watch.events.clear();
        EXPECT_EQ(DecodeUnit(*decoder, large.units[0], 1), 1);
        EXPECT_EQ(watch.events,
                  (std::vector<std::string>{"free", "size 1280x720", "init 1280x720", "draw"}));
        EXPECT_EQ(decoder->Width(), 1280);
        EXPECT_EQ(decoder->Height(), 720);
        EXPECT_EQ(pictures.md5.back(), large.md5[0]);
        {
            CAutoLock lock(&decoder->PictureLock());
            EXPECT_EQ(
                PictureMd5(decoder->PlaneY(), decoder->PlaneU(), decoder->PlaneV(), 1280, 720),
                large.md5[0]);
        }
        watch.events.clear();
        decoder->Repaint();
        EXPECT_EQ(watch.events, std::vector<std::string>{"repaint"});
    }
}

// A picture held from inside the callback keeps its pixels while the decoder goes on (the
// next pictures go into other blocks, held ones across size changes too) and may be let go
// after the decoder is gone. 256x144 pictures are kept in the codec's own compact buffers,
// the other sizes are copied.
TEST(VideoDecoders, HeldPicturesKeepTheirPixels) {
    struct Holder {
        CVDEC *decoder = nullptr;
        std::vector<std::pair<CVDEC::PictureHold, std::pair<int, int>>> held;
        static void Callback(const uint8_t *, int, const uint8_t *, const uint8_t *, int, int width,
                             int height, uint32_t, uint32_t, int, uintptr_t user) {
            auto *self = reinterpret_cast<Holder *>(user);
            self->held.emplace_back(self->decoder->HoldPicture(), std::make_pair(width, height));
        }
    };
    const VideoStream streams[] = {MakeVideoStream(false, 352, 288, 4, 5),
                                   MakeVideoStream(false, 256, 144, 8, 5),
                                   MakeVideoStream(false, 640, 360, 2, 5)};
    auto decoder = MakeDecoder(Kind::kH264);
    Holder holder;
    holder.decoder = decoder.get();
    decoder->SetPictureCallback(reinterpret_cast<uintptr_t>(&holder), &Holder::Callback);
    std::vector<std::string> expected;
    for (const VideoStream &stream : streams) {
        const size_t first = holder.held.size();
        for (const auto &unit : stream.units) ASSERT_EQ(DecodeUnit(*decoder, unit), 1);
        // Every second hold ends at once: its block is written again by a later picture.
        for (size_t i = first + 1; i < holder.held.size(); i += 2) holder.held[i].first = {};
        expected.insert(expected.end(), stream.md5.begin(), stream.md5.end());
    }
    ASSERT_EQ(holder.held.size(), expected.size());
    decoder.reset();
    for (size_t i = 0; i < holder.held.size(); ++i) {
        const auto &[hold, size] = holder.held[i];
        if (hold.Data() == nullptr) continue;  // let go above
        SCOPED_TRACE(i);
        const uint8_t *y = hold.Data();
        const size_t luma = size_t(size.first) * size_t(size.second);
        const uint8_t *u = y + luma;
        const uint8_t *v = u + luma / 4;
        EXPECT_EQ(PictureMd5(y, u, v, size.first, size.second), expected[i]);
    }
    holder.held.clear();  // the blocks go with the last holds
}

// Flipped bytes and truncated frames never crash a decoder (the address sanitizer build
// checks the reads), every picture passed on has the copy's size, and a clean IDR picture
// afterwards decodes exactly again.
TEST(VideoDecoders, CorruptFramesAreSurvived) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream stream = MakeVideoStream(IsHevc(kind), 352, 288, 12, 5);
        auto decoder = MakeDecoder(kind);
        Pictures pictures;
        pictures.Connect(*decoder);
        std::mt19937 random(7);
        for (int round = 0; round < 3; ++round) {
            for (const auto &unit : stream.units) {
                AccessUnit broken = unit;
                if (random() % 2) {
                    for (int flips = 0; flips < 20; ++flips)
                        broken.data[4 + random() % (broken.data.size() - 4)] ^=
                            uint8_t(1 + random() % 255);
                } else {
                    broken.data.resize(1 + random() % broken.data.size());
                }
                DecodeUnit(*decoder, broken);
                CAutoLock lock(&decoder->PictureLock());
                for (const auto &[width, height] : pictures.sizes) {
                    EXPECT_EQ(width, 352);
                    EXPECT_EQ(height, 288);
                }
                EXPECT_TRUE(decoder->Width() == 0 || decoder->PlaneY() != nullptr);
            }
        }
        const uint8_t nothing = 0;
        decoder->Decode(0, &nothing, 0, 0, 0, 1);
        decoder->Decode(0, nullptr, 100, 0, 0, 1);

        // From the stream's IDR picture on, pictures are exact again.
        pictures.md5.clear();
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(DecodeUnit(*decoder, stream.units[i]), 1);
        EXPECT_EQ(pictures.md5,
                  std::vector<std::string>(stream.md5.begin(), stream.md5.begin() + 3));
    }
}

// Creating the kit decoder writes its result to the log; opening again creates nothing.
TEST(VideoDecoders, KitDecoderLogsItsCreation) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(TRIMEL_TEST_TMP) / "decode" / "kit_log";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "AppPath.INI") << "[APPPATH]\nSRC_TYPE=1\n";  // the log under folder
    trimel::hooks::SetLibraryFile((folder / "libtrimel.so").string());
    trimel::hooks::ResetLogger();
    {
        CVDECHi265 decoder;
        EXPECT_EQ(decoder.Open(0), 1);
        EXPECT_EQ(decoder.Open(0), 1);
        EXPECT_EQ(decoder.Close(), 1);
    }
    trimel::hooks::ResetLogger();
    trimel::hooks::SetLibraryFile("");
    std::string text;
    for (const auto &entry : fs::directory_iterator(folder / "Log")) {
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string line = "CVDECHi265::InitDecoder IHW265D_Create:0";
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

namespace {

// Pictures with the timestamps they were handed over with.
struct StampedPictures {
    std::vector<std::pair<uint64_t, std::string>> seen;  // timestamp, MD5

    static void Callback(const uint8_t *y, int, const uint8_t *u, const uint8_t *v, int, int width,
                         int height, uint32_t timeLow, uint32_t timeHigh, int, uintptr_t user) {
        reinterpret_cast<StampedPictures *>(user)->seen.emplace_back(
            uint64_t(timeHigh) << 32 | timeLow, PictureMd5(y, u, v, width, height));
    }
    void Connect(CVDEC &decoder) {
        decoder.SetPictureCallback(reinterpret_cast<uintptr_t>(this), Callback);
    }
};

// Frame records are stamped in decode order; steps that are not whole milliseconds show
// whether a decoder keeps the exact value.
uint64_t RecordTime(size_t unit) { return 1'700'000'000'000'000ull + unit * 33'367; }

}  // namespace

// On streams with B-frames the general decoder stamps each picture with its place in display
// order: the n-th picture out takes the n-th smallest record timestamp, so records stamped with
// decode times (as the mp4 plugin stamps B-frame streams) give each picture the time it is
// shown at. The kit hands each picture back with the timestamp of the record that held it.
// Either way the MD5 is ffmpeg's for that picture and the pictures come in display order.
TEST(VideoDecoders, PicturesCarryTheirOwnFrameTimestamp) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream stream = MakeReorderedStream(IsHevc(kind), 352, 288, 20, 10);
        ASSERT_EQ(stream.units.size(), 20u);
        ASSERT_EQ(stream.shownAt.size(), 20u);
        ASSERT_EQ(stream.md5.size(), 20u);
        auto decoder = MakeDecoder(kind);
        StampedPictures pictures;
        pictures.Connect(*decoder);
        for (size_t i = 0; i < stream.units.size(); ++i)
            DecodeUnit(*decoder, stream.units[i], 1, RecordTime(i));
        EXPECT_GE(pictures.seen.size(), 15u);  // the last few stay held back
        std::vector<size_t> shown;
        for (const auto &[timestamp, md5] : pictures.seen) {
            const uint64_t step = timestamp - RecordTime(0);
            ASSERT_EQ(step % 33'367, 0u) << timestamp << " is no frame record's timestamp";
            const size_t unit = step / 33'367;
            ASSERT_LT(unit, stream.units.size());
            const size_t displayed = kind == Kind::kH265Kit ? stream.shownAt[unit] : unit;
            EXPECT_EQ(md5, stream.md5[displayed]) << "picture stamped as unit " << unit;
            shown.push_back(displayed);
        }
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "display order";
    }
}

// A flush after part of a group of pictures (a seek) drops the pictures still held back:
// decoding from a later key frame delivers only pictures of frames after the seek, and a
// non-key frame right after the flush waits for that key frame.
TEST(VideoDecoders, FlushDropsPicturesFromBeforeTheSeek) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream stream = MakeReorderedStream(IsHevc(kind), 352, 288, 20, 10);
        ASSERT_EQ(stream.units.size(), 20u);
        ASSERT_TRUE(stream.units[10].key);
        auto decoder = MakeDecoder(kind);
        StampedPictures pictures;
        pictures.Connect(*decoder);
        for (size_t i = 0; i < 7; ++i) DecodeUnit(*decoder, stream.units[i], 1, RecordTime(i));
        const size_t beforeSeek = pictures.seen.size();
        ASSERT_GT(beforeSeek, 0u);
        decoder->Flush();
        EXPECT_EQ(pictures.seen.size(), beforeSeek) << "a flush hands nothing out";

        EXPECT_EQ(DecodeUnit(*decoder, stream.units[11], 1, RecordTime(11)), 0);
        for (size_t i = 10; i < stream.units.size(); ++i)
            DecodeUnit(*decoder, stream.units[i], 1, RecordTime(i));
        ASSERT_GT(pictures.seen.size(), beforeSeek);
        for (size_t p = beforeSeek; p < pictures.seen.size(); ++p) {
            const auto &[timestamp, md5] = pictures.seen[p];
            EXPECT_GE(timestamp, RecordTime(10)) << "a picture from before the seek";
            const size_t unit = (timestamp - RecordTime(0)) / 33'367;
            if (unit < stream.units.size()) {
                const size_t displayed = kind == Kind::kH265Kit ? stream.shownAt[unit] : unit;
                EXPECT_EQ(md5, stream.md5[displayed]);
            }
        }
    }
}

namespace {

// The unit without its parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS), as a key frame of a
// recorder that writes them only at the start of the stream.
std::vector<uint8_t> WithoutParameterSets(bool hevc, const std::vector<uint8_t> &unit) {
    std::vector<size_t> starts;  // where each start code begins
    for (size_t i = 0; i + 3 <= unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)
            starts.push_back(i > 0 && unit[i - 1] == 0 ? i - 1 : i), i += 2;
    std::vector<uint8_t> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : unit.size();
        size_t header = starts[n];
        while (unit[header] == 0) ++header;
        const int type = hevc ? (unit[header + 1] >> 1) & 0x3f : unit[header + 1] & 0x1f;
        const bool set = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
        if (!set)
            out.insert(out.end(), unit.begin() + ptrdiff_t(starts[n]),
                       unit.begin() + ptrdiff_t(end));
    }
    return out;
}

}  // namespace

// A run decoded at once (the frame-threaded codec of a step back) gives the pictures the
// one-thread codec gives, in display order with their own timestamps, with and without
// B-frames, also when its key frame lacks the parameter sets that only the stream's first
// key frame carried. After the run the decoder is flushed: a non-key frame waits for a key
// frame, and decoding goes on on the one-thread codec.
TEST(VideoDecoders, RunsDecodedAtOnceGiveTheSamePictures) {
    for (const Kind kind : {Kind::kH264, Kind::kH265General}) {
        for (const bool reordered : {false, true}) {
            SCOPED_TRACE(std::string(Name(kind)) + (reordered ? ", B-frames" : ""));
            const VideoStream stream = reordered
                                           ? MakeReorderedStream(IsHevc(kind), 352, 288, 30, 10)
                                           : MakeVideoStream(IsHevc(kind), 352, 288, 30, 10);
            ASSERT_EQ(stream.units.size(), 30u);
            ASSERT_TRUE(stream.units[10].key && stream.units[20].key);
            auto decoder = MakeDecoder(kind);
            StampedPictures pictures;
            pictures.Connect(*decoder);
            for (size_t i = 0; i < 5; ++i) DecodeUnit(*decoder, stream.units[i], 0, RecordTime(i));
            decoder->Flush();
            pictures.seen.clear();

            for (int round = 0; round < 2; ++round) {
                decoder->BeginRun();
                for (size_t i = 10; i < 20; ++i) {
                    AccessUnit unit = stream.units[i];
                    if (unit.key) unit.data = WithoutParameterSets(IsHevc(kind), unit.data);
                    DecodeUnit(*decoder, unit, 0, RecordTime(i));
                }
                decoder->Drain(0, INT_MAX);
                decoder->EndRun();
                ASSERT_EQ(pictures.seen.size(), 10u) << "round " << round;
                for (size_t p = 0; p < 10; ++p) {
                    EXPECT_EQ(pictures.seen[p].first, RecordTime(10 + p)) << p;
                    EXPECT_EQ(pictures.seen[p].second, stream.md5[10 + p]) << p;
                }
                pictures.seen.clear();
            }

            EXPECT_EQ(DecodeUnit(*decoder, stream.units[21], 0, RecordTime(21)), 0);
            EXPECT_TRUE(pictures.seen.empty()) << "a non-key frame right after the run";
            for (size_t i = 20; i < 30; ++i)
                DecodeUnit(*decoder, stream.units[i], 0, RecordTime(i));
            ASSERT_GE(pictures.seen.size(), 7u);
            for (size_t p = 0; p < pictures.seen.size(); ++p)
                EXPECT_EQ(pictures.seen[p].second, stream.md5[20 + p]) << p;
        }
    }
}

// 4:2:2 pictures are converted to 4:2:0 into a picture the decoder allocates when the size
// changes. When that allocation fails once (injected through libavutil's allocation limit,
// below the decoder's own buffers and above the converted picture), that picture is lost and
// the next ones of the same size come out again, as a decoder that never failed gives them.
TEST(VideoDecoders, ConversionRecoversFromAFailedAllocation) {
    // The decoder's parameter sets and each of its 640x480 planes fit; a whole 4:2:0 picture
    // (460800 bytes) does not.
    constexpr size_t kLimit = 400'000;
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        const VideoStream stream = MakeVideoStream(IsHevc(kind), 640, 480, 6, 5, "yuv422p");
        ASSERT_EQ(stream.units.size(), 6u);
        Pictures reference;
        {
            auto decoder = MakeDecoder(kind);
            reference.Connect(*decoder);
            for (const auto &unit : stream.units) DecodeUnit(*decoder, unit);
        }
        ASSERT_EQ(reference.md5.size(), 6u);

        auto decoder = MakeDecoder(kind);
        Pictures pictures;
        pictures.Connect(*decoder);
        av_max_alloc(kLimit);
        DecodeUnit(*decoder, stream.units[0]);
        av_max_alloc(INT_MAX);
        ASSERT_TRUE(pictures.md5.empty()) << "the allocation did not fail: no fault injected";
        for (size_t i = 1; i < stream.units.size(); ++i) DecodeUnit(*decoder, stream.units[i]);
        EXPECT_EQ(pictures.md5,
                  std::vector<std::string>(reference.md5.begin() + 1, reference.md5.end()));
    }
}
