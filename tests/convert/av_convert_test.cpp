// Conversions through libtrimel.so as a host runs them, on real recordings read by the real
// plugins: MP4 camera files made with ffmpeg and .grec recorder files made with trimel mkrec.
// The outputs are read back by ffprobe / ffmpeg and by an independent parse of the AVI.
#include <dlfcn.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "convert/avi_inspect.h"
#include "decode/media_tools.h"
#include "support/run_program.h"
#include "support/test_scratch.h"
#include "trimel.h"

namespace fs = std::filesystem;
using trimel_test::AviFile;
using trimel_test::ReadAvi;

namespace {

#define EXPORT(name) (Lib().Get<decltype(&name)>(#name))

class Library {
  public:
    Library() {
        lib_ =
            dlopen((fs::path(TRIMEL_LIB_DIR) / "libtrimel.so").c_str(), RTLD_NOW | RTLD_NODELETE);
        if (lib_) Get<decltype(&TRIMEL_Initialize)>("TRIMEL_Initialize")();
    }
    template <typename Fn>
    Fn Get(const char *name) const {
        return lib_ ? reinterpret_cast<Fn>(dlsym(lib_, name)) : nullptr;
    }
    bool Loaded() const { return lib_ != nullptr; }

  private:
    void *lib_ = nullptr;
};

Library &Lib() {
    static Library library;
    return library;
}

fs::path Scratch() { return trimel_test::ScratchFolder("convert"); }

const char *kBegin = "2026-12-15T06:00:00Z";

// A camera file: H.264 at 25 fps (a key frame a second, no B-frames), AAC sound, the begin
// time in its metadata. pattern is an ffmpeg source ("testsrc", "smptebars", ...).
std::string MakeCamera(const std::string &name, const std::string &pattern, int seconds,
                       const std::string &size = "320x240", const std::string &videoFilter = "") {
    const std::string path = (Scratch() / name).string();
    if (fs::exists(path)) return path;
    std::vector<std::string> args = {
        "-f", "lavfi",
        "-i", pattern + "=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
        "-f", "lavfi",
        "-i", "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds)};
    if (!videoFilter.empty()) {
        args.insert(args.end(), {"-vf", videoFilter, "-fps_mode", "passthrough"});
    }
    args.insert(args.end(),
                {"-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-metadata", std::string("creation_time=") + kBegin, path});
    return trimel_test::Ffmpeg(args) ? path : std::string();
}

// A recorder file from one camera file, G.711 A-law sound and a GPS fix every second.
std::string MakeRecording(const std::string &name, const std::string &camera, int seconds) {
    const fs::path track = Scratch() / (name + ".gpx");
    {
        std::ofstream gpx(track);
        gpx << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
        for (int s = 0; s <= seconds; ++s)
            gpx << "<trkpt lat=\"22.5\" lon=\"" << 113.25 + s * 0.001
                << "\"><time>2026-12-15T06:00:" << (s < 10 ? "0" : "") << s
                << "Z</time><speed>36</speed><course>90</course></trkpt>\n";
        gpx << "</trkseg></trk></gpx>\n";
    }
    const std::string path = (Scratch() / name).string();
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    const int rc = trimel_test::RunProgram({tool, "mkrec", "-y", "-o", path, "--begin", kBegin,
                                            "--audio", "alaw", "--gps", track.string(), camera});
    return rc == 0 ? path : std::string();
}

// What the conversion callback reported.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> all;

    static void Callback(int32_t event, int32_t value, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Events *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->all.emplace_back(event, value);
        self->changed.notify_all();
    }
    bool WaitFinished(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return Count(CONVERT_EVENT_FINISHED) > 0; });
    }
    // Waits until a position event reports at least ms (or the conversion finished).
    bool WaitPosition(int32_t ms, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (const auto &e : all)
                if ((e.first == CONVERT_EVENT_POSITION && e.second >= ms) ||
                    e.first == CONVERT_EVENT_FINISHED)
                    return true;
            return false;
        });
    }
    int Count(int32_t event) const {
        int n = 0;
        for (const auto &e : all) n += e.first == event;
        return n;
    }
    std::vector<int32_t> Values(int32_t event) const {
        std::vector<int32_t> values;
        for (const auto &e : all)
            if (e.first == event) values.push_back(e.second);
        return values;
    }
};

using Names = std::vector<std::array<char, TRIMEL_PATH_SIZE>>;
Names MakeNames(const std::vector<std::string> &files) {
    Names names(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        std::snprintf(names[i].data(), TRIMEL_PATH_SIZE, "%s", files[i].c_str());
    return names;
}
const char (*Slots(const Names &names))[TRIMEL_PATH_SIZE] {
    return reinterpret_cast<const char(*)[TRIMEL_PATH_SIZE]>(names.data());
}

// Opens side by side; the handle or null.
TRIMEL_HANDLE OpenSideBySide(const std::vector<std::string> &files, int encode, int sound,
                             std::vector<int32_t> *widths = nullptr, int *result = nullptr) {
    const Names names = MakeNames(files);
    std::vector<int32_t> channels(files.size(), 0), w(files.size()), h(files.size());
    TRIMEL_HANDLE handle = nullptr;
    const int rc =
        EXPORT(TRIMEL_OpenConvert)(nullptr, Slots(names), channels.data(), int32_t(files.size()),
                                   encode, sound, nullptr, 0, w.data(), h.data(), &handle);
    if (result) *result = rc;
    if (widths) *widths = w;
    return rc == 0 ? handle : nullptr;
}

// Converts to the end and completes the file.
void RunToEnd(TRIMEL_HANDLE handle, Events &events, const std::string &out, int32_t endMs) {
    ASSERT_EQ(0,
              EXPORT(TRIMEL_SetConvertCallBack)(handle, TRIMEL_USER(&events), &Events::Callback));
    ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, endMs, out.c_str(), 0));
    ASSERT_TRUE(events.WaitFinished());
    EXPECT_EQ(0, EXPORT(TRIMEL_StopConvert)(handle));
}

std::string ProbeVideo(const std::string &path, const std::string &entries) {
    return trimel_test::Ffprobe({"-count_frames", "-select_streams", "v", "-show_entries",
                                 "stream=" + entries, "-of", "csv=p=0"},
                                path);
}

// Packets of the video stream as ffmpeg reads them.
std::string PacketCount(const std::string &path) {
    return trimel_test::Ffprobe({"-count_packets", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_packets", "-of", "csv=p=0"},
                                path);
}

std::vector<std::string> FrameMd5(const std::string &path) {
    std::string text;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:v",
                             "-pix_fmt", "yuv420p", "-f", "framemd5", "-"},
                            &text, nullptr);
    std::vector<std::string> sums;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') {
            const std::string sum = line.substr(line.rfind(',') + 1);
            sums.push_back(sum.substr(sum.find_first_not_of(' ')));
        }
    return sums;
}

// Gray pictures (Y plane only) of a file, width x height each.
std::vector<std::string> LumaFrames(const std::string &path, int width, int height) {
    std::string raw;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:v", "-f",
                             "rawvideo", "-pix_fmt", "gray", "-"},
                            &raw, nullptr);
    std::vector<std::string> frames;
    const size_t size = size_t(width) * size_t(height);
    for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
    return frames;
}

double TilePsnr(const std::string &big, int bigWidth, int x0, int y0, const std::string &tile,
                int width, int height) {
    double noise = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(uint8_t(big[size_t(y0 + y) * bigWidth + x0 + x])) -
                             double(uint8_t(tile[size_t(y) * width + x]));
            noise += d * d;
        }
    const double mse = noise / (double(width) * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// True when the NMEA sentence's checksum matches its body.
bool ChecksumOk(const std::string &sentence) {
    const size_t star = sentence.find('*');
    if (sentence.empty() || sentence[0] != '$' || star == std::string::npos) return false;
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= uint8_t(sentence[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return sentence.compare(star + 1, 2, hex) == 0;
}

class Convert : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Lib().Loaded()) << dlerror(); }
};

