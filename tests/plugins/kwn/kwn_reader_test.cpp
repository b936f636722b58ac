// The kwn plugin over synthetic recordings: exact round trip, seeks, backward key frames,
// files without index, damaged files, copies and the recorder-folder searches.
#include <gtest/gtest.h>

#include <fstream>

#include "grec_writer.h"
#include "info_frame.h"
#include "kwn_test_support.h"

using namespace trimel_test;

namespace {

constexpr uint64_t kBegin = 1796796000000000ull;  // 2026-12-09 06:00:00 UTC

std::vector<uint8_t> ReadBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint64_t IndexOffset(const fs::path &p) {
    const auto bytes = ReadBytes(p);
    grec::Header h;
    EXPECT_TRUE(grec::DecodeHeader(bytes.data(), h));
    return h.indexOffset;
}

TEST(KwnReader, EveryChannelReadsBackExactlyWhatWasWritten) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("roundtrip") / "a.grec";
    const auto s = WriteSynthetic(file, 3, 2, 5, kBegin);
    for (int ch = 0; ch < 3; ++ch) {
        const FOLIX_HANDLE h = OpenOk(p, file, ch);
        EXPECT_EQ(ReadAll(p, h), s.expected[size_t(ch)]) << "channel " << ch;
        // Reading restarts at the first frame.
        ASSERT_EQ(p.FOLIX_FESeekBegin(h), 0);
        FOLIX_FRAME a{}, b{};
        ASSERT_EQ(p.FOLIX_FEReadFrame(h, &a, &b), 0);
        EXPECT_EQ(a.timestamp, kBegin);
        EXPECT_EQ(p.FOLIX_FECloseFile(h), 0);
    }
}

TEST(KwnReader, ReadPairsVideoWithTheRecordBesideIt) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("pairs") / "a.grec";
    WriteSynthetic(file, 1, 1, 5, kBegin);
    const FOLIX_HANDLE h = OpenOk(p, file, 0);
    FOLIX_FRAME a{}, b{};
    ASSERT_EQ(p.FOLIX_FEReadFrame(h, &a, &b), 0);  // info frame first, video beside it
    EXPECT_EQ(a.type, uint32_t(FOLIX_FRAME_INFO));
    EXPECT_EQ(b.type, uint32_t(FOLIX_FRAME_KEY));
    ASSERT_EQ(p.FOLIX_FEReadFrame(h, &a, &b), 0);  // then the audio frame, alone
    EXPECT_EQ(a.type, uint32_t(FOLIX_FRAME_AUDIO));
    p.FOLIX_FECloseFile(h);
}

TEST(KwnReader, InfoOnlyRequestGivesInfoFramesInTheFirstRecord) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("infoonly") / "a.grec";
    const auto s = WriteSynthetic(file, 2, 2, 5, kBegin);
    const FOLIX_HANDLE h = OpenOk(p, file, 1);
    std::vector<ReadFrame> expected;
    for (const auto &f : s.expected[1])
        if (f.type == FOLIX_FRAME_INFO) expected.push_back(f);
    EXPECT_EQ(ReadAll(p, h, FOLIX_REQUEST_INFO_ONLY), expected);
    EXPECT_EQ(expected.size(), 10u);
    p.FOLIX_FECloseFile(h);
}

// Reads that want sound and info frames give every one of them in order and no picture;
// 0 brings the pictures back.
TEST(KwnReader, FrameTypesPassOverThePictures) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("types") / "a.grec";
    const auto s = WriteSynthetic(file, 2, 2, 5, kBegin);
    const FOLIX_HANDLE h = OpenOk(p, file, 1);
    std::vector<ReadFrame> expected;
    for (const auto &f : s.expected[1])
        if (f.type == FOLIX_FRAME_AUDIO || f.type == FOLIX_FRAME_INFO) expected.push_back(f);
    ASSERT_EQ(p.FOLIX_FESetFrameTypes(h, 1u << FOLIX_FRAME_AUDIO | 1u << FOLIX_FRAME_INFO), 0);
    EXPECT_EQ(ReadAll(p, h), expected);
    EXPECT_LT(expected.size(), s.expected[1].size()) << "the recording has pictures";
    ASSERT_EQ(p.FOLIX_FESetFrameTypes(h, 0), 0);
    ASSERT_EQ(p.FOLIX_FESeekBegin(h), 0);
    EXPECT_EQ(ReadAll(p, h), s.expected[1]);
    p.FOLIX_FECloseFile(h);
}

