// The source reader: the order in which one read's two records are handed on, raw frames of
// any size, the end limit and the read-on rule (over a scripted plugin double), and decode
// mode, picture copies and key-frame seeks over real recordings made with ffmpeg.
#include "playback/src_file.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/md5.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "access/folix_mgr.h"
#include "access/plugin_tree.h"
#include "common/hooks.h"
#include "decode/media_tools.h"
#include "decode/vdec.h"
#include "playback/separation_media.h"

namespace {

constexpr uint64_t kStart = 1700000000000000ull;

// A frame record with its own bytes.
struct ScriptFrame {
    uint32_t type = 0;
    uint64_t timestamp = 0;
    std::vector<uint8_t> data;
};
ScriptFrame Frame(uint32_t type, uint64_t offsetUs, size_t length) {
    ScriptFrame f{type, kStart + offsetUs, std::vector<uint8_t>(length)};
    for (size_t i = 0; i < length; ++i) f.data[i] = static_cast<uint8_t>(i * 7 + type + offsetUs);
    return f;
}
// Status-only info payload: flags 2, ten sub-records, the first one present.
ScriptFrame StatusInfo(uint64_t offsetUs) {
    ScriptFrame f{FOLIX_FRAME_INFO, kStart + offsetUs, std::vector<uint8_t>(4 + 240)};
    f.data[0] = FOLIX_INFO_HAS_STATUS;
    const int16_t words[4] = {5, 6, 7, 1};
    std::memcpy(f.data.data() + 4, words, sizeof words);
    return f;
}

// Plays a list of reads (first record, second record) through the "all" plugin double: each
// read loads the next pair, a seek starts the list again, and after the list reads fail.
class ScriptedPlugin {
  public:
    using Read = std::pair<ScriptFrame, ScriptFrame>;

    explicit ScriptedPlugin(DoubleScript *script) : script_(script) {
        script_->journal = &ScriptedPlugin::OnCall;
        script_->journalUser = this;
        script_->fileInfo.beginTimestamp = kStart;
        script_->fileInfo.durationMs = 60000;
        script_->fileInfo.videoCodec = FOLIX_VCODEC_H264;
    }
    void SetReads(std::vector<Read> reads) {
        reads_ = std::move(reads);
        Load(0);
    }
    int ReadCalls() const { return script_->calls[kFEReadFrame]; }
    DoubleScript &Script() { return *script_; }

  private:
    static void OnCall(void *user, const char *, DoubleFunction call) {
        // Runs after the double copied out the frames and before it returns its result.
        auto *self = static_cast<ScriptedPlugin *>(user);
        if (call == kFEReadFrame) {
            self->script_->results[kFEReadFrame] = self->next_ < self->reads_.size() ? 0 : 1;
            self->Load(self->next_ + 1);
        }
        if (call == kFESeekBegin || call == kFESeekIFrame) self->Load(0);
    }
    static void Put(FOLIX_FRAME &out, const ScriptFrame &f) {
        out = FOLIX_FRAME{};
        out.type = f.type;
        out.timestamp = f.timestamp;
        out.data = f.data.data();
        out.length = static_cast<uint32_t>(f.data.size());
    }
    void Load(size_t index) {
        next_ = index;
        script_->frames[0] = script_->frames[1] = FOLIX_FRAME{};
        if (index >= reads_.size()) return;
        Put(script_->frames[0], reads_[index].first);
        Put(script_->frames[1], reads_[index].second);
    }

    DoubleScript *script_;
    std::vector<Read> reads_;
    size_t next_ = 0;
};

struct Delivered {
    int32_t type;
    std::vector<uint8_t> data;
    uint64_t timestamp;
};
void Collect(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
             uintptr_t user) {
    reinterpret_cast<std::vector<Delivered> *>(user)->push_back(
        {type, {data, data + length}, timestamp});
}

class SrcFileScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);  // the scripted video is no real H.264
        trimel::hooks::SetLibraryFile(tree_.Root() + "libtrimel.so");
        DoubleScript *script = tree_.AddPlugin("plugin/folix_script/libfolix_script.so", "all");
        ASSERT_NE(script, nullptr);
        plugin_ = std::make_unique<ScriptedPlugin>(script);
        CFolixMgr::Get()->LoadFolder(tree_.Root() + "plugin/folix_script/");
    }
    void TearDown() override {
        reader_.Close();
        CFolixMgr::Destroy();
        trimel::hooks::SetLibraryFile("");
    }
    int Open(CSrcFile::Mode mode = CSrcFile::Mode::kRaw) {
        const int result = reader_.Open("libfolix_script.so", "/r/a.grec", 0, mode, nullptr, 0);
        reader_.SetFrameCallback(&Collect, reinterpret_cast<uintptr_t>(&delivered_));
        return result;
    }
    std::vector<uint8_t> Output(size_t capacity = CSrcFile::kMaxRawFrame) {
        std::vector<uint8_t> out(capacity);
        int32_t length = -1, key = -1;
        EXPECT_EQ(reader_.GetOutput(out.data(), out.size(), &length, &key), 0);
        out.resize(static_cast<size_t>(length));
        lastKey_ = key;
        return out;
    }

    PluginTree tree_;
    std::unique_ptr<ScriptedPlugin> plugin_;
    CSrcFile reader_;
    std::vector<Delivered> delivered_;
    int32_t lastKey_ = -1;
};

