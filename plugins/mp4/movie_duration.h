// CMovieDuration: the length of an MP4/MOV file from its movie header (`moov`/`mvhd`), read
// with a few small reads and no demuxing, so that a folder of thousands of files is listed
// quickly. Any thread may call.
#ifndef FOLIX_MP4_MOVIE_DURATION_H
#define FOLIX_MP4_MOVIE_DURATION_H

#include <cstdint>
#include <optional>

namespace folix {

class CMovieDuration {
  public:
    // The movie's duration in µs, or nothing when the file has no readable movie header
    // (another container, a file cut before its index).
    static std::optional<uint64_t> Read(const char *path);
};

}  // namespace folix

#endif