TEST(KwnReader, FileInformationAndHeaderRecords) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("info") / "a.grec";
    WriteSynthetic(file, 2, 3, 5, kBegin + 250000);
    const FOLIX_HANDLE h = OpenOk(p, file, 0);
    FOLIX_FILEINFO info{};
    ASSERT_EQ(p.FOLIX_FEGetFileInfo(h, &info), 0);
    EXPECT_EQ(uint64_t{info.beginTimestamp}, kBegin + 250000);
    EXPECT_EQ(uint64_t{info.endTimestamp}, kBegin + 250000 + 2980000);
    EXPECT_EQ(info.durationMs, 2980);
    EXPECT_EQ(info.beginTime.wYear, 2026);
    EXPECT_EQ(info.beginTime.wMonth, 12);
    EXPECT_EQ(info.beginTime.wDay, 9);
    EXPECT_EQ(info.beginTime.wHour, 6);
    EXPECT_EQ(info.beginTime.wMilliseconds, 250);
    EXPECT_EQ(info.videoCodec, FOLIX_VCODEC_H264);
    EXPECT_EQ(info.frameRate, 25);
    int32_t codec = -1;
    EXPECT_EQ(p.FOLIX_FEGetVideoDecode(h, &codec), 0);
    EXPECT_EQ(codec, FOLIX_VCODEC_H264);
    KWN_IONAMES names{};
    EXPECT_EQ(p.FOLIX_FEGetIOName(h, &names), 0);
    EXPECT_EQ(p.FOLIX_FECloseFile(h), 0);
    EXPECT_EQ(p.FOLIX_FECloseFile(h), 1);  // a closed handle is refused, not used
    EXPECT_EQ(p.FOLIX_FEGetFileInfo(h, &info), 1);
}

TEST(KwnReader, SeekGoesToTheKeyFrameForTheTime) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("seek") / "a.grec";
    WriteSynthetic(file, 2, 4, 10, kBegin);  // key frames every 400 ms
    const FOLIX_HANDLE h = OpenOk(p, file, 1);
    const struct {
        uint64_t at, key;
    } cases[] = {{0, kBegin},
                 {kBegin, kBegin},
                 {kBegin + 399999, kBegin},
                 {kBegin + 400000, kBegin + 400000},
                 {kBegin + 1234567, kBegin + 1200000},
                 {kBegin + 99000000, kBegin + 3600000}};
    for (const auto &c : cases) {
        ASSERT_EQ(p.FOLIX_FESeekIFrame(h, uint32_t(c.at), uint32_t(c.at >> 32)), 0);
        FOLIX_FRAME a{}, b{};
        ASSERT_EQ(p.FOLIX_FEReadFrame(h, &a, &b), 0);
        // The info frame written just before the key frame of that moment comes first.
        EXPECT_EQ(a.type, uint32_t(FOLIX_FRAME_INFO)) << c.at;
        EXPECT_EQ(a.timestamp, c.key) << c.at;
        EXPECT_EQ(b.type, uint32_t(FOLIX_FRAME_KEY)) << c.at;
        EXPECT_EQ(b.timestamp, c.key) << c.at;
        EXPECT_EQ(b.data[0], 1);  // this camera's frame
    }
    p.FOLIX_FECloseFile(h);
}

