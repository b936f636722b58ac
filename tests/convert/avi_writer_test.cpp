// CAviWriter: the byte layout read back independently and by ffprobe / ffmpeg, padding, the
// index, the size limit, failed writes and an older longer file at the same path.
#include "convert/avi_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/avi_inspect.h"
#include "decode/video_media.h"
#include "support/test_scratch.h"

using trimel_test::AviFile;
using trimel_test::ReadAvi;

namespace {

using trimel::Status;

std::string Scratch(const std::string &name) {
    return (trimel_test::ScratchFolder("convert") / name).string();
}

std::vector<uint8_t> Pcm(size_t bytes) {
    std::vector<uint8_t> pcm(bytes);
    for (size_t i = 0; i < bytes; ++i) pcm[i] = uint8_t(i * 7);
    return pcm;
}

// A writer declared as the converter declares it: video, then one 16-bit mono PCM track.
std::unique_ptr<CAviWriter> OpenDeclared(const std::string &path, uint32_t limit,
                                         const char *compressor = "h264") {
    auto writer = CAviWriter::Open(path.c_str(), limit);
    if (!writer) return nullptr;
    writer->SetVideo(64, 48, 25.0, compressor);
    if (!trimel::Ok(writer->SetAudio(1, 8000, 16, 1, 1 * 16 * 8000))) return nullptr;
    return writer;
}

TEST(AviWriter, LayoutOfASmallFileMatchesTheReference) {
    const std::string path = Scratch("layout.avi");
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    ASSERT_TRUE(writer);
    const uint8_t odd[5] = {1, 2, 3, 4, 5};
    const uint8_t text[432] = {'$'};
    ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(odd, 5, true));
    ASSERT_EQ(Status::kOk, writer->WriteAudio(Pcm(320).data(), 320));
    ASSERT_EQ(Status::kOk, writer->WriteText(text, 432));
    ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(odd, 4, false));
    writer->SetBeginSecond(1700000000);
    writer->SetEndSecond(1700000060);
    writer->SetAudioExtra(7);
    writer->SetFrameRate(12.5);
    EXPECT_EQ(2, writer->FrameCount());
    ASSERT_EQ(Status::kOk, writer->Close());

    const AviFile file = ReadAvi(path);
    ASSERT_EQ("", file.error);
    // One audio track: filler "JUNK" at 396 of 1632 bytes, so "LIST" lands on 2036.
    EXPECT_EQ("JUNK", file.Id(396));
    EXPECT_EQ(1632u, file.U32(400));
    EXPECT_EQ(0, file.bytes[2048 + 8 + 5]) << "odd chunk padded with a zero byte";
    EXPECT_EQ(5u, file.index[0].length) << "the index keeps the odd length";
    EXPECT_EQ("", trimel_test::CompareWithReference("convert/avi_layout_small.txt",
                                                    trimel_test::DescribeAvi(file)));
    // Text chunks stay in the movie list but out of the index unless asked for.
    EXPECT_EQ(3u, file.index.size());
    EXPECT_FALSE(file.chunks[2].indexed);
}

TEST(AviWriter, TextChunksAreIndexedWhenAskedFor) {
    const std::string path = Scratch("indexed_text.avi");
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    ASSERT_TRUE(writer);
    writer->SetIndexText(true);
    const uint8_t frame[4] = {1, 2, 3, 4}, text[432] = {'$'};
    ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(frame, 4, true));
    ASSERT_EQ(Status::kOk, writer->WriteText(text, 432));
    ASSERT_EQ(Status::kOk, writer->Close());
    const AviFile file = ReadAvi(path);
    ASSERT_EQ("", file.error);
    ASSERT_EQ(2u, file.index.size());
    EXPECT_EQ("00tx", file.index[1].id);
}

TEST(AviWriter, FileWithoutChunksIsComplete) {
    const std::string path = Scratch("empty.avi");
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    ASSERT_TRUE(writer);
    ASSERT_EQ(Status::kOk, writer->Close());
    const AviFile file = ReadAvi(path);
    ASSERT_EQ("", file.error);
    EXPECT_TRUE(file.indexFound);
    EXPECT_EQ(2048u + 8, file.bytes.size());
    EXPECT_EQ(4u, file.U32(2040)) << "empty movie list";
    EXPECT_EQ(0u, file.U32(48)) << "total frames";
}

