// Builds a .grec recording from 1-10 camera inputs, an optional GPS track, an optional status
// CSV and an optional frame-mark key file: what `trimel mkrec` runs. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grec_format.h"

class CRecordingBuilder {
  public:
    struct Options {
        std::string output;
        std::vector<std::string> inputs;
        bool hasBegin = false;
        uint64_t beginUs = 0;  // default: the first GPS time, else now
        grec::AudioCodec audio = grec::AudioCodec::None;
        std::string gpsPath;
        std::string statusPath;
        std::string keyFile;
        bool hevcKit = false;  // H.265 through the H.265 decoder kit (else the general decoder)
        std::string deviceName = "trimel recorder";
        // Frames per second of every input, in place of what the streams say (0: theirs);
        // frames without timestamps (raw streams) follow one another at this rate.
        int32_t fps = 0;
    };

    // Writes the recording (under a temporary name, renamed when complete); on failure leaves
    // the output name untouched and sets Error().
    bool Build(const Options &options);
    // Writes the recording straight into options.output (a file the caller made and removes
    // on failure, such as a temporary file of its own); false with Error() set.
    bool BuildInPlace(const Options &options);
    const std::string &Error() const { return error_; }
    uint64_t FramesWritten() const { return frames_; }

  private:
    bool Fail(const std::string &what) {
        error_ = what;
        return false;
    }
    bool Run(const Options &options);

    std::string error_;
    uint64_t frames_ = 0;
};
