// Helpers for the decoder tests: run the ffmpeg command (argument vector, no shell), read
// and write whole files, compare PCM. Test code only, on the test's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trimel::test {

// Runs program with args (argv[0] included) and waits; the exit code, -1 when it could not
// run. Standard output and error are dropped.
int RunProgram(const std::vector<std::string> &args);
// Runs "ffmpeg -hide_banner -loglevel error -y" followed by args; true on exit code 0.
bool Ffmpeg(const std::vector<std::string> &args);

// A path in the test scratch folder (folder made on first use).
std::string ScratchPath(const std::string &name);

std::vector<uint8_t> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<int16_t> ReadPcm(const std::string &path);  // little-endian 16-bit samples

// Signal-to-difference ratio in dB of test against reference (first min length samples);
// 200 when they are identical.
double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &test);

}  // namespace trimel::test
