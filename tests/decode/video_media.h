// Test media for the video decoder tests and benchmarks: H.264 / H.265 Annex-B streams made
// with the ffmpeg command, cut into access units with libavcodec's parser, and ffmpeg's own
// per-frame MD5s of the decoded pictures. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trimel_test {

struct AccessUnit {
    std::vector<uint8_t> data;
    bool key = false;
};

struct VideoStream {
    std::string path;
    std::vector<AccessUnit> units;
    std::vector<std::string> md5;  // ffmpeg -f framemd5 -pix_fmt yuv420p, one per picture
    // Streams with B-frames: for each unit (decode order) the place of its picture in display
    // order, the order of md5.
    std::vector<size_t> shownAt;
};

// Makes (once per name) frames pictures of width x height with a key frame every gop frames,
// no B-frames, parameter sets before every key frame (as recorders write them). hevc selects
// libx265 instead of libx264; pixelFormat is the stream's (ffmpeg's name).
VideoStream MakeVideoStream(bool hevc, int width, int height, int frames, int gop,
                            const std::string &pixelFormat = "yuv420p");

// The same with B-frames (two between references, closed GOPs), so that pictures come out of
// the decoder later than their frames go in and in another order; shownAt is filled from
// the presentation times ffmpeg keeps for each frame.
VideoStream MakeReorderedStream(bool hevc, int width, int height, int frames, int gop);

// Splits an Annex-B file into access units with their key flags.
std::vector<AccessUnit> SplitAccessUnits(bool hevc, const std::vector<uint8_t> &stream);

// MD5 (lower-case hex) of a compact 4:2:0 picture: Y width x height, then U and V.
std::string PictureMd5(const uint8_t *y, const uint8_t *u, const uint8_t *v, int width, int height);

}  // namespace trimel_test