TEST_F(Convert, CopiesOneRecordingWithSoundAndGpsText) {
    const std::string camera = MakeCamera("cam6.mp4", "testsrc", 6);
    const std::string recording = MakeRecording("rec6.grec", camera, 6);
    ASSERT_FALSE(recording.empty());
    std::vector<int32_t> widths;
    TRIMEL_HANDLE handle = OpenSideBySide({recording}, 0, 0, &widths);
    ASSERT_TRUE(handle);
    EXPECT_EQ(320, widths[0]);
    Events events;
    const std::string out = (Scratch() / "copy.avi").string();
    RunToEnd(handle, events, out, 6000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));

    const AviFile file = ReadAvi(out);
    ASSERT_EQ("", file.error);
    EXPECT_EQ("JUNK", file.Id(396));
    EXPECT_EQ(1632u, file.U32(400));
    ASSERT_FALSE(file.chunks.empty());
    size_t firstVideo = 0;
    while (file.chunks[firstVideo].id != "00dc") ++firstVideo;
    EXPECT_EQ(0x10u, file.chunks[firstVideo].flags) << "the file starts on the key frame";
    // Every source frame, the first key frame included, and the pictures unchanged.
    EXPECT_EQ("h264,150\n", ProbeVideo(out, "codec_name,nb_read_frames"));
    // The text chunks are no packets of the video stream for ffmpeg-based players.
    EXPECT_EQ("150\n", PacketCount(out));
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out));
    EXPECT_EQ(FrameMd5(camera), FrameMd5(out));
    EXPECT_EQ("pcm_s16le\n", trimel_test::Ffprobe({"-select_streams", "a", "-show_entries",
                                                   "stream=codec_name", "-of", "csv=p=0"},
                                                  out));
    // A 6 s recording at 25 frames per second is declared at 25, not 150 / 5 s.
    EXPECT_EQ(25u, file.U32(76));
    EXPECT_EQ(40000u, file.U32(32));
    // GPS text: 432-byte records, valid RMC sentences on the track.
    ASSERT_GE(file.Count("00tx"), 6u);
    for (const auto &chunk : file.chunks) {
        if (chunk.id != "00tx") continue;
        ASSERT_EQ(432u, chunk.length);
        const char *data = reinterpret_cast<const char *>(file.bytes.data()) + chunk.offset + 8;
        const std::string sentence(data, strnlen(data, 256));
        EXPECT_TRUE(ChecksumOk(sentence)) << sentence;
        EXPECT_EQ(0u, sentence.find("$GPRMC,06")) << sentence;
        EXPECT_NE(std::string::npos, sentence.find(",A,2230.000000000,N,1131")) << sentence;
        EXPECT_EQ("text end", std::string(data + 416, 8));
    }
    EXPECT_EQ(1, events.Count(CONVERT_EVENT_FINISHED));
    for (int32_t p : events.Values(CONVERT_EVENT_PROGRESS)) EXPECT_LT(p, 100);
    // Header fields, chunk order, sizes and index flags as stored (the recording is made
    // reproducibly, so any change in what the converter writes shows up here).
    EXPECT_EQ("", trimel_test::CompareWithReference("convert/copy_one_recording.txt",
                                                    trimel_test::DescribeAvi(file)));
}

TEST_F(Convert, ThreeRecordingsSideBySideWithXvid) {
    const std::vector<std::string> cameras = {MakeCamera("a2.mp4", "testsrc", 2),
                                              MakeCamera("b2.mp4", "smptebars", 2),
                                              MakeCamera("c2.mp4", "rgbtestsrc", 2)};
    TRIMEL_HANDLE handle = OpenSideBySide(cameras, 1, 0);
    ASSERT_TRUE(handle);
    Events events;
    const std::string out = (Scratch() / "grid.avi").string();
    RunToEnd(handle, events, out, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));

    const AviFile file = ReadAvi(out);
    ASSERT_EQ("", file.error);
    // Chunk order and key flags as stored: pictures are encoded on their own thread while the
    // next ones are read, and the sound read meanwhile must still follow its picture.
    std::string order;
    for (const auto &chunk : file.chunks)
        order += chunk.id + (chunk.id == "00dc" && (chunk.flags & 0x10) ? " key\n" : "\n");
    EXPECT_EQ("", trimel_test::CompareWithReference("convert/xvid_side_by_side_order.txt", order));
    EXPECT_EQ("mpeg4,xvid,640,480,50\n",
              ProbeVideo(out, "codec_name,codec_tag_string,width,height,nb_read_frames"));
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out));
    EXPECT_EQ(25u, file.U32(76));
    const auto grid = LumaFrames(out, 640, 480);
    ASSERT_EQ(50u, grid.size());
    for (int tile = 0; tile < 3; ++tile) {
        const auto source = LumaFrames(cameras[tile], 320, 240);
        ASSERT_EQ(50u, source.size());
        for (int n : {0, 13, 49})
            EXPECT_GT(
                TilePsnr(grid[n], 640, (tile % 2) * 320, (tile / 2) * 240, source[n], 320, 240),
                30.0)
                << "tile " << tile << " frame " << n;
    }
    const std::string black(320 * 240, 0);  // studio-range black read back as gray
    EXPECT_GT(TilePsnr(grid[10], 640, 320, 240, black, 320, 240), 30.0) << "fourth tile black";
}

// The frame rate a recording declares (its plugin's file information); 0 when unreadable.
int DeclaredFrameRate(const std::string &file) {
    const Names names = MakeNames({file});
    const int32_t channel = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE handle = nullptr;
    if (EXPORT(TRIMEL_OpenFile)(nullptr, Slots(names), &channel, &window, 1, nullptr, 0, 1,
                                &handle) != 0)
        return 0;
    TRIMEL_FILEINFO info{};
    const int rc = EXPORT(TRIMEL_GetFileInfo)(handle, &info);
    EXPORT(TRIMEL_CloseFile)(handle);
    return rc == 0 ? (info.frameRate ? info.frameRate : 25) : 0;
}

// Cameras of different sizes (a camera group's front and rear): TRIMEL_OpenConvertFit makes
// each tile the largest size and letterboxes the other picture into it; TRIMEL_OpenConvert
// still refuses the pair (BadInputGivesClearResults).
TEST_F(Convert, MixedSizesFitTheirTilesWithTheirAspectKept) {
    const std::string front = MakeCamera("fit_front.mp4", "testsrc", 2);
    const std::string rear = MakeCamera("fit_rear.mp4", "smptebars", 2, "160x90");
    const Names names = MakeNames({front, rear});
    const int32_t channels[2] = {0, 0};
    int32_t widths[2] = {}, heights[2] = {};
    TRIMEL_HANDLE handle = nullptr;
    ASSERT_EQ(0, EXPORT(TRIMEL_OpenConvertFit)(nullptr, Slots(names), channels, 2, 1, 0, nullptr, 0,
                                               widths, heights, &handle));
    EXPECT_EQ(160, widths[1]);
    EXPECT_EQ(90, heights[1]);
    Events events;
    const std::string out = (Scratch() / "fit.avi").string();
    RunToEnd(handle, events, out, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("mpeg4,640,240,50\n", ProbeVideo(out, "codec_name,width,height,nb_read_frames"));
    const auto grid = LumaFrames(out, 640, 240);
    ASSERT_EQ(50u, grid.size());
    const auto frontFrames = LumaFrames(front, 320, 240);
    // The 16:9 rear picture fills the 320-column tile as 320x180, 30 black rows above and
    // below; the reference is ffmpeg's own scaling of the rear camera.
    std::string raw;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "quiet", "-i", rear, "-vf",
                             "scale=320:180", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                            &raw, nullptr);
    ASSERT_EQ(size_t(320 * 180 * 50), raw.size());
    const std::string bar(320 * 30, 0);  // studio-range black read back as gray
    for (int n : {0, 25, 49}) {
        EXPECT_GT(TilePsnr(grid[size_t(n)], 640, 0, 0, frontFrames[size_t(n)], 320, 240), 30.0)
            << "front tile, frame " << n;
        const std::string scaled = raw.substr(size_t(n) * 320 * 180, 320 * 180);
        EXPECT_GT(TilePsnr(grid[size_t(n)], 640, 320, 30, scaled, 320, 180), 25.0)
            << "rear picture, frame " << n;
        EXPECT_GT(TilePsnr(grid[size_t(n)], 640, 320, 0, bar, 320, 30), 30.0) << "top bar";
        EXPECT_GT(TilePsnr(grid[size_t(n)], 640, 320, 210, bar, 320, 30), 30.0) << "bottom bar";
    }
}