// A seek to the first key frame reads from the start of the file: sound logged before the
// picture starts stays, only the video frames before the key frame are passed over.
TEST(KwnReader, SeekToTheFirstKeyFrameKeepsEverythingButUndecodableVideo) {
    auto &p = SharedPlugin();
    const fs::path file = TmpDir("firstkey") / "a.grec";
    grec::Header header;
    header.audioCodec = grec::AudioCodec::Alaw;
    header.beginUs = kBegin;
    CGrecWriter w;
    ASSERT_TRUE(w.Open(file.string(), header)) << w.Error();
    const std::vector<uint8_t> bytes(40, 7);
    const struct {
        uint8_t type;
        uint64_t offsetUs;
    } records[] = {{grec::kAudio, 0},     {grec::kVideo, 0},     {grec::kAudio, 20000},
                   {grec::kInfo, 40000},  {grec::kKey, 40000},   {grec::kAudio, 40000},
                   {grec::kVideo, 80000}, {grec::kInfo, 120000}, {grec::kKey, 120000}};
    for (const auto &r : records)
        ASSERT_TRUE(w.WriteFrame(r.type == grec::kInfo ? grec::kAllChannels : 0, r.type,
                                 kBegin + r.offsetUs, bytes.data(), bytes.size()));
    ASSERT_TRUE(w.Finish()) << w.Error();
    const FOLIX_HANDLE h = OpenOk(p, file, 0);
    // Every seek into the first group, and the second key frame's moment (its info frame
    // first), give these records in this order.
    const struct {
        uint64_t at;
        std::vector<std::pair<uint32_t, uint64_t>> records;
    } cases[] = {{0,
                  {{2, 0},
                   {2, 20000},
                   {3, 40000},
                   {0, 40000},
                   {2, 40000},
                   {1, 80000},
                   {3, 120000},
                   {0, 120000}}},
                 {kBegin + 100000,
                  {{2, 0},
                   {2, 20000},
                   {3, 40000},
                   {0, 40000},
                   {2, 40000},
                   {1, 80000},
                   {3, 120000},
                   {0, 120000}}},
                 {kBegin + 120000, {{3, 120000}, {0, 120000}}}};
    for (const auto &c : cases) {
        ASSERT_EQ(p.FOLIX_FESeekIFrame(h, uint32_t(c.at), uint32_t(c.at >> 32)), 0);
        std::vector<std::pair<uint32_t, uint64_t>> got;
        for (const ReadFrame &f : ReadAll(p, h)) got.emplace_back(f.type, f.timestampUs - kBegin);
        EXPECT_EQ(got, c.records) << c.at;
    }
    p.FOLIX_FECloseFile(h);
}

TEST(KwnReader, BackwardKeyFramesStepThroughTheIndexToTheStart) {
    auto &p = SharedPlugin();
    const fs::path dir = TmpDir("backward");
    WriteSynthetic(dir / "full.grec", 2, 4, 10, kBegin);
    // The same steps whether the index is in the file or rebuilt by scanning.
    fs::copy_file(dir / "full.grec", dir / "cut.grec");
    fs::resize_file(dir / "cut.grec", IndexOffset(dir / "full.grec"));
    for (const char *name : {"full.grec", "cut.grec"}) {
        const FOLIX_HANDLE h = OpenOk(p, dir / name, 0);
        const uint64_t at = kBegin + 2500000;
        ASSERT_EQ(p.FOLIX_FESeekIFrame(h, uint32_t(at), uint32_t(at >> 32)), 0);
        FOLIX_FRAME a{}, b{};
        ASSERT_EQ(p.FOLIX_FEReadFrame(h, &a, &b), 0);  // the info and key frames at 2.4 s
        std::vector<uint64_t> keys;
        while (p.FOLIX_FEForwardIFrame(h, &a, &b) == 0) {
            EXPECT_EQ(a.type, uint32_t(FOLIX_FRAME_KEY));
            keys.push_back(a.timestamp - kBegin);
            if (keys.size() > 20) break;
        }
        EXPECT_EQ(keys,
                  (std::vector<uint64_t>{2400000, 2000000, 1600000, 1200000, 800000, 400000, 0}))
            << name;
        p.FOLIX_FECloseFile(h);
    }
}

TEST(KwnReader, FileWithoutIndexIsReadCompletely) {
    auto &p = SharedPlugin();
    const fs::path dir = TmpDir("noindex");
    // A writer that never finished, and a finished file with its index cut off.
    const auto lost = WriteSynthetic(dir / "lost.grec", 2, 2, 5, kBegin, false);
    const auto full = WriteSynthetic(dir / "cut.grec", 2, 2, 5, kBegin);
    fs::resize_file(dir / "cut.grec", IndexOffset(dir / "cut.grec") + 10);
    for (const auto &[name, s] : {std::pair{"lost.grec", &lost}, std::pair{"cut.grec", &full}}) {
        const FOLIX_HANDLE h = OpenOk(p, dir / name, 1);
        EXPECT_EQ(ReadAll(p, h), s->expected[1]) << name;
        FOLIX_FILEINFO info{};
        ASSERT_EQ(p.FOLIX_FEGetFileInfo(h, &info), 0);
        EXPECT_EQ(uint64_t{info.endTimestamp}, kBegin + 1980000) << name;
        p.FOLIX_FECloseFile(h);
    }
}

