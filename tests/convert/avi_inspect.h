// Reading back the AVI files the converter writes, for the conversion tests: an independent
// parse of the header fields, chunks and index into a plain-text chunk list (stored as
// reference output), and runs of ffprobe / ffmpeg with their output captured. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trimel_test {

struct AviChunk {
    std::string id;
    uint32_t offset = 0, length = 0, flags = 0;  // flags: from the index entry
    bool indexed = false;                        // the chunk has an index entry
};

struct AviFile {
    std::vector<uint8_t> bytes;
    std::vector<AviChunk> chunks;  // the movie list, in file order
    std::vector<AviChunk> index;   // the idx1 entries
    bool indexFound = false;
    std::string error;  // empty when the structure is consistent

    uint32_t U32(size_t at) const;
    std::string Id(size_t at) const {
        return std::string(bytes.begin() + at, bytes.begin() + at + 4);
    }
    size_t Count(const std::string &id) const;
};

// Parses the file; error names the first inconsistency (lengths, padding, index entries that
// differ from the chunks, a file that does not end after its index).
AviFile ReadAvi(const std::string &path);
// Header fields and chunk list as text lines ("name value"), for reference comparisons.
std::string DescribeAvi(const AviFile &file);

// Runs args (argv[0] included, looked up in PATH); the exit code (-1 when it could not run),
// its standard output in *out and standard error in *err (when not null).
int RunCapture(const std::vector<std::string> &args, std::string *out, std::string *err);
// ffprobe -v error with the given options and input; standard output (empty on failure).
std::string Ffprobe(const std::vector<std::string> &options, const std::string &input);
// "ffmpeg -v error -i input -f null -": what it prints (empty when the file reads cleanly).
std::string FfmpegDecodeErrors(const std::string &input,
                               const std::vector<std::string> &extra = {});

// Lowers the process's file size limit (ulimit -f) to bytes while it lives, with SIGXFSZ
// ignored so that a write past it fails instead of ending the process; Restore (or the
// destructor) puts both back. Ok() is false when the limit could not be set.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit() { Restore(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool Ok() const { return ok_; }
    void Restore();

  private:
    uint64_t old_ = 0;
    void (*previous_)(int) = nullptr;
    bool ok_ = false, restored_ = false;
};

// Compares text with tests/ref/NAME; with TRIMEL_REF_UPDATE=1 in the environment the
// reference is written instead. Returns an empty string, or the first differing line.
std::string CompareWithReference(const std::string &name, const std::string &text);

}  // namespace trimel_test
