/*
 * Encodes ffmpeg's synthetic test pattern into a scratch file and returns it cut into access
 * units, along with the MD5 ffmpeg computes for each decoded picture. Both stream makers run the
 * same course: build a name from the parameters, run ffmpeg if no MD5 list exists under that name,
 * then read the files back through the splitter and the list reader. A failed ffmpeg run returns a
 * stream holding just its path, so callers have to check the counts. The picture hash covers the
 * same bytes as ffmpeg's list, which makes the two comparable as text.
 */
#include "decode/video_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode/media_tools.h"

namespace trimel_test {

std::vector<AccessUnit> SplitAccessUnits(bool hevc, const std::vector<uint8_t> &stream) {
    const AVCodecID id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVCodecParserContext *parser = av_parser_init(id);
    AVCodecContext *context = avcodec_alloc_context3(avcodec_find_decoder(id));
    std::vector<AccessUnit> units;
    std::vector<uint8_t> padded(stream);
    // The parser may read past the end of its input, so zero bytes follow the stream. The count of
    // bytes left still comes from the original size, which keeps the padding from being parsed as
    // data.
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t *at = padded.data();
    int left = static_cast<int>(stream.size());
    while (true) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const bool flushing = left <= 0;  // an empty call hands out the last unit
        const int used = av_parser_parse2(parser, context, &out, &outSize, flushing ? nullptr : at,
                                          flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += used;
        left -= used;
        // A size of zero means the parser has only buffered input so far. The bytes are copied
        // because the output pointer is good only until the next parse call. A key flag the parser
        // could not determine is negative and counts as not key.
        if (outSize > 0)
            units.push_back({std::vector<uint8_t>(out, out + outSize), parser->key_frame == 1});
        // The first empty call can still deliver the last unit, so the loop ends only when an
        // empty call delivers nothing.
        if (flushing && outSize == 0) break;
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return units;
}

// Hashes the planes as one run of bytes, so rows must be packed without gaps: 352x288 takes 101376
// bytes of Y, then 25344 each of U and V.
std::string PictureMd5(const uint8_t *y, const uint8_t *u, const uint8_t *v, int width,
                       int height) {
    AVMD5 *md5 = av_md5_alloc();
    av_md5_init(md5);
    const size_t luma = size_t(width) * size_t(height);
    // The halves round down, so width and height must be even; 350 gives a chroma row of 175
    // bytes.
    const size_t chroma = size_t(width / 2) * size_t(height / 2);
    av_md5_update(md5, y, luma);
    av_md5_update(md5, u, chroma);
    av_md5_update(md5, v, chroma);
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// One field of every line of a framemd5 file (0 stream, 1 dts, 2 pts, 3 duration, 4 size,
// 5 hash).
static std::vector<std::string> ReadFrameMd5(const std::string &path, size_t field = 5) {
    std::vector<std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string value;
        // The work is in the loop condition: each pass overwrites the value, and field 5 is
        // reached after six reads.
        for (size_t i = 0; i <= field && std::getline(fields, value, ','); ++i) {
        }
        // ffmpeg pads the columns with spaces, which would spoil both the hash comparison and the
        // number parsing.
        value.erase(0, value.find_first_not_of(' '));
        values.push_back(value);
    }
    return values;
}

VideoStream MakeVideoStream(bool hevc, int width, int height, int frames, int gop,
                            const std::string &pixelFormat) {
    std::ostringstream name;
    name << (hevc ? "hevc_rh_" : "h264_") << width << "x" << height << "_" << frames << "_" << gop;
    if (pixelFormat != "yuv420p") name << "_" << pixelFormat;
    VideoStream stream;
    stream.path = ScratchPath(name.str() + (hevc ? ".hevc" : ".h264"));
    const std::string md5Path = ScratchPath(name.str() + ".md5");
    // The encoder settings are not part of the name, so files made with earlier settings are
    // reused until they are deleted from the scratch folder.
    if (!std::filesystem::exists(md5Path)) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "testsrc2=size=" + size + ":rate=25",
                                         "-frames:v", std::to_string(frames),
                                         "-pix_fmt",  pixelFormat};
        // Equal minimum and maximum key intervals with scene cuts off fix the key frames: 12
        // frames with a gop of 5 have them at 0, 5 and 10.
        if (hevc)
            args.insert(args.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                     "log-level=error:bframes=0:repeat-headers=1:keyint=" +
                                         std::to_string(gop) +
                                         ":min-keyint=" + std::to_string(gop) + ":scenecut=0",
                                     "-f", "hevc"});
        else
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
                                     std::to_string(gop), "-keyint_min", std::to_string(gop),
                                     "-sc_threshold", "0", "-f", "h264"});
        args.push_back(stream.path);
        // The reference is decoded to yuv420p whatever the stream's own format, so for 4:2:2
        // streams the hashes include ffmpeg's conversion.
        if (!Ffmpeg(args) ||
            !Ffmpeg({"-i", stream.path, "-f", "framemd5", "-pix_fmt", "yuv420p", md5Path}))
            return stream;
    }
    stream.units = SplitAccessUnits(hevc, ReadBytes(stream.path));
    stream.md5 = ReadFrameMd5(md5Path);
    return stream;
}

