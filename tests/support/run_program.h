// Running other programs from tests (ffmpeg, ffprobe, the trimel command, python): always
// posix_spawnp with an argument vector, never a shell, so no path or argument is ever
// interpreted by one. Test code only; any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace trimel_test {

// Runs argv[0], found on PATH, with the arguments and waits for it (for the program itself, not
// for the end of its output, which a process it left behind could keep open); standard input is
// /dev/null. Standard output goes to *out when given, else it is dropped; standard error goes
// to *out as well when withErrors is set, else it is dropped. Returns the exit status, -1 when
// the program could not run or ended by a signal.
int RunProgram(const std::vector<std::string> &argv, std::string *out = nullptr,
               bool withErrors = false);

// Makes a test input: runs ffmpeg with args (the output file last) through
// tests/support/make_input.py, which adds the options that make the output the same bytes on
// every machine (one encoder thread, bit-exact scaling and muxing); true on exit status 0.
bool Ffmpeg(const std::vector<std::string> &args);

// Runs "ffmpeg -hide_banner -nostdin -loglevel error -y" followed by args as they are, for
// measuring ffmpeg itself; true on exit status 0.
bool FfmpegAsIs(const std::vector<std::string> &args);

}  // namespace trimel_test