TEST(KwnReader, DamagedRecordsAreSkippedAndCutFilesEndCleanly) {
    auto &p = SharedPlugin();
    const fs::path dir = TmpDir("damage");
    const auto s = WriteSynthetic(dir / "a.grec", 1, 1, 5, kBegin);
    const auto bytes = ReadBytes(dir / "a.grec");
    const size_t second = grec::kHeaderSize + grec::kFrameHeaderSize + s.expected[0][0].data.size();

    // A flipped bit in the second record's length: that record is skipped, the rest read.
    auto flipped = bytes;
    flipped[second + 17] ^= 0x40;
    WriteBytes(dir / "flipped.grec", flipped);
    auto expected = s.expected[0];
    expected.erase(expected.begin() + 1);
    FOLIX_HANDLE h = OpenOk(p, dir / "flipped.grec", 0);
    EXPECT_EQ(ReadAll(p, h), expected);
    p.FOLIX_FECloseFile(h);

    // A length beyond the end of the file (checksum fixed up): the record is not read.
    auto huge = std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(second + 40));
    grec::EncodeFrameHeader({0, grec::kAudio, kBegin, 0x7fffff}, &huge[second]);
    WriteBytes(dir / "huge.grec", huge);
    h = OpenOk(p, dir / "huge.grec", 0);
    EXPECT_EQ(ReadAll(p, h), std::vector<ReadFrame>{s.expected[0][0]});
    p.FOLIX_FECloseFile(h);

    // Cut in the middle of every possible place of the first records: no crash, a prefix.
    for (size_t cut = grec::kHeaderSize; cut < second + 300; cut += 7) {
        WriteBytes(dir / "cut.grec",
                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        h = OpenOk(p, dir / "cut.grec", 0);
        const auto got = ReadAll(p, h);
        ASSERT_LE(got.size(), s.expected[0].size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), s.expected[0].begin())) << cut;
        p.FOLIX_FECloseFile(h);
    }
}

