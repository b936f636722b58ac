// Writes a .grec file: the header first, then frame records as they come, and at Finish() the
// index and the final header. A file whose writer never finishes stays readable (the reader
// rebuilds the index by scanning). One thread at a time.
#pragma once

#include <cstdio>
#include <string>

#include "grec_format.h"

class CGrecWriter {
  public:
    CGrecWriter() = default;
    ~CGrecWriter();
    CGrecWriter(const CGrecWriter &) = delete;
    CGrecWriter &operator=(const CGrecWriter &) = delete;

    // Creates (or replaces) the file and writes the header. False with Error() on failure.
    bool Open(const std::string &path, const grec::Header &header);
    // Appends one frame record; channel grec::kAllChannels for info frames of every camera.
    bool WriteFrame(uint8_t channel, uint8_t type, uint64_t timestampUs, const uint8_t *data,
                    size_t length);
    // Writes the index and the final header (end time, index offset) and closes the file.
    bool Finish();
    // Closes without index, as a recorder losing power would leave the file.
    void Abandon();

    const std::string &Error() const { return error_; }
    uint64_t FrameCount() const { return frames_; }

  private:
    bool Fail(const std::string &what);
    bool WriteAt(uint64_t offset, const uint8_t *data, size_t length);

    FILE *file_ = nullptr;
    grec::Header header_;
    grec::Index index_;
    uint64_t offset_ = 0;
    uint64_t frames_ = 0;
    uint64_t lastUs_ = 0;
    std::string error_;
};
