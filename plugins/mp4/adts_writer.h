// CAdtsWriter: turns raw AAC frames (as MP4 and MKV store them) into ADTS frames through
// FFmpeg's ADTS muxer, so that an AAC decoder can start from any frame. Used by the thread
// that reads the file.
#ifndef FOLIX_MP4_ADTS_WRITER_H
#define FOLIX_MP4_ADTS_WRITER_H

#include <cstdint>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;

namespace folix {

class CAdtsWriter {
  public:
    CAdtsWriter() = default;
    ~CAdtsWriter();
    CAdtsWriter(const CAdtsWriter &) = delete;
    CAdtsWriter &operator=(const CAdtsWriter &) = delete;

    // Prepares the muxer from the stream's AAC configuration; false without one.
    bool Open(const AVCodecParameters *codecpar);
    // The ADTS frame of one raw AAC frame; false when the muxer refused it.
    bool Wrap(const uint8_t *data, int size, std::vector<uint8_t> &out);

  private:
    static int WritePacket(void *opaque, uint8_t *buf, int size);
    void Close();

    AVFormatContext *muxer_ = nullptr;
    std::vector<uint8_t> *sink_ = nullptr;
    int64_t count_ = 0;  // the muxer wants rising timestamps; the frames' own do not matter
};

}  // namespace folix

#endif