TEST_F(SrcFileScriptTest, EachReadKeepsItsVideoFrameWhateverTheRecordOrder) {
    const ScriptFrame key = Frame(FOLIX_FRAME_KEY, 0, 100), audio = Frame(FOLIX_FRAME_AUDIO, 0, 16);
    const ScriptFrame video = Frame(FOLIX_FRAME_VIDEO, 40000, 90);
    const ScriptFrame audio2 = Frame(FOLIX_FRAME_AUDIO, 40000, 16), info = StatusInfo(80000);
    const ScriptFrame video2 = Frame(FOLIX_FRAME_VIDEO, 80000, 80);
    // Video first with sound second (the usual order), then sound first and video second,
    // then an info frame first and video second: the video frame stays in the output each time.
    plugin_->SetReads({{key, audio}, {audio2, video}, {info, video2}});
    ASSERT_EQ(Open(), 0);

    struct Step {
        const ScriptFrame *video;
        int32_t key;
        std::vector<int32_t> callbacks;
    };
    const Step steps[] = {{&key, 1, {FOLIX_FRAME_AUDIO}},
                          {&video, 0, {FOLIX_FRAME_AUDIO}},
                          {&video2, 0, {FOLIX_FRAME_INFO}}};
    for (const Step &step : steps) {
        delivered_.clear();
        EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);
        EXPECT_EQ(Output(), step.video->data);
        EXPECT_EQ(lastKey_, step.key);
        EXPECT_EQ(reader_.LastTimestamp(), step.video->timestamp);
        ASSERT_EQ(delivered_.size(), step.callbacks.size());
        for (size_t i = 0; i < delivered_.size(); ++i)
            EXPECT_EQ(delivered_[i].type, step.callbacks[i]);
    }
    // The info frame became a 432-byte record without a sentence, its status entry filled.
    const std::vector<uint8_t> &record = delivered_.back().data;
    ASSERT_EQ(record.size(), kInfoTextRecordSize);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 256),
              std::vector<uint8_t>(256, 0));
    const int16_t entry[4] = {1, 5, 6, 7};
    EXPECT_EQ(std::memcmp(record.data() + 256 + 8, entry, sizeof entry), 0);
    EXPECT_EQ(std::memcmp(record.data() + 416, "text end", 8), 0);
    EXPECT_EQ(std::memcmp(reader_.InfoText(), record.data(), record.size()), 0);

    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 0);
    EXPECT_EQ(reader_.EndOfFile(), 1);
}

TEST_F(SrcFileScriptTest, NothingReadWhilePrimingReachesTheCallbackAndReadingStartsAtTheStart) {
    // The script's video is no real H.264: priming reads to the end without a picture, and
    // the reader must still deliver everything from the start afterwards.
    const ScriptFrame key = Frame(FOLIX_FRAME_KEY, 0, 50), audio = Frame(FOLIX_FRAME_AUDIO, 0, 8);
    plugin_->SetReads({{key, audio}});
    reader_.SetFrameCallback(&Collect, reinterpret_cast<uintptr_t>(&delivered_));
    ASSERT_EQ(reader_.Open("libfolix_script.so", "/r/a.grec", 0, CSrcFile::Mode::kRaw, nullptr, 0),
              0);
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(reader_.EndOfFile(), 0);
    EXPECT_EQ(plugin_->Script().calls[kFESeekIFrame], 1);
    EXPECT_EQ(plugin_->Script().seekLow | uint64_t(plugin_->Script().seekHigh) << 32, kStart);
    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].data, audio.data);
}

