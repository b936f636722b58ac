// Pictures for the image tests: a deterministic synthetic picture, raw pixels through the
// ffmpeg command, PSNR and small file helpers. Test code only.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace trimel_test {

// width x height RGBA: red across, green down, blue a pattern; alpha a checkerboard of 255 and
// 60 when withAlpha, else 255.
inline std::vector<uint8_t> SyntheticRgba(int width, int height, bool withAlpha) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = static_cast<uint8_t>((x * 7) ^ (y * 3));
            p[3] = withAlpha && ((x / 8 + y / 8) % 2) ? 60 : 255;
        }
    return rgba;
}

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Encodes raw pixels of pixelFormat (an ffmpeg pixel format) into path with ffmpeg; extra
// options go before the output.
inline bool FfmpegEncodeRaw(const std::vector<uint8_t> &raw, const char *pixelFormat, int width,
                            int height, const std::string &path,
                            const std::vector<std::string> &extra = {}) {
    const std::string rawPath = path + ".raw";
    WriteFile(rawPath, raw);
    std::vector<std::string> args = {
        "-f",        "rawvideo", "-pix_fmt",
        pixelFormat, "-s",       std::to_string(width) + "x" + std::to_string(height),
        "-i",        rawPath};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    return Ffmpeg(args);
}

// Decodes the picture file with ffmpeg into raw pixels of pixelFormat (empty on failure).
inline std::vector<uint8_t> FfmpegDecodeRaw(const std::string &path, const char *pixelFormat,
                                            const std::vector<std::string> &extra = {}) {
    const std::string rawPath = path + ".decoded";
    std::vector<std::string> args = {"-i", path};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const char *arg : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt"}) args.push_back(arg);
    args.push_back(pixelFormat);
    args.push_back(rawPath);
    if (!Ffmpeg(args)) return {};
    return ReadFile(rawPath);
}

// Peak signal-to-noise ratio in dB over the samples taken every `step` bytes starting at each
// of the first `channels` of them; 200 when identical or sizes differ (then 0).
inline double PsnrDb(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int step = 1,
                     int channels = 1) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i + step <= a.size(); i += step)
        for (int c = 0; c < channels; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++count;
        }
    if (sum == 0) return 200;
    return 10 * std::log10(255.0 * 255.0 * count / sum);
}

// Largest difference of the samples taken as in PsnrDb.
inline int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int step = 1,
                         int channels = 1) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i + step <= a.size(); i += step)
        for (int c = 0; c < channels; ++c) most = std::max(most, std::abs(a[i + c] - b[i + c]));
    return most;
}

// The quantisation values of every DQT segment of a JPEG file (empty when none).
inline std::vector<int> JpegQuantValues(const std::vector<uint8_t> &jpeg) {
    std::vector<int> values;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        if (marker == 0xDA) break;  // image data follows
        if (marker == 0xDB) {
            size_t p = at + 4;
            while (p < at + 2 + length && p < jpeg.size()) {
                const bool wide = (jpeg[p] >> 4) != 0;
                ++p;
                for (int i = 0; i < 64 && p < jpeg.size(); ++i) {
                    values.push_back(wide ? (jpeg[p] << 8) | jpeg[p + 1] : jpeg[p]);
                    p += wide ? 2 : 1;
                }
            }
        }
        at += 2 + length;
    }
    return values;
}

}  // namespace trimel_test