TEST(AviWriter, UnclosedFileKeepsAReadableProvisionalHeader) {
    const std::string path = Scratch("unclosed.avi");
    {
        auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
        ASSERT_TRUE(writer);
        const uint8_t frame[4] = {};
        ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(frame, 4, true));
    }  // destroyed without Close
    const AviFile file = ReadAvi(path);
    EXPECT_EQ(0xFEFFF003u, file.U32(4));
    EXPECT_EQ(0x110u, file.U32(44));
    EXPECT_EQ("JUNK", file.Id(312)) << "no INFO list before the filler";
    EXPECT_EQ(2028u - 312, file.U32(316));
    EXPECT_EQ("LIST", file.Id(2036));
}

TEST(AviWriter, OlderLongerFileIsCutAfterTheIndex) {
    const std::string path = Scratch("reused.avi");
    { std::ofstream(path, std::ios::binary) << std::string(100000, 'x'); }
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    ASSERT_TRUE(writer);
    const uint8_t frame[10] = {};
    ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(frame, 10, true));
    ASSERT_EQ(Status::kOk, writer->Close());
    const AviFile file = ReadAvi(path);
    EXPECT_EQ("", file.error);
    EXPECT_EQ(2048u + 18 + 8 + 16, file.bytes.size());
}

TEST(AviWriter, ChunkPastTheSizeLimitIsRefusedAndSmallerOnesStillFit) {
    const std::string path = Scratch("limit.avi");
    // Room after the header for 1000 bytes of chunks and index.
    auto writer = OpenDeclared(path, 2048 + 1000);
    ASSERT_TRUE(writer);
    const std::vector<uint8_t> data(900, 1);
    ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(data.data(), 400, true));
    const uint32_t before = writer->Position();
    EXPECT_EQ(Status::kSizeLimit, writer->WriteVideoFrame(data.data(), 900, false));
    EXPECT_EQ(before, writer->Position());
    EXPECT_EQ(1, writer->FrameCount());
    EXPECT_EQ(Status::kOk, writer->WriteText(data.data(), 200));
    ASSERT_EQ(Status::kOk, writer->Close());
    const AviFile file = ReadAvi(path);
    ASSERT_EQ("", file.error);
    EXPECT_LE(file.bytes.size(), 2048u + 1000);
    ASSERT_EQ(2u, file.chunks.size());
    EXPECT_EQ("00tx", file.chunks[1].id);
}

TEST(AviWriter, RefusesBadArguments) {
    auto writer = CAviWriter::Open(Scratch("bad.avi").c_str());
    ASSERT_TRUE(writer);
    writer->SetVideo(64, 48, 25, "h264");
    const uint8_t data[4] = {};
    EXPECT_EQ(Status::kRefused, writer->WriteAudio(data, 4)) << "no audio track declared";
    EXPECT_EQ(Status::kRefused, writer->WriteVideoFrame(data, -1, true));
    EXPECT_EQ(Status::kRefused, writer->WriteText(nullptr, 4));
    for (int t = 0; t < CAviWriter::kMaxAudioTracks; ++t)
        EXPECT_EQ(Status::kOk, writer->SetAudio(1, 8000, 16, 1, 128000));
    EXPECT_EQ(Status::kRefused, writer->SetAudio(1, 8000, 16, 1, 128000)) << "ninth track";
    EXPECT_EQ(Status::kOk, writer->Close());
    EXPECT_FALSE(CAviWriter::Open("/nonexistent-folder/x.avi"));
}