TEST_F(SrcFileScriptTest, LongRawFramesGrowTheOutputUpToTheLimitAndLongerOnesAreDropped) {
    const ScriptFrame big = Frame(FOLIX_FRAME_KEY, 0, 2u << 20);
    const ScriptFrame huge = Frame(FOLIX_FRAME_VIDEO, 40000, 8u << 20);
    const ScriptFrame after = Frame(FOLIX_FRAME_VIDEO, 80000, 1000);
    const ScriptFrame audio = Frame(FOLIX_FRAME_AUDIO, 40000, 16);
    plugin_->SetReads({{big, {}}, {huge, audio}, {after, {}}});
    ASSERT_EQ(Open(), 0);

    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);
    EXPECT_EQ(Output(), big.data);
    // A destination too small gets nothing but the size it needs.
    std::vector<uint8_t> small(CSrcFile::kOutputSize, 0xEE);
    int32_t length = 0, key = 0;
    EXPECT_EQ(reader_.GetOutput(small.data(), small.size(), &length, &key), 1);
    EXPECT_EQ(length, int32_t(2u << 20));
    EXPECT_EQ(small, std::vector<uint8_t>(CSrcFile::kOutputSize, 0xEE));

    // The 8 MiB frame is passed over (its sound still delivered); the read goes on to the next.
    delivered_.clear();
    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);
    EXPECT_EQ(Output(), after.data);
    EXPECT_EQ(reader_.LastTimestamp(), after.timestamp);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].data, audio.data);
}

TEST_F(SrcFileScriptTest, EndLimitAndReadOnRule) {
    plugin_->Script().fileInfo.frameRate = 0;
    std::vector<ScriptedPlugin::Read> reads;
    for (int i = 0; i < 40; ++i)
        reads.push_back({Frame(i % 10 ? FOLIX_FRAME_VIDEO : FOLIX_FRAME_KEY, i * 500000u, 10), {}});
    plugin_->SetReads(reads);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(reader_.FrameRate(), 25);
    EXPECT_EQ(reader_.GetDuration(), 60000);

    reader_.SetEnd(60000);  // the whole recording: no limit
    EXPECT_EQ(reader_.EndLimit(), 0u);
    reader_.SetEnd(10000);
    EXPECT_EQ(reader_.EndLimit(), kStart + 10500000u);

    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);  // at 0 s
    ASSERT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 1);  // at 0.5 s
    // Relative to the last timestamp: no time, 150 ms and 250 ms before it, just after it.
    const int64_t offsets[] = {INT64_MIN, -150000, -250000, 1};
    const bool readsOn[] = {true, true, false, true};
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t last = reader_.LastTimestamp();
        const uint64_t t = offsets[i] == INT64_MIN ? 0 : uint64_t(int64_t(last) + offsets[i]);
        const int calls = plugin_->ReadCalls();
        EXPECT_EQ(reader_.ReadUntil(t), 0);
        EXPECT_EQ(plugin_->ReadCalls() > calls, readsOn[i]) << i;
        EXPECT_EQ(reader_.LastTimestamp() > last, readsOn[i]) << i;
    }
    // Reading stops with the first frame at or after start + 10.5 s.
    while (reader_.ReadUntil(0) == 0) {
    }
    EXPECT_EQ(reader_.LastTimestamp(), kStart + 10500000u);
}

TEST_F(SrcFileScriptTest, OpenFailureAndSilentPluginEndCleanly) {
    plugin_->Script().results[kFEOpenFile] = 2;
    EXPECT_EQ(Open(), 2);
    EXPECT_EQ(reader_.Recording(), nullptr);
    EXPECT_EQ(reader_.GetDuration(), 0);
    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 0);
    EXPECT_EQ(reader_.EndOfFile(), 1);

    // A plugin that answers every read with success but no frame does not hang the reader.
    plugin_->Script().results[kFEOpenFile] = 0;
    plugin_->SetReads({});
    plugin_->Script().results[kFEReadFrame] = 0;
    plugin_->Script().journal = nullptr;
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(reader_.ReadNext(CSrcFile::Mode::kRaw), 0);
    EXPECT_EQ(reader_.EndOfFile(), 1);
}

// Decode mode and seeks over real recordings.
class SrcFileMediaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { trimel_test::LoadRealPlugins(); }
};