TEST_F(Convert, GapInTheMasterIsFilledWithRepeatedPictures) {
    // Frames 10 to 14 removed with their timestamps kept: a 240 ms step from 0.36 s to 0.6 s.
    const std::string camera =
        MakeCamera("gap.mp4", "testsrc", 2, "320x240", "select='not(between(n\\,10\\,14))'");
    // The period is the one the recording declares: the camera file's average rate (45
    // pictures in 2 s make 23 fps, a 43 ms period), not the 25 fps it was made at.
    const int rate = DeclaredFrameRate(camera);
    ASSERT_GT(rate, 0);
    const double periodMs = 1000.0 / rate;
    TRIMEL_HANDLE handle = OpenSideBySide({camera}, 1, 0);
    ASSERT_TRUE(handle);
    Events events;
    const std::string out = (Scratch() / "gap.avi").string();
    RunToEnd(handle, events, out, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    // 45 pictures in. The picture after the hole is written for the 240 ms it stands for, in
    // whole periods (rounded to the nearest); each 40 ms step after it writes one picture.
    const size_t repeats = size_t(std::lround(240 / periodMs));
    const auto frames = LumaFrames(out, 320, 240);
    EXPECT_EQ(44u + repeats, frames.size()) << "period " << periodMs << " ms";
    size_t longestRun = 1, run = 1;
    for (size_t n = 1; n < frames.size(); ++n) {
        run = TilePsnr(frames[n], 320, 0, 0, frames[n - 1], 320, 240) > 40.0 ? run + 1 : 1;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_GE(longestRun, repeats);
}

TEST_F(Convert, MergeOfThreeRecordings) {
    const std::vector<std::string> cameras = {MakeCamera("m1.mp4", "testsrc", 2),
                                              MakeCamera("m2.mp4", "smptebars", 2),
                                              MakeCamera("m3.mp4", "rgbtestsrc", 2)};
    const Names names = MakeNames(cameras);
    TRIMEL_HANDLE handle = nullptr;
    ASSERT_EQ(0,
              EXPORT(TRIMEL_OpenConvertMerge)(nullptr, Slots(names), 0, 3, 0, nullptr, 0, &handle));
    Events events;
    const std::string out = (Scratch() / "merge.avi").string();
    RunToEnd(handle, events, out, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("h264,150\n", ProbeVideo(out, "codec_name,nb_read_frames"));
    std::vector<std::string> expected;
    for (const auto &camera : cameras) {
        const auto sums = FrameMd5(camera);
        expected.insert(expected.end(), sums.begin(), sums.end());
    }
    EXPECT_EQ(expected, FrameMd5(out));
    const auto progress = events.Values(CONVERT_EVENT_PROGRESS);
    EXPECT_NE(progress.end(), std::find(progress.begin(), progress.end(), 33));
    EXPECT_NE(progress.end(), std::find(progress.begin(), progress.end(), 66));
    for (int32_t p : progress) EXPECT_LT(p, 100);
    EXPECT_EQ(1, events.Count(CONVERT_EVENT_FINISHED));
}

TEST_F(Convert, StoppedAtRandomMomentsLeavesValidFiles) {
    const std::string camera = MakeCamera("long.mp4", "testsrc", 20, "640x480");
    TRIMEL_HANDLE handle = OpenSideBySide({camera}, 1, 0);
    ASSERT_TRUE(handle);
    std::mt19937 random(17);
    for (int i = 0; i < 20; ++i) {
        Events events;
        const std::string out = (Scratch() / ("stop" + std::to_string(i) + ".avi")).string();
        EXPORT(TRIMEL_SetConvertCallBack)(handle, TRIMEL_USER(&events), &Events::Callback);
        ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, 20000, out.c_str(), 0));
        EXPECT_EQ(1, EXPORT(TRIMEL_StartConvert)(handle, 0, 20000, out.c_str(), 0))
            << "already converting";
        // A random moment in the first 15 s of the 20 s recording, then up to 40 ms more:
        // measured by the conversion's own position, so a fast run cannot finish first.
        const int32_t target = int32_t(random() % 15000);
        if (target > 1000) {
            ASSERT_TRUE(events.WaitPosition(target));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        ASSERT_EQ(0, EXPORT(TRIMEL_StopConvert)(handle));
        EXPECT_EQ(0, events.Count(CONVERT_EVENT_FINISHED));
        const AviFile file = ReadAvi(out);
        ASSERT_EQ("", file.error) << out;
        EXPECT_EQ(std::to_string(file.Count("00dc")) + "\n", ProbeVideo(out, "nb_read_frames"))
            << out;
        EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out)) << out;
    }
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
}

TEST_F(Convert, HandleConvertsAgainAfterReachingTheEnd) {
    const std::string camera = MakeCamera("a2.mp4", "testsrc", 2);
    for (int encode : {0, 1}) {
        TRIMEL_HANDLE handle = OpenSideBySide({camera}, encode, 0);
        ASSERT_TRUE(handle);
        std::vector<size_t> counts;
        for (int run = 0; run < 2; ++run) {
            Events events;
            const std::string out =
                (Scratch() / ("again" + std::to_string(encode) + std::to_string(run) + ".avi"))
                    .string();
            RunToEnd(handle, events, out, 2000);
            counts.push_back(ReadAvi(out).Count("00dc"));
        }
        EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
        EXPECT_EQ(50u, counts[0]) << "encode " << encode;
        EXPECT_EQ(counts[0], counts[1]) << "encode " << encode << ": the second run starts afresh";
    }
}

// The duration a recording declares (its file information), in ms; -1 when unreadable.
int32_t DeclaredDurationMs(const std::string &file) {
    const Names names = MakeNames({file});
    const int32_t channel = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE handle = nullptr;
    if (EXPORT(TRIMEL_OpenFile)(nullptr, Slots(names), &channel, &window, 1, nullptr, 0, 1,
                                &handle) != 0)
        return -1;
    TRIMEL_FILEINFO info{};
    const int rc = EXPORT(TRIMEL_GetFileInfo)(handle, &info);
    EXPORT(TRIMEL_CloseFile)(handle);
    return rc == 0 ? info.durationMs : -1;
}

// Recordings without sound (a camera file without a sound stream, a .grec written without
// sound, whose plugin still reports a wave format) give files with video only, and a range
// up to the recording's duration keeps the last picture, which stands exactly at that time.
TEST_F(Convert, RecordingWithoutSoundGivesVideoOnly) {
    const std::string camera = (Scratch() / "silent.mp4").string();
    ASSERT_TRUE(
        trimel_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=3", "-c:v",
                             "libx264", "-g", "5", "-bf", "0", "-pix_fmt", "yuv420p", "-metadata",
                             std::string("creation_time=") + kBegin, camera}));
    const std::string recording = (Scratch() / "silent.grec").string();
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    ASSERT_EQ(0, trimel_test::RunProgram(
                     {tool, "mkrec", "-y", "-q", "-o", recording, "--begin", kBegin, camera}));
    for (const std::string &source : {camera, recording}) {
        const int32_t durationMs = DeclaredDurationMs(source);
        ASSERT_GT(durationMs, 2000) << source;
        for (int encode : {0, 1}) {
            SCOPED_TRACE(source + (encode ? " xvid" : " copy"));
            TRIMEL_HANDLE handle = OpenSideBySide({source}, encode, 0);
            ASSERT_TRUE(handle);
            Events events;
            const std::string out = (Scratch() / ("silent" + fs::path(source).extension().string() +
                                                  std::to_string(encode) + ".avi"))
                                        .string();
            RunToEnd(handle, events, out, durationMs);
            EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
            // No audio stream: one declared with a rate of 0 makes players refuse the file, an
            // empty one stalls them.
            EXPECT_EQ("video,15\n",
                      trimel_test::Ffprobe({"-count_frames", "-show_entries",
                                            "stream=codec_type,nb_read_frames", "-of", "csv=p=0"},
                                           out));
            EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out));
        }
    }
}