VideoStream MakeReorderedStream(bool hevc, int width, int height, int frames, int gop) {
    std::ostringstream name;
    name << (hevc ? "hevc_bf_" : "h264_bf_") << width << "x" << height << "_" << frames << "_"
         << gop;
    VideoStream stream;
    const std::string transport = ScratchPath(name.str() + ".ts");
    stream.path = ScratchPath(name.str() + (hevc ? ".hevc" : ".h264"));
    const std::string md5Path = ScratchPath(name.str() + ".md5");
    const std::string packetPath = ScratchPath(name.str() + ".packets");
    if (!std::filesystem::exists(md5Path)) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string keys = std::to_string(gop);
        std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "testsrc2=size=" + size + ":rate=25",
                                         "-frames:v", std::to_string(frames),
                                         "-pix_fmt",  "yuv420p"};
        // Adaptive B-frame placement is off in both encoders, so the reordering pattern does not
        // depend on picture content.
        if (hevc)
            args.insert(args.end(),
                        {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "log-level=error:bframes=2:b-adapt=0:open-gop=0:repeat-headers=1:keyint=" +
                             keys + ":min-keyint=" + keys + ":scenecut=0"});
        else
            args.insert(args.end(),
                        {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-b_strategy", "0",
                         "-g", keys, "-keyint_min", keys, "-sc_threshold", "0"});
        args.insert(args.end(), {"-f", "mpegts", transport});
        // The transport stream keeps each frame's presentation time; the elementary stream
        // and the per-frame lists are taken from it.
        if (!Ffmpeg(args) ||
            !Ffmpeg({"-i", transport, "-c", "copy", "-f", hevc ? "hevc" : "h264", stream.path}) ||
            !Ffmpeg({"-i", transport, "-c", "copy", "-f", "framemd5", packetPath}) ||
            !Ffmpeg({"-i", transport, "-fps_mode", "passthrough", "-f", "framemd5", "-pix_fmt",
                     "yuv420p", md5Path}))
            return stream;
    }
    stream.units = SplitAccessUnits(hevc, ReadBytes(stream.path));
    stream.md5 = ReadFrameMd5(md5Path);
    // Packets are listed in decode order, so their presentation times come out unsorted. Each
    // time's rank in the sorted copy is its picture's display place: 7200, 18000, 10800, 14400
    // give 0, 3, 1, 2. Times must be distinct, since equal ones would share a rank.
    std::vector<long long> shown;
    for (const std::string &pts : ReadFrameMd5(packetPath, 2)) shown.push_back(std::stoll(pts));
    std::vector<long long> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    for (long long pts : shown)
        stream.shownAt.push_back(
            size_t(std::lower_bound(sorted.begin(), sorted.end(), pts) - sorted.begin()));
    return stream;
}

}  // namespace trimel_test
