// Helpers for the decoder tests: read and write whole files, compare PCM (ffmpeg runs through
// support/run_program.h). Test code only, on the test's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace trimel_test {

// A path in the test scratch folder (folder made on first use).
std::string ScratchPath(const std::string &name);

std::vector<uint8_t> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<int16_t> ReadPcm(const std::string &path);  // little-endian 16-bit samples

// Signal-to-difference ratio in dB of test against reference (first min length samples);
// 200 when they are identical.
double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &test);

}  // namespace trimel_test