TEST_F(Convert, BadInputGivesClearResults) {
    const std::string camera = MakeCamera("a2.mp4", "testsrc", 2);
    const std::string small = MakeCamera("small.mp4", "testsrc", 1, "160x120");
    int result = 0;
    EXPECT_FALSE(OpenSideBySide({(Scratch() / "missing.mp4").string()}, 0, 0, nullptr, &result));
    EXPECT_NE(0, result);
    EXPECT_FALSE(OpenSideBySide({camera, small}, 1, 0, nullptr, &result));
    EXPECT_EQ(1, result) << "different picture sizes";
    EXPECT_FALSE(OpenSideBySide({camera, camera}, 0, 0, nullptr, &result));
    EXPECT_EQ(TRIMEL_CONVERT_COPY_SEVERAL, result) << "one video stream holds one camera";
    EXPECT_FALSE(OpenSideBySide({camera}, 0, 1, nullptr, &result));
    EXPECT_EQ(1, result) << "sound index outside the recordings";

    TRIMEL_HANDLE handle = OpenSideBySide({camera}, 0, 0);
    ASSERT_TRUE(handle);
    EXPECT_EQ(0, EXPORT(TRIMEL_StopConvert)(handle)) << "never started";
    const std::string longPath = (Scratch() / (std::string(260, 'x') + ".avi")).string();
    EXPECT_EQ(1, EXPORT(TRIMEL_StartConvert)(handle, 0, 2000, longPath.c_str(), 0));
    EXPECT_EQ(1, EXPORT(TRIMEL_StartConvert)(handle, 0, 2000, "/no-such-folder/x.avi", 0));
    // No callback at all: the conversion still runs to the end.
    const std::string out = (Scratch() / "nocallback.avi").string();
    ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, 2000, out.c_str(), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("", ReadAvi(out).error);
}

// A media file made by ffmpeg from lavfi sources, with the begin time the tests use.
std::string MakeMedia(const std::string &name, std::vector<std::string> args) {
    const std::string path = (Scratch() / name).string();
    if (fs::exists(path)) return path;
    args.insert(args.end(), {"-metadata", std::string("creation_time=") + kBegin, path});
    return trimel_test::Ffmpeg(args) ? path : std::string();
}

// Starts a conversion of 0..endMs into out and waits until it ends (finished, failed or cut).
void RunUntilEnded(TRIMEL_HANDLE handle, Events &events, const std::string &out, int32_t endMs) {
    ASSERT_EQ(0,
              EXPORT(TRIMEL_SetConvertCallBack)(handle, TRIMEL_USER(&events), &Events::Callback));
    ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, endMs, out.c_str(), 0));
    std::unique_lock<std::mutex> lock(events.mutex);
    ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(120), [&] {
        return events.Count(CONVERT_EVENT_FINISHED) + events.Count(CONVERT_EVENT_FAILED) +
                   events.Count(CONVERT_EVENT_CUT) >
               0;
    }));
}

std::string ConvertError(TRIMEL_HANDLE handle) {
    char text[256] = {};
    EXPECT_EQ(0, EXPORT(TRIMEL_GetConvertError)(handle, text, int32_t(sizeof text)));
    return text;
}

// Every file a conversion keeps reads back whole in ffmpeg: one packet per picture written.
void ExpectPlayable(const std::string &out) {
    const AviFile file = ReadAvi(out);
    ASSERT_EQ("", file.error) << out;
    EXPECT_EQ(std::to_string(file.Count("00dc")) + "\n", PacketCount(out)) << out;
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out)) << out;
}

// 16-bit mono samples of a file's first sound stream at 8 kHz, as ffmpeg decodes them.
std::vector<int16_t> SoundSamples(const std::string &path) {
    std::string raw;
    trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:0",
                             "-ac", "1", "-ar", "8000", "-f", "s16le", "-"},
                            &raw, nullptr);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// Signal-to-noise ratio of b against a at the best lag within +-maxLag samples (codecs delay
// the sound by their frame), over the first seconds of both.
double BestSnr(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int maxLag) {
    const size_t shortest = std::min<size_t>({a.size(), b.size(), 16000});
    if (shortest <= 2 * size_t(maxLag)) return -99;
    const size_t span = shortest - size_t(maxLag);
    double best = -99;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double signal = 0, noise = 0;
        for (size_t i = size_t(maxLag); i < span; ++i) {
            const double x = a[i], y = b[size_t(int64_t(i) + lag)];
            signal += x * x;
            noise += (x - y) * (x - y);
        }
        if (noise == 0) return 99;
        best = std::max(best, 10 * std::log10(signal / noise));
    }
    return best;
}

