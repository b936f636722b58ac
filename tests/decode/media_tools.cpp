/*
 * Reads and writes whole files in memory and measures how far one run of PCM samples strays from
 * another. ReadPcm builds on ReadBytes, and its result feeds SnrDb.
 */
#include "decode/media_tools.h"

#include "support/test_scratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace trimel_test {

std::string ScratchPath(const std::string &name) {
    return (ScratchFolder("decode") / name).string();
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> ReadPcm(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &test) {
    const size_t n = std::min(reference.size(), test.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - test[i];
        noise += d * d;
    }
    // Avoids dividing by zero; also reached when either input is empty.
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

}  // namespace trimel_test