std::string PictureMd5(CSrcFile &reader, int yStride, int uvStride) {
    const CVDEC *decoder = reader.Decoder();
    const int w = decoder->Width(), h = decoder->Height();
    std::vector<uint8_t> y(size_t(yStride) * h, 0xAB), u(size_t(uvStride) * h / 2, 0xAB),
        v(size_t(uvStride) * h / 2, 0xAB);
    EXPECT_EQ(reader.CopyPicture(y.data(), yStride, u.data(), v.data(), uvStride),
              trimel::Status::kOk);
    // Bytes past each row stay as they were.
    EXPECT_EQ(y[size_t(w)], yStride > w ? 0xAB : y[size_t(w)]);
    AVMD5 *md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int r = 0; r < h; ++r) av_md5_update(md5, y.data() + size_t(r) * yStride, size_t(w));
    for (const auto *plane : {&u, &v})
        for (int r = 0; r < h / 2; ++r)
            av_md5_update(md5, plane->data() + size_t(r) * uvStride, size_t(w / 2));
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    return text;
}

// The picture MD5s of ffmpeg's framemd5 for a file, in order.
std::vector<std::string> FfmpegPictureMd5s(const std::string &file) {
    const std::string out = trimel_test::Scratch("framemd5.txt");
    EXPECT_TRUE(
        trimel_test::Ffmpeg({"-i", file, "-an", "-pix_fmt", "yuv420p", "-f", "framemd5", out}));
    std::vector<std::string> sums;
    const std::vector<uint8_t> bytes = trimel_test::ReadBytes(out);
    std::stringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 2));
    return sums;
}

TEST_F(SrcFileMediaTest, DecodeModeGivesFfmpegsPicturesAtAnyStride) {
    const std::string camera = trimel_test::MakeCamera("decode", 3, false);
    ASSERT_FALSE(camera.empty());
    const uint64_t begin = 1765778400000000ull;
    const std::string grec = trimel_test::Scratch("decode.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, begin, "", ""));
    const std::vector<std::string> expected = FfmpegPictureMd5s(camera);
    ASSERT_EQ(expected.size(), 75u);

    for (const std::string &file : {camera, grec}) {
        SCOPED_TRACE(file);
        CSrcFile reader;
        ASSERT_EQ(reader.Open(nullptr, file.c_str(), 0, CSrcFile::Mode::kDecode, nullptr, 0), 0);
        // Open learnt the picture size from the first picture.
        EXPECT_EQ(reader.Decoder()->Width(), 320);
        EXPECT_EQ(reader.Decoder()->Height(), 240);
        std::vector<std::string> sums;
        while (!reader.EndOfFile())
            if (reader.ReadNext(CSrcFile::Mode::kDecode) == 1)
                sums.push_back(PictureMd5(reader, sums.size() % 2 ? 320 : 352 + 7,
                                          sums.size() % 2 ? 160 : 200));
        EXPECT_EQ(sums, expected);
    }
}

TEST_F(SrcFileMediaTest, SeeksLandOnTheKeyFrameAtOrBeforeTheTime) {
    const std::string camera = trimel_test::MakeCamera("seek", 8, true);
    ASSERT_FALSE(camera.empty());
    const uint64_t begin = 1765778400000000ull;
    const std::string grec = trimel_test::Scratch("seek.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, begin, "alaw", ""));
    std::mt19937 random(15);
    for (const std::string &file : {camera, grec}) {
        for (CSrcFile::Mode mode : {CSrcFile::Mode::kRaw, CSrcFile::Mode::kDecode}) {
            SCOPED_TRACE(file + (mode == CSrcFile::Mode::kDecode ? " decode" : " raw"));
            CSrcFile reader;
            ASSERT_EQ(reader.Open(nullptr, file.c_str(), 0, mode, nullptr, 0), 0);
            const uint64_t start = reader.FileStart();
            for (int i = 0; i < 6; ++i) {
                const int32_t ms = int32_t(random() % 7900);
                reader.SeekRelative(ms);
                // Key frames every second from the start.
                EXPECT_EQ(reader.LastTimestamp(), start + uint64_t(ms / 1000) * 1000000u) << ms;
                EXPECT_EQ(reader.KeyFlag(), 1);
                const uint64_t t = start + uint64_t(random() % 7900) * 1000;
                reader.SeekAbsolute(t);
                // On the first frame less than 200 ms before t, or at or after it.
                EXPECT_LE(reader.LastTimestamp(), t) << t - start;
                EXPECT_LT(t - reader.LastTimestamp(), 200000u) << t - start;
            }
        }
    }
}

}  // namespace