// Every codec a recorder writes: the AVI's sound lasts as long as its pictures and holds the
// recording's sound (compared with the camera's sound, which each codec carries with its own
// loss), so no part of any frame is dropped.
TEST_F(Convert, EverySoundSampleOfEveryCodecIsKept) {
    // The camera's sound is plain PCM of exactly the pictures' length.
    const std::string camera =
        MakeMedia("sound4.mkv",
                  {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi",
                   "-i", "sine=frequency=440:sample_rate=8000:duration=4", "-c:v", "libx264", "-g",
                   "25", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(camera.empty());
    const std::vector<int16_t> source = SoundSamples(camera);
    ASSERT_GT(source.size(), 30000u);
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    struct Case {
        const char *codec;
        double minSnr;  // dB against the camera's sound
    };
    for (const Case &c : {Case{"alaw", 25}, Case{"ulaw", 25}, Case{"g726-32", 12},
                          Case{"adpcm", 12}, Case{"pcm", 40}, Case{"aac", 8}}) {
        const std::string recording =
            (Scratch() / ("sound_" + std::string(c.codec) + ".grec")).string();
        ASSERT_EQ(0, trimel_test::RunProgram({tool, "mkrec", "-y", "-o", recording, "--begin",
                                              kBegin, "--audio", c.codec, camera}))
            << c.codec;
        for (int encode : {0, 1}) {
            TRIMEL_HANDLE handle = OpenSideBySide({recording}, encode, 0);
            ASSERT_TRUE(handle) << c.codec;
            Events events;
            const std::string out =
                (Scratch() / ("sound_" + std::string(c.codec) + std::to_string(encode) + ".avi"))
                    .string();
            RunToEnd(handle, events, out, 4000);
            EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
            const double pictures = std::stod(trimel_test::Ffprobe(
                {"-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"},
                out));
            const std::vector<int16_t> sound = SoundSamples(out);
            const double seconds = double(sound.size()) / 8000;
            EXPECT_NEAR(pictures, seconds, pictures * 0.01)
                << c.codec << " encode " << encode << ": sound and pictures last as long";
            EXPECT_GT(BestSnr(source, sound, 2200), c.minSnr) << c.codec << " encode " << encode;
        }
    }
}

// The sound of the recording chosen for it, in that recording's own format.
TEST_F(Convert, SoundOfTheChosenRecordingInItsOwnFormat) {
    const std::string silent = MakeMedia(
        "silent3.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v",
                        "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
    const std::string stereo =
        MakeMedia("stereo48k.mp4",
                  {"-f",       "lavfi",   "-i",   "smptebars=size=320x240:rate=25:duration=3",
                   "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=48000:duration=3",
                   "-ac",      "2",       "-c:v", "libx264",
                   "-g",       "25",      "-bf",  "0",
                   "-pix_fmt", "yuv420p", "-c:a", "aac"});
    TRIMEL_HANDLE handle = OpenSideBySide({silent, stereo}, 1, 1);
    ASSERT_TRUE(handle);
    Events events;
    const std::string out = (Scratch() / "sound_of_1.avi").string();
    RunToEnd(handle, events, out, 3000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("48000,2\n", trimel_test::Ffprobe({"-select_streams", "a", "-show_entries",
                                                 "stream=sample_rate,channels", "-of", "csv=p=0"},
                                                out));
    EXPECT_NEAR(3.0, double(SoundSamples(out).size()) / 8000, 0.1);
    ExpectPlayable(out);
}

// Frame rate, codec and frame size as the recordings have them, read back by ffmpeg.
TEST_F(Convert, FilesDeclareWhatTheRecordingsHold) {
    // Xvid of a 30 fps recording: 30 pictures a second in the header and the stream.
    const std::string at30 =
        MakeMedia("rate30.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2",
                                 "-c:v", "libx264", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p"});
    TRIMEL_HANDLE handle = OpenSideBySide({at30}, 1, 0);
    ASSERT_TRUE(handle);
    Events events;
    const std::string xvid = (Scratch() / "rate30.avi").string();
    RunToEnd(handle, events, xvid, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ(30u, ReadAvi(xvid).U32(76));
    EXPECT_EQ("30/1,60\n", ProbeVideo(xvid, "r_frame_rate,nb_read_frames"));
    ExpectPlayable(xvid);

    // A copied H.265 stream is declared as H.265 and decodes to the recording's pictures.
    const std::string hevc =
        MakeMedia("hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                               "-c:v", "libx265", "-x265-params",
                               "log-level=error:keyint=25:bframes=0", "-pix_fmt", "yuv420p"});
    handle = OpenSideBySide({hevc}, 0, 0);
    ASSERT_TRUE(handle);
    Events hevcEvents;
    const std::string copy = (Scratch() / "hevc.avi").string();
    RunToEnd(handle, hevcEvents, copy, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("hevc,50\n", ProbeVideo(copy, "codec_name,nb_read_frames"));
    EXPECT_EQ(FrameMd5(hevc), FrameMd5(copy));
    ExpectPlayable(copy);

    // Frames over 1 MiB (lossless noise) are copied whole.
    const std::string big =
        MakeMedia("bigframes.mp4",
                  {"-f", "lavfi", "-i",
                   "nullsrc=size=1280x720:rate=25:duration=0.4,geq=random(1)*255:128:128", "-c:v",
                   "libx264", "-qp", "0", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
    handle = OpenSideBySide({big}, 0, 0);
    ASSERT_TRUE(handle);
    Events bigEvents;
    const std::string bigCopy = (Scratch() / "bigframes.avi").string();
    RunToEnd(handle, bigEvents, bigCopy, 400);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    uint32_t largest = 0;
    for (const auto &chunk : ReadAvi(bigCopy).chunks) largest = std::max(largest, chunk.length);
    EXPECT_GT(largest, 1u << 20);
    EXPECT_EQ(FrameMd5(big), FrameMd5(bigCopy));
}

// An hour without pictures is bridged by two seconds of repeats, then the time line jumps.
TEST_F(Convert, LongGapIsBridgedByTwoSecondsOfRepeats) {
    const std::string gap = MakeMedia(
        "hourgap.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-vf",
                        "setpts='if(gte(N,25),PTS+3600/TB,PTS)'", "-fps_mode", "passthrough",
                        "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
    TRIMEL_HANDLE handle = OpenSideBySide({gap}, 1, 0);
    ASSERT_TRUE(handle);
    Events events;
    const std::string out = (Scratch() / "hourgap.avi").string();
    RunUntilEnded(handle, events, out, 3602000);
    EXPECT_EQ(1, events.Count(CONVERT_EVENT_FINISHED));
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    // 25 pictures, the first after the gap written 50 times (2 s at 40 ms), 24 more.
    EXPECT_EQ(25u + 50 + 24, ReadAvi(out).Count("00dc"));
    ExpectPlayable(out);
}

// --to's end: the pictures at or after it are not written (not half a second more).
TEST_F(Convert, RangeEndsAtItsLastPicture) {
    const std::string camera = MakeCamera("a2.mp4", "testsrc", 2);
    for (int encode : {0, 1}) {
        TRIMEL_HANDLE handle = OpenSideBySide({camera}, encode, 0);
        ASSERT_TRUE(handle);
        Events events;
        const std::string out =
            (Scratch() / ("to1000_" + std::to_string(encode) + ".avi")).string();
        RunToEnd(handle, events, out, 1000);
        EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
        EXPECT_EQ(25u, ReadAvi(out).Count("00dc")) << "encode " << encode;
    }
}

// Failures end the conversion with their reason and no finished event; the file at the size
// limit is complete and says where it was cut.
TEST_F(Convert, FailuresAreReportedAndKeptFilesPlay) {
    // A frame over the 4 MiB frame limit (lossless 4:4:4 noise at 2560x1600) cannot be taken.
    const std::string huge =
        MakeMedia("hugeframe.mp4", {"-f", "lavfi", "-i",
                                    "nullsrc=size=2560x1600:rate=25:duration=0.12,geq=random(1)*"
                                    "255:random(1)*255:random(1)*255",
                                    "-c:v", "libx264", "-qp", "0", "-bf", "0", "-pix_fmt",
                                    "yuv444p", "-profile:v", "high444"});
    TRIMEL_HANDLE handle = OpenSideBySide({huge}, 0, 0);
    ASSERT_TRUE(handle);
    Events events;
    const std::string out = (Scratch() / "hugeframe.avi").string();
    RunUntilEnded(handle, events, out, 120);
    EXPECT_EQ(1, events.Count(CONVERT_EVENT_FAILED));
    EXPECT_EQ(0, events.Count(CONVERT_EVENT_FINISHED));
    EXPECT_NE(std::string::npos, ConvertError(handle).find("4 MiB frame limit"))
        << ConvertError(handle);
    EXPECT_EQ(1, EXPORT(TRIMEL_StopConvert)(handle));
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle)) << "stopped already";
    EXPECT_EQ(0u, ReadAvi(out).Count("00dc")) << "never an empty chunk in place of the frame";

    // The process's file size limit: the file is completed below it and cut.
    const std::string camera = MakeCamera("cam6.mp4", "testsrc", 6);
    const std::string recording = MakeRecording("rec6.grec", camera, 6);
    handle = OpenSideBySide({recording}, 0, 0);
    ASSERT_TRUE(handle);
    Events cutEvents;
    const std::string cut = (Scratch() / "cut.avi").string();
    trimel_test::FileSizeLimit limit(60000);
    ASSERT_TRUE(limit.Ok());
    RunUntilEnded(handle, cutEvents, cut, 6000);
    const int stopped = EXPORT(TRIMEL_StopConvert)(handle);
    limit.Restore();
    EXPECT_EQ(0, stopped) << "the file is complete";
    ASSERT_EQ(1, cutEvents.Count(CONVERT_EVENT_CUT));
    EXPECT_EQ(0, cutEvents.Count(CONVERT_EVENT_FINISHED));
    EXPECT_EQ("file size limit reached", ConvertError(handle));
    const int32_t cutAt = cutEvents.Values(CONVERT_EVENT_CUT)[0];
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    const AviFile file = ReadAvi(cut);
    EXPECT_TRUE(file.indexFound);
    EXPECT_LE(file.bytes.size(), 60000u);
    // Every picture before the cut; at most the one at the cut after it (when the sound of
    // that picture did not fit, the next file takes it again).
    const size_t before = size_t((cutAt + 20) / 40);
    EXPECT_GE(file.Count("00dc"), before);
    EXPECT_LE(file.Count("00dc"), before + 1);
    ExpectPlayable(cut);
}

// One recording converted from its start to endMs into out while the library's settings file
// holds the [CONFIG] line given (the file is removed again, whatever the conversion did);
// false when the conversion did not open or a settings file was there already.
bool ConvertWithSettings(const std::string &source, int encode, const std::string &line,
                         const std::string &out, int32_t endMs) {
    const fs::path ini = fs::path(TRIMEL_LIB_DIR) / "libtrimel.ini";
    if (fs::exists(ini)) {
        ADD_FAILURE() << "the build tree has no settings file of its own: " << ini;
        return false;
    }
    std::ofstream(ini) << "[CONFIG]\n" << line << "\n";
    TRIMEL_HANDLE handle = OpenSideBySide({source}, encode, 0);
    Events events;
    if (handle) RunToEnd(handle, events, out, endMs);
    fs::remove(ini);
    if (!handle) return false;
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    return true;
}

// Text chunks get their index entries back with IndexTextChunks=1 in [CONFIG] of the
// library's settings file.
TEST_F(Convert, TextChunksAreIndexedWhenTheSettingsAskForIt) {
    const std::string camera = MakeCamera("cam6.mp4", "testsrc", 6);
    const std::string recording = MakeRecording("rec6.grec", camera, 6);
    const std::string out = (Scratch() / "indexed_text.avi").string();
    ASSERT_TRUE(ConvertWithSettings(recording, 0, "IndexTextChunks=1", out, 6000));
    const AviFile file = ReadAvi(out);
    ASSERT_EQ("", file.error);
    EXPECT_GE(file.Count("00tx"), 6u);
    EXPECT_EQ(file.chunks.size(), file.index.size());
    EXPECT_EQ(0x110u, file.U32(44));
}

// The name of one recording's conversion: its file name, then "copy" or "xvid".
std::string ConvertedName(const std::string &source, int encode) {
    return fs::path(source).filename().string() + (encode ? " xvid" : " copy");
}

// One recording converted from its start to endMs (copied or encoded) into
// Scratch()/ConvertedName.avi; the output's path, or "" when the conversion did not open.
std::string ConvertAlone(const std::string &source, int encode, int32_t endMs) {
    TRIMEL_HANDLE handle = OpenSideBySide({source}, encode, 0);
    EXPECT_TRUE(handle) << source;
    if (!handle) return {};
    Events events;
    const std::string out = (Scratch() / (ConvertedName(source, encode) + ".avi")).string();
    RunToEnd(handle, events, out, endMs);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    return out;
}

// What ffprobe reads of a file's video stream: frame rate, frames decoded and duration.
struct Probed {
    std::string rate;  // video r_frame_rate ("30000/1001")
    long frames = -1;  // video frames decoded
    double videoSeconds = -1;
};
Probed Probe(const std::string &path) {
    Probed probed;
    std::istringstream lines(trimel_test::Ffprobe(
        {"-count_frames", "-show_entries", "stream=codec_type,r_frame_rate,nb_read_frames,duration",
         "-of", "csv=p=0"},
        path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
        if (fields.size() < 4) continue;
        const double seconds = fields[2] == "N/A" ? -1 : std::stod(fields[2]);
        // ffprobe's own field order: type, rate, duration, frames.
        if (fields[0] == "video") {
            probed.rate = fields[1];
            probed.frames = fields[3] == "N/A" ? -1 : std::stol(fields[3]);
            probed.videoSeconds = seconds;
        }
    }
    return probed;
}

// The most pictures from one key frame to the next (or to the end) in a file's video.
size_t LongestKeySpacing(const AviFile &file) {
    size_t longest = 0, since = 0;
    for (const auto &chunk : file.chunks) {
        if (chunk.id != "00dc") continue;
        if (chunk.flags & 0x10) since = 0;
        longest = std::max(longest, ++since);
    }
    return longest;
}

// Conversions as players see them, for every frame rate and kind of source: the output has
// every picture of the source, declares the source's exact rate, and its sound ends with its
// pictures (within 20 ms). Sources: MP4 (stream time scale of the rate), MP4 with a time scale
// of 1000 (a .grec holds whole rates: 29.97 is stored as 30, and the pictures' span tells
// the converter that they come at 30000/1001), MP4 with B-frames (the decoder holds the last
// pictures back until the end), MKV (millisecond stamps, 16-bit PCM sound) and .grec (millisecond
// stamps, G.711 sound); the MP4 sound is 16 kHz mono AAC. 8 s of sound is a whole number of AAC
// frames, so the decoder's first silent frame and the encoder's priming cancel out.
TEST_F(Convert, TableOfRatesAndSources) {
    struct Rate {
        const char *ffmpeg, *name, *declared, *grecDeclared;
    };
    const Rate rates[] = {
        {"15", "15", "15/1", "15/1"}, {"24", "24", "24/1", "24/1"},
        {"25", "25", "25/1", "25/1"}, {"30000/1001", "2997", "30000/1001", "30000/1001"},
        {"30", "30", "30/1", "30/1"}, {"60", "60", "60/1", "60/1"}};
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    for (const Rate &rate : rates) {
        auto make = [&](const std::string &kind, std::vector<std::string> extra) {
            std::vector<std::string> args = {
                "-f",       "lavfi",
                "-i",       std::string("testsrc=size=160x120:duration=8:rate=") + rate.ffmpeg,
                "-f",       "lavfi",
                "-i",       "sine=frequency=440:sample_rate=16000:duration=8",
                "-c:v",     "libx264",
                "-g",       "15",
                "-bf",      "0",
                "-pix_fmt", "yuv420p",
                "-c:a",     "aac",
                "-ac",      "1"};
            args.insert(args.end(), extra.begin(), extra.end());
            return MakeMedia(std::string("table_") + rate.name + "_" + kind, args);
        };
        const std::string mp4 = make("plain.mp4", {});
        std::vector<std::pair<std::string, std::string>> sources = {
            {mp4, rate.declared},
            {make("ms.mp4", {"-video_track_timescale", "1000"}), rate.declared},
            {make("pcm.mkv", {"-c:a", "pcm_s16le"}), rate.declared},
            {make("bframes.mp4", {"-bf", "2"}), rate.declared}};
        const std::string grec =
            (Scratch() / (std::string("table_") + rate.name + ".grec")).string();
        ASSERT_EQ(0, trimel_test::RunProgram({tool, "mkrec", "-y", "-q", "-o", grec, "--begin",
                                              kBegin, "--audio", "alaw", mp4}));
        sources.emplace_back(grec, rate.grecDeclared);
        const long sourceFrames = Probe(mp4).frames;
        ASSERT_GT(sourceFrames, 100);
        for (const auto &[source, declared] : sources) {
            for (int encode : {0, 1}) {
                SCOPED_TRACE(ConvertedName(source, encode));
                const std::string out = ConvertAlone(source, encode, 10000);
                ASSERT_FALSE(out.empty());
                const Probed probed = Probe(out);
                EXPECT_EQ(sourceFrames, probed.frames);
                EXPECT_EQ(declared, probed.rate);
                EXPECT_NEAR(probed.videoSeconds, double(SoundSamples(out).size()) / 8000, 0.020);
                if (encode) {
                    // A key frame every 2 s of pictures at the declared rate (a .grec at 29.97
                    // is keyed at its nominal 30: 60 pictures, 2.002 s).
                    const size_t slash = declared.find('/');
                    const size_t spacing =
                        size_t(std::lround(2.0 * std::stod(declared.substr(0, slash)) /
                                           std::stod(declared.substr(slash + 1))));
                    EXPECT_LE(LongestKeySpacing(ReadAvi(out)), spacing);
                }
            }
        }
    }
}

// The same checks over the other sound formats, containers and layouts, at 25 fps: MPEG-TS
// and MP4 with stereo AAC, MKV with G.711 A-law, MOV with 16-bit PCM, MP4 and a raw H.264
// stream without sound, MKV with 32 kHz AAC (its first sound frame, 32 ms, comes before the first
// picture), each copied and encoded; then a merge of two (copy and Xvid) and two side by side
// (Xvid). The output has every picture, declares 25/1, and its sound (when the sources have any)
// ends with its pictures within 20 ms; without sound it has no sound stream.
TEST_F(Convert, TableOfSoundsContainersAndLayouts) {
    auto make = [](const std::string &name, const std::vector<std::string> &sound,
                   const std::vector<std::string> &extra) {
        std::vector<std::string> args = {
            "-f", "lavfi", "-i", "testsrc=size=160x120:duration=4:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"};
        if (sound.empty()) args.push_back("-an");
        args.insert(args.end(), {"-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"});
        args.insert(args.end(), sound.begin(), sound.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return MakeMedia("layouts_" + name, args);
    };
    const std::vector<std::string> aacStereo = {"-c:a", "aac", "-ac", "2", "-ar", "48000"};
    struct Source {
        std::string path;
        bool sound;
    };
    const std::vector<Source> sources = {
        {make("aac.ts", aacStereo, {}), true},
        {make("aac_stereo.mp4", aacStereo, {}), true},
        {make("alaw.mkv", {"-c:a", "pcm_alaw", "-ac", "1", "-ar", "8000"}, {}), true},
        {make("pcm.mov", {"-c:a", "pcm_s16le", "-ac", "1", "-ar", "16000"}, {}), true},
        {make("silent.mp4", {}, {}), false},
        {make("raw.h264", {}, {"-f", "h264"}), false},
        {make("aac32k.mkv", {"-c:a", "aac", "-ac", "1", "-ar", "32000"}, {}), true}};
    for (const Source &source : sources) ASSERT_FALSE(source.path.empty());
    auto check = [](const std::string &out, long frames, bool sound) {
        const Probed probed = Probe(out);
        EXPECT_EQ(frames, probed.frames);
        EXPECT_EQ("25/1", probed.rate);
        const std::string streams =
            trimel_test::Ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0"}, out);
        EXPECT_EQ(sound, streams.find("audio") != std::string::npos) << streams;
        if (sound) {
            EXPECT_NEAR(probed.videoSeconds, double(SoundSamples(out).size()) / 8000, 0.020);
        }
        EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out));
    };
    for (const Source &source : sources) {
        for (int encode : {0, 1}) {
            SCOPED_TRACE(ConvertedName(source.path, encode));
            const std::string out = ConvertAlone(source.path, encode, 5000);
            ASSERT_FALSE(out.empty());
            check(out, 100, source.sound);
        }
    }
    // A merge plays the recordings one after the other: every picture of both, and the sound
    // of each starts with its first picture.
    for (int encode : {0, 1}) {
        SCOPED_TRACE(encode ? "merge xvid" : "merge copy");
        const Names names = MakeNames({sources[0].path, sources[1].path});
        TRIMEL_HANDLE handle = nullptr;
        ASSERT_EQ(0, EXPORT(TRIMEL_OpenConvertMerge)(nullptr, Slots(names), 0, 2, encode, nullptr,
                                                     0, &handle));
        Events events;
        const std::string out =
            (Scratch() / (encode ? "layouts_merge_xvid.avi" : "layouts_merge_copy.avi")).string();
        RunToEnd(handle, events, out, 8000);
        EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
        check(out, 200, true);
    }
    // Side by side: one picture a period, both cameras in it, the sound of the first.
    {
        SCOPED_TRACE("side by side");
        TRIMEL_HANDLE handle = OpenSideBySide({sources[1].path, sources[2].path}, 1, 0);
        ASSERT_TRUE(handle);
        Events events;
        const std::string out = (Scratch() / "layouts_side_by_side.avi").string();
        RunToEnd(handle, events, out, 4000);
        EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
        check(out, 100, true);
        EXPECT_EQ("320,120\n", ProbeVideo(out, "width,height"));
    }
}

// XvidKeySeconds in [CONFIG] of the library's settings file sets the key frame spacing of Xvid
// files (2 s when not set).
TEST_F(Convert, XvidKeySpacingFollowsTheSettings) {
    const std::string camera = MakeCamera("cam6.mp4", "testsrc", 6);
    const std::string out = (Scratch() / "key_1s.avi").string();
    ASSERT_TRUE(ConvertWithSettings(camera, 1, "XvidKeySeconds=1", out, 6000));
    const AviFile file = ReadAvi(out);
    EXPECT_EQ(150u, file.Count("00dc"));
    EXPECT_EQ(25u, LongestKeySpacing(file));
}
// What a host asks of an open conversion: the recordings' durations (the first and the last of
// a merge), and the worker's pause, which changes between conversions only.
TEST_F(Convert, DurationsAndPauseOfAnOpenConversion) {
    const std::string two = MakeCamera("m1.mp4", "testsrc", 2);
    const std::string six = MakeCamera("cam6.mp4", "testsrc", 6);
    int result = 0;
    TRIMEL_HANDLE handle = OpenSideBySide({six}, 0, 0, nullptr, &result);
    ASSERT_TRUE(handle) << result;
    int32_t first = 0, last = 0;
    ASSERT_EQ(0, EXPORT(TRIMEL_GetConvertDurations)(handle, &first, &last));
    EXPECT_NEAR(6000, first, 100);
    EXPECT_EQ(first, last);

    EXPECT_EQ(0, EXPORT(TRIMEL_SetConvertPause)(handle, 0));
    Events events;
    ASSERT_EQ(0,
              EXPORT(TRIMEL_SetConvertCallBack)(handle, TRIMEL_USER(&events), &Events::Callback));
    const std::string out = (Scratch() / "no_pause.avi").string();
    ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, 6000, out.c_str(), 0));
    EXPECT_EQ(1, EXPORT(TRIMEL_SetConvertPause)(handle, 5)) << "refused while converting";
    ASSERT_TRUE(events.WaitFinished());
    EXPECT_EQ(0, EXPORT(TRIMEL_StopConvert)(handle));
    EXPECT_EQ(0, EXPORT(TRIMEL_SetConvertPause)(handle, -1));
    EXPECT_EQ(150u, ReadAvi(out).Count("00dc"));
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));

    const Names names = MakeNames({six, two});
    ASSERT_EQ(0,
              EXPORT(TRIMEL_OpenConvertMerge)(nullptr, Slots(names), 0, 2, 0, nullptr, 0, &handle));
    ASSERT_EQ(0, EXPORT(TRIMEL_GetConvertDurations)(handle, &first, nullptr));
    ASSERT_EQ(0, EXPORT(TRIMEL_GetConvertDurations)(handle, nullptr, &last));
    EXPECT_NEAR(6000, first, 100);
    EXPECT_NEAR(2000, last, 100);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
}

// Merges of unlike recordings: a copy refuses other codecs and other sizes with their own
// results; Xvid decodes each (H.264 and H.265 alike) and scales the later ones to the first
// one's size with their aspect kept, so every picture moves on (none frozen).
TEST_F(Convert, MergesOfUnlikeRecordings) {
    const std::string h264 = MakeCamera("m1.mp4", "testsrc", 2);
    const std::string hevc =
        MakeMedia("merge_hevc.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                     "-c:v", "libx265", "-x265-params",
                                     "log-level=error:keyint=25:bframes=0", "-pix_fmt", "yuv420p"});
    const std::string wide = MakeCamera("merge_wide.mp4", "testsrc", 2, "320x180");
    auto openMerge = [](const std::vector<std::string> &files, int encode, int *result) {
        const Names names = MakeNames(files);
        TRIMEL_HANDLE handle = nullptr;
        *result = EXPORT(TRIMEL_OpenConvertMerge)(nullptr, Slots(names), 0, int32_t(files.size()),
                                                  encode, nullptr, 0, &handle);
        return *result == 0 ? handle : nullptr;
    };
    int result = 0;
    EXPECT_FALSE(openMerge({h264, hevc}, 0, &result));
    EXPECT_EQ(TRIMEL_CONVERT_MERGE_CODECS, result);
    EXPECT_FALSE(openMerge({h264, wide}, 0, &result));
    EXPECT_EQ(TRIMEL_CONVERT_MERGE_SIZES, result);

    TRIMEL_HANDLE handle = openMerge({h264, hevc, wide}, 1, &result);
    ASSERT_TRUE(handle) << result;
    Events events;
    const std::string out = (Scratch() / "merge_unlike.avi").string();
    RunToEnd(handle, events, out, 2000);
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ("mpeg4,320,240,150\n", ProbeVideo(out, "codec_name,width,height,nb_read_frames"));
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(out));
    const auto frames = LumaFrames(out, 320, 240);
    ASSERT_EQ(150u, frames.size());
    // Each recording's pictures against its own source (the wide one scaled back to 320x180
    // from the rows between the bars).
    const auto first = LumaFrames(h264, 320, 240), second = LumaFrames(hevc, 320, 240);
    for (int n : {0, 25, 49}) {
        EXPECT_GT(TilePsnr(frames[size_t(n)], 320, 0, 0, first[size_t(n)], 320, 240), 30.0) << n;
        EXPECT_GT(TilePsnr(frames[size_t(50 + n)], 320, 0, 0, second[size_t(n)], 320, 240), 30.0)
            << n;
    }
    const auto widePictures = LumaFrames(wide, 320, 180);
    const std::string bar(320 * 30, 0);  // studio-range black read back as gray
    for (int n : {0, 25, 49}) {
        const std::string &picture = frames[size_t(100 + n)];
        EXPECT_GT(TilePsnr(picture, 320, 0, 30, widePictures[size_t(n)], 320, 180), 25.0) << n;
        EXPECT_GT(TilePsnr(picture, 320, 0, 0, bar, 320, 30), 30.0) << "black bar above " << n;
        EXPECT_GT(TilePsnr(picture, 320, 0, 210, bar, 320, 30), 30.0) << "black bar below " << n;
    }
    for (size_t n = 101; n < 150; ++n)
        EXPECT_LT(TilePsnr(frames[n], 320, 0, 0, frames[n - 1], 320, 240), 60.0)
            << "picture " << n << " moves on";
}
// The conversion callback swapped between two hosts while the worker runs: each function is
// called with its own user value, and once the swap returned the replaced one is never called
// again (ThreadSanitizer watches the swaps in the threads run).
struct ConvertHost {
    char tag;
    std::atomic<int> calls{0}, mismatches{0};
    static void Take(char tag, TRIMEL_USER user) {
        auto *host = reinterpret_cast<ConvertHost *>(user);
        if (host->tag != tag) ++host->mismatches;
        ++host->calls;
    }
    static void OnEventA(int32_t, int32_t, TRIMEL_USER user) { Take('A', user); }
    static void OnEventB(int32_t, int32_t, TRIMEL_USER user) { Take('B', user); }
};

TEST_F(Convert, CallbackIsReplacedWhileConverting) {
    const std::string camera = MakeCamera("long.mp4", "testsrc", 20, "640x480");
    TRIMEL_HANDLE handle = OpenSideBySide({camera}, 1, 0);
    ASSERT_TRUE(handle);
    ConvertHost a, b;
    a.tag = 'A';
    b.tag = 'B';
    const std::string out = (Scratch() / "callback_swap.avi").string();
    ASSERT_EQ(0,
              EXPORT(TRIMEL_SetConvertCallBack)(handle, TRIMEL_USER(&a), &ConvertHost::OnEventA));
    ASSERT_EQ(0, EXPORT(TRIMEL_StartConvert)(handle, 0, 20000, out.c_str(), 0));
    for (int i = 0; i < 400; ++i) {
        const bool toB = i % 2 == 0;
        ASSERT_EQ(0, EXPORT(TRIMEL_SetConvertCallBack)(
                         handle, TRIMEL_USER(toB ? &b : &a),
                         toB ? &ConvertHost::OnEventB : &ConvertHost::OnEventA));
        ConvertHost &replaced = toB ? a : b;
        const int before = replaced.calls;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        EXPECT_EQ(before, replaced.calls) << "swap " << i;
    }
    EXPECT_EQ(0, EXPORT(TRIMEL_CloseConvert)(handle));
    EXPECT_EQ(0, a.mismatches + b.mismatches);
    EXPECT_GT(a.calls + b.calls, 0);
}
// A conversion cut at its file size limit goes on in further parts (trimel convert writes
// OUT.avi, OUT-2.avi, ...): every picture and every sound sample of the recording is in exactly
// one part. A copied part ends just before a key frame and the next one starts with it.
TEST_F(Convert, PartsAfterSizeCutsHoldEveryPictureOnce) {
    const std::string camera = MakeCamera("cam6.mp4", "testsrc", 6);
    const std::string recording = MakeRecording("rec6.grec", camera, 6);
    ASSERT_FALSE(recording.empty());
    const std::vector<std::string> sourceSums = FrameMd5(camera);
    ASSERT_EQ(150u, sourceSums.size());
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    // The recording's sound as one uncut conversion holds it.
    const std::string whole = (Scratch() / "parts_whole.avi").string();
    ASSERT_EQ(0, trimel_test::RunProgram({tool, "convert", "-y", "-q", "-o", whole, recording}));
    const std::vector<int16_t> sourceSound = SoundSamples(whole);
    ASSERT_GT(sourceSound.size(), 40000u);
    for (int encode : {0, 1}) {
        SCOPED_TRACE(encode ? "xvid" : "copy");
        const std::string base = encode ? "parts_xvid" : "parts_copy";
        for (int part = 1; part < 40; ++part)
            fs::remove(Scratch() / (base + (part == 1 ? "" : "-" + std::to_string(part)) + ".avi"));
        std::vector<std::string> args = {tool, "convert", "-y",
                                         "-q", "-o",      (Scratch() / (base + ".avi")).string()};
        if (encode) args.push_back("--xvid");
        args.push_back(recording);
        {
            trimel_test::FileSizeLimit limit(encode ? 120000 : 60000);
            ASSERT_TRUE(limit.Ok());
            ASSERT_EQ(0, trimel_test::RunProgram(args));
        }
        size_t pictures = 0, parts = 0;
        std::vector<std::string> sums;
        std::vector<int16_t> sound;
        for (int part = 1;; ++part) {
            const fs::path path =
                Scratch() / (base + (part == 1 ? "" : "-" + std::to_string(part)) + ".avi");
            if (!fs::exists(path)) break;
            ++parts;
            const AviFile file = ReadAvi(path.string());
            ASSERT_EQ("", file.error) << path;
            size_t firstVideo = 0;
            while (firstVideo < file.chunks.size() && file.chunks[firstVideo].id != "00dc")
                ++firstVideo;
            ASSERT_LT(firstVideo, file.chunks.size()) << path;
            EXPECT_EQ(0x10u, file.chunks[firstVideo].flags) << path << " starts on a key frame";
            pictures += file.Count("00dc");
            const auto partSums = FrameMd5(path.string());
            sums.insert(sums.end(), partSums.begin(), partSums.end());
            const auto partSound = SoundSamples(path.string());
            sound.insert(sound.end(), partSound.begin(), partSound.end());
        }
        EXPECT_GE(parts, 3u);
        EXPECT_EQ(150u, pictures);
        if (!encode) {
            EXPECT_EQ(sourceSums, sums) << "the pictures themselves, in order";
        }
        // The sound of each picture in the part of that picture: as long as the recording's,
        // within a G.711 frame (20 ms) per cut.
        EXPECT_NEAR(double(sourceSound.size()), double(sound.size()), 160.0 * double(parts - 1));
    }
}
// Where a file shows its flashes (pictures much brighter than black), in seconds at its
// declared rate, and where its sound beeps (the first loud sample after silence), in seconds.
std::vector<double> FlashTimes(const std::string &path, double rate) {
    std::vector<double> times;
    const auto frames = LumaFrames(path, 64, 48);
    bool inFlash = false;
    for (size_t n = 0; n < frames.size(); ++n) {
        double sum = 0;
        for (char c : frames[n]) sum += uint8_t(c);
        const bool bright = sum / double(frames[n].size()) > 128;
        if (bright && !inFlash) times.push_back(double(n) / rate);
        inFlash = bright;
    }
    return times;
}
std::vector<double> BeepTimes(const std::string &path) {
    std::vector<double> times;
    const std::vector<int16_t> sound = SoundSamples(path);
    size_t quietSince = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        if (std::abs(int(sound[i])) < 3000) continue;
        if (i >= quietSince + 800) times.push_back(double(i) / 8000);  // after 0.1 s of quiet
        quietSince = i;
    }
    return times;
}