TEST(KwnReader, OpenResults) {
    auto &p = SharedPlugin();
    const fs::path dir = TmpDir("open");
    WriteSynthetic(dir / "good.grec", 2, 1, 5, kBegin);
    auto bytes = ReadBytes(dir / "good.grec");
    auto badHeader = bytes;
    badHeader[8] = 11;  // eleven cameras (checksum now wrong as well)
    WriteBytes(dir / "badheader.grec", badHeader);
    WriteBytes(dir / "short.grec", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    WriteBytes(dir / "other.grec", std::vector<uint8_t>(2000, 'x'));
    WriteBytes(dir / "empty.grec", {});
    const struct {
        const char *name;
        int channel, result, check;
    } cases[] = {
        {"good.grec", 1, 0, 0},      {"good.grec", 2, 2, 0},  {"good.grec", -1, 2, 0},
        {"badheader.grec", 0, 2, 1}, {"short.grec", 0, 2, 1}, {"other.grec", 0, 1, 1},
        {"missing.grec", 0, 1, 1},   {"empty.grec", 0, 1, 1},
    };
    for (const auto &c : cases) {
        FOLIX_HANDLE h = 0;
        const fs::path file = dir / c.name;
        EXPECT_EQ(p.FOLIX_FEOpenFile(file.c_str(), c.channel, nullptr, 0, 0, &h), c.result)
            << c.name << " " << c.channel;
        if (c.result == 0) p.FOLIX_FECloseFile(h);
        EXPECT_EQ(p.FOLIX_CheckFileName(file.c_str()), c.check) << c.name;
    }
}

TEST(KwnReader, CopyNeverLeavesAHalfFile) {
    auto &p = SharedPlugin();
    const fs::path dir = TmpDir("copy");
    WriteSynthetic(dir / "src.grec", 1, 1, 5, kBegin);
    std::ofstream(dir / "taken.grec") << "keep me";
    std::ofstream(dir / "plain.txt") << "not a recording";
    const auto src = (dir / "src.grec").string();

    EXPECT_EQ(p.FOLIX_FECopyFile(src.c_str(), (dir / "new.grec").c_str(), 1), 0);
    EXPECT_EQ(ReadBytes(dir / "new.grec"), ReadBytes(dir / "src.grec"));
    EXPECT_EQ(p.FOLIX_FECopyFile(src.c_str(), (dir / "taken.grec").c_str(), 1), 1);
    EXPECT_EQ(ReadBytes(dir / "taken.grec"),
              (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(p.FOLIX_FECopyFile(src.c_str(), (dir / "taken.grec").c_str(), 0), 0);
    EXPECT_EQ(ReadBytes(dir / "taken.grec"), ReadBytes(dir / "src.grec"));
    EXPECT_EQ(p.FOLIX_FECopyFile((dir / "plain.txt").c_str(), (dir / "x.grec").c_str(), 0), 1);
    EXPECT_EQ(p.FOLIX_FECopyFile(src.c_str(), (dir / "no/such/dir.grec").c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(dir / "x.grec"));
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

// A recorder folder: 2026-12-01 two files (one named in upper case, as FAT cards hold
// them), 2026-12-15 one file with status data, and a folder that is not a day.
struct RecorderFolder {
    fs::path root;
    uint64_t d1 = 1796083200000000ull;   // 2026-12-01 00:00 UTC
    uint64_t d15 = 1797292800000000ull;  // 2026-12-15 00:00 UTC
    RecorderFolder() {
        root = TmpDir("folder");
        fs::create_directories(root / "20261201");
        fs::create_directories(root / "20261215");
        fs::create_directories(root / "misc");
        WriteSynthetic(root / "20261201" / "080000.grec", 1, 2, 5, d1 + 8 * 3600000000ull);
        WriteSynthetic(root / "20261201" / "090000.GREC", 4, 2, 5, d1 + 9 * 3600000000ull);
        WriteStatusFile(root / "20261215" / "120000.grec", d15 + 12 * 3600000000ull);
    }
    // Slot 0: alarm input 3 active from 1 s to 2 s; slot 4: over-speed from 3 s to the end.
    static void WriteStatusFile(const fs::path &file, uint64_t begin) {
        grec::Header h;
        h.channels = 2;
        h.beginUs = begin;
        CGrecWriter w;
        ASSERT_TRUE(w.Open(file.string(), h));
        for (int s = 0; s <= 4; ++s) {
            CInfoFrame info;
            info.hasStatus = true;
            if (s == 1) info.status[0] = {{KWN_KIND_ALARM_INPUT, 3, 0, 1}, {}};
            if (s >= 3) info.status[4] = {{KWN_KIND_OVERSPEED, 0, 130, 1}, {}};
            const auto data = info.Encode();
            const uint64_t t = begin + uint64_t(s) * 1000000;
            const uint8_t v[8] = {0, 0, 0, 1, 0x65};
            ASSERT_TRUE(w.WriteFrame(0, grec::kKey, t, v, sizeof(v)));
            ASSERT_TRUE(w.WriteFrame(grec::kAllChannels, grec::kInfo, t, data.data(), data.size()));
        }
        ASSERT_TRUE(w.Finish());
    }
};

}  // namespace

TEST(KwnSearch, DaysFilesAlarmsAndEvents) {
    auto &p = SharedPlugin();
    RecorderFolder f;
    const std::string root = f.root.string();
    const auto folder = FOLIX_VALUE(root.c_str());
    EXPECT_EQ(p.FOLIX_CheckFolder(folder, 0, 0, 0, 0, 0), 0);
    const fs::path empty = TmpDir("emptyfolder");
    EXPECT_EQ(p.FOLIX_CheckFolder(FOLIX_VALUE(empty.c_str()), 0, 0, 0, 0, 0), 1);

    uint32_t days = 0;
    EXPECT_EQ(p.FOLIX_SearchDay(folder, 202612, FOLIX_VALUE(&days)), 0);
    EXPECT_EQ(days, (1u << 0) | (1u << 14));
    EXPECT_EQ(p.FOLIX_SearchDay(folder, 202611, FOLIX_VALUE(&days)), 0);
    EXPECT_EQ(days, 0u);
    EXPECT_EQ(p.FOLIX_SearchDay(folder, 202613, FOLIX_VALUE(&days)), 1);
    EXPECT_EQ(p.FOLIX_SearchDay(FOLIX_VALUE(empty.c_str()), 202612, FOLIX_VALUE(&days)), 2);

    auto files = [&](uint64_t b, uint64_t e, uint32_t mask, uint32_t capacity = 8) {
        KWN_SEARCH q{root.c_str(), b, e, mask, 0};
        std::vector<KWN_FILEITEM> items(8);
        uint32_t n = capacity;
        EXPECT_EQ(p.FOLIX_SearchFile(FOLIX_VALUE(&q), FOLIX_VALUE(items.data()), FOLIX_VALUE(&n)),
                  0);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < n && i < capacity; ++i)
            names.push_back(fs::path(items[i].path).filename().string());
        return std::pair{n, names};
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(files(0, 0, 0).second, (Names{"080000.grec", "090000.GREC", "120000.grec"}));
    EXPECT_EQ(files(f.d1, f.d1 + 86400000000ull, 0).second, (Names{"080000.grec", "090000.GREC"}));
    // Overlap at the edges: a range ending right at a file's begin misses it.
    EXPECT_EQ(files(f.d1 + 8 * 3600000000ull + 1500000, f.d1 + 9 * 3600000000ull, 0).second,
              (Names{"080000.grec"}));
    EXPECT_EQ(files(0, 0, 1u << 3).second, (Names{"090000.GREC"}));  // only it has camera 3
    const auto capped = files(0, 0, 0, 1);
    EXPECT_EQ(capped.first, 3u);
    EXPECT_EQ(capped.second, (Names{"080000.grec"}));

    KWN_SEARCH all{root.c_str(), 0, 0, 0, 0};
    KWN_FILEITEM items[4]{};
    uint32_t n = 4;
    EXPECT_EQ(p.FOLIX_SearchAlarmFile(0, FOLIX_VALUE(&all), FOLIX_VALUE(items), FOLIX_VALUE(&n)),
              0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(fs::path(items[0].path).filename(), "120000.grec");
    EXPECT_EQ(items[0].kindMask, (1u << KWN_KIND_ALARM_INPUT) | (1u << KWN_KIND_OVERSPEED));
    n = 4;
    EXPECT_EQ(p.FOLIX_SearchAlarmFile(1u << KWN_KIND_MOTION, FOLIX_VALUE(&all), FOLIX_VALUE(items),
                                      FOLIX_VALUE(&n)),
              0);
    EXPECT_EQ(n, 0u);

    KWN_EVENTITEM events[4]{};
    n = 4;
    const uint64_t b = f.d15 + 12 * 3600000000ull;
    EXPECT_EQ(p.FOLIX_SearchEvent(FOLIX_VALUE(&all), FOLIX_VALUE(events), FOLIX_VALUE(&n)), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(events[0].slot, 0);
    EXPECT_EQ(events[0].kind, KWN_KIND_ALARM_INPUT);
    EXPECT_EQ(events[0].source, 3);
    EXPECT_EQ(events[0].beginUs, b + 1000000);
    EXPECT_EQ(events[0].endUs, b + 2000000);
    EXPECT_EQ(events[1].slot, 4);
    EXPECT_EQ(events[1].kind, KWN_KIND_OVERSPEED);
    EXPECT_EQ(events[1].value, 130);
    EXPECT_EQ(events[1].beginUs, b + 3000000);
    EXPECT_EQ(events[1].endUs, b + 4000000);
    // Only events overlapping the range.
    KWN_SEARCH late{root.c_str(), b + 2500000, 0, 0, 0};
    n = 4;
    EXPECT_EQ(p.FOLIX_SearchEvent(FOLIX_VALUE(&late), FOLIX_VALUE(events), FOLIX_VALUE(&n)), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(events[0].slot, 4);

    // Bad values.
    KWN_SEARCH none{nullptr, 0, 0, 0, 0};
    EXPECT_EQ(p.FOLIX_SearchFile(FOLIX_VALUE(&none), 0, FOLIX_VALUE(&n)), 1);
    EXPECT_EQ(p.FOLIX_SearchFile(FOLIX_VALUE(&all), 0, 0), 1);
    n = 3;
    EXPECT_EQ(p.FOLIX_SearchFile(FOLIX_VALUE(&all), 0, FOLIX_VALUE(&n)), 1);
}