// ffmpeg reads a copied H.264 stream with sound back frame for frame. Its reader hands text
// chunks to the video decoder, which reports each one (docs/avi-output.md), so the clean-read
// check is made on the same stream written without them.
TEST(AviWriter, CopiedH264WithSoundReadsBackFrameForFrame) {
    const auto stream = trimel_test::MakeVideoStream(false, 160, 96, 30, 10);
    ASSERT_EQ(30u, stream.units.size());
    const std::vector<uint8_t> pcm = Pcm(640);  // 40 ms of 8 kHz 16-bit mono
    std::vector<uint8_t> text(432, 0);
    const std::string sentence = "$GPRMC,221320,A,2230.0,N,11315.0,E,54.0,90,141123,,*00\r\n";
    std::copy(sentence.begin(), sentence.end(), text.begin());
    for (const bool withText : {false, true}) {
        const std::string path = Scratch(withText ? "h264_text.avi" : "h264.avi");
        auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
        ASSERT_TRUE(writer);
        for (const auto &unit : stream.units) {
            ASSERT_EQ(Status::kOk, writer->WriteVideoFrame(unit.data.data(),
                                                           int32_t(unit.data.size()), unit.key));
            ASSERT_EQ(Status::kOk, writer->WriteAudio(pcm.data(), int32_t(pcm.size())));
            if (withText) {
                ASSERT_EQ(Status::kOk, writer->WriteText(text.data(), int32_t(text.size())));
            }
        }
        ASSERT_EQ(Status::kOk, writer->Close());
        EXPECT_EQ("h264,video,160,96,30\npcm_s16le,audio,8000,1,30\n",
                  trimel_test::Ffprobe({"-count_frames", "-show_entries",
                                        "stream=codec_type,codec_name,width,height,"
                                        "nb_read_frames,sample_rate,channels",
                                        "-of", "csv=p=0"},
                                       path))
            << path;
        if (!withText) {
            EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(path));
        }
        std::string md5;
        trimel_test::RunCapture({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:v",
                                 "-pix_fmt", "yuv420p", "-f", "framemd5", "-"},
                                &md5, nullptr);
        std::vector<std::string> sums;
        std::istringstream lines(md5);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') {
                const std::string sum = line.substr(line.rfind(',') + 1);
                sums.push_back(sum.substr(sum.find_first_not_of(' ')));
            }
        EXPECT_EQ(stream.md5, sums) << path;
    }
}

// A file-size limit of the process (SIGXFSZ ignored, so writes fail with EFBIG) stops the
// chunks; every chunk written before it stays readable and the file says it has no index.
TEST(AviWriter, FailedWritesLeaveTheChunksBeforeThemReadable) {
    const auto stream = trimel_test::MakeVideoStream(false, 160, 96, 30, 10);
    const std::string path = Scratch("fsize.avi");
    std::filesystem::remove(path);
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    ASSERT_TRUE(writer);
    trimel_test::FileSizeLimit limit(2048 + 12000);
    ASSERT_TRUE(limit.Ok());
    int written = 0, refused = 0;
    for (const auto &unit : stream.units) {
        const Status result =
            writer->WriteVideoFrame(unit.data.data(), int32_t(unit.data.size()), unit.key);
        (result == Status::kOk ? written : refused) += 1;
    }
    const Status closed = writer->Close();
    limit.Restore();
    ASSERT_GT(written, 0);
    ASSERT_GT(refused, 0);
    EXPECT_EQ("file size limit reached", writer->FailureText());
    EXPECT_EQ(written, int(ReadAvi(path).chunks.size()));
    EXPECT_EQ("", ReadAvi(path).error);
    (void)closed;  // the index may or may not have fitted under the limit
    EXPECT_EQ(std::to_string(written) + "\n",
              trimel_test::Ffprobe({"-count_frames", "-select_streams", "v", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0"},
                                   path));
    EXPECT_EQ("", trimel_test::FfmpegDecodeErrors(path));
}

// A file-size limit in force when the file is opened becomes the writer's own limit: the chunk
// that would pass it is refused as a size-limit failure and the file is still completed.
TEST(AviWriter, ProcessFileSizeLimitLeavesRoomForTheIndex) {
    const std::string path = Scratch("fsize_known.avi");
    std::filesystem::remove(path);
    trimel_test::FileSizeLimit limit(2048 + 12000);
    ASSERT_TRUE(limit.Ok());
    auto writer = OpenDeclared(path, CAviWriter::kSizeLimit);
    const std::vector<uint8_t> frame(1000, 7);
    int written = 0;
    while (writer && trimel::Ok(writer->WriteVideoFrame(frame.data(), 1000, true))) ++written;
    const Status closed = writer ? writer->Close() : Status::kRefused;
    limit.Restore();
    ASSERT_TRUE(writer);
    EXPECT_EQ(Status::kSizeLimit, writer->LastFailure());
    EXPECT_EQ(Status::kOk, closed);
    const AviFile file = ReadAvi(path);
    ASSERT_EQ("", file.error);
    EXPECT_TRUE(file.indexFound);
    EXPECT_EQ(size_t(written), file.chunks.size());
    EXPECT_GE(written, 10);
}

}  // namespace