// A 3-minute clip that flashes and beeps together at 1 s and at 179 s stays in step after
// conversion, at the start and at the end, copied and re-encoded, from an MP4 with AAC sound
// and from a .grec with G.711 sound, at 29.97 frames per second (where a rate declared as 30
// puts the end 180 ms off).
TEST_F(Convert, FlashAndBeepStayInStep) {
    const std::string camera = MakeMedia(
        "flashbeep180.mp4",
        {"-f",
         "lavfi",
         "-i",
         "color=c=black:size=64x48:rate=30000/1001:duration=180",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc='if(between(t,1,1.06)+between(t,179,179.06),0.8*sin(2*PI*1000*t),0)':s=16000:"
         "d=180",
         "-vf",
         "drawbox=c=white:t=fill:enable='between(t,1,1.06)+between(t,179,179.06)'",
         "-c:v",
         "libx264",
         "-g",
         "30",
         "-bf",
         "0",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-ac",
         "1"});
    ASSERT_FALSE(camera.empty());
    const std::string recording = (Scratch() / "flashbeep180.grec").string();
    const std::string tool = (fs::path(TRIMEL_BUILD_DIR) / "bin" / "trimel").string();
    ASSERT_EQ(0, trimel_test::RunProgram({tool, "mkrec", "-y", "-q", "-o", recording, "--begin",
                                          kBegin, "--audio", "alaw", camera}));
    for (const std::string &source : {camera, recording}) {
        for (int encode : {0, 1}) {
            SCOPED_TRACE(ConvertedName(source, encode));
            const std::string out = ConvertAlone(source, encode, 200000);
            ASSERT_FALSE(out.empty());
            const Probed probed = Probe(out);
            const size_t slash = probed.rate.find('/');
            ASSERT_NE(std::string::npos, slash) << probed.rate;
            const double rate =
                std::stod(probed.rate.substr(0, slash)) / std::stod(probed.rate.substr(slash + 1));
            const std::vector<double> flashes = FlashTimes(out, rate), beeps = BeepTimes(out);
            ASSERT_EQ(2u, flashes.size());
            ASSERT_EQ(2u, beeps.size());
            for (size_t k = 0; k < 2; ++k) {
                // Within a picture period: the flash is seen at the picture that holds it.
                EXPECT_NEAR(flashes[k], beeps[k], 0.034) << (k ? "at the end" : "at the start");
            }
        }
    }
}
}  // namespace
