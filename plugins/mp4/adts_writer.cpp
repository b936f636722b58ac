/*
 * Wraps raw AAC frames by running FFmpeg's muxer into memory instead of a file. The muxer writes
 * through WritePacket, which appends to the vector sink_ points at; Open and Wrap set sink_ only
 * while they call the muxer. Open must succeed before Wrap yields anything.
 */
#include "plugins/mp4/adts_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace folix {

CAdtsWriter::~CAdtsWriter() { Close(); }

void CAdtsWriter::Close() {
    if (!muxer_) return;
    if (muxer_->pb) {
        // Freed through the context, as libavformat may have replaced the buffer given to it in
        // Open; freeing the context alone would leave it allocated.
        av_freep(&muxer_->pb->buffer);
        avio_context_free(&muxer_->pb);
    }
    avformat_free_context(muxer_);
    muxer_ = nullptr;
}

int CAdtsWriter::WritePacket(void *opaque, uint8_t *buf, int size) {
    auto *self = static_cast<CAdtsWriter *>(opaque);
    if (self->sink_ && size > 0) self->sink_->insert(self->sink_->end(), buf, buf + size);
    return size;
}

bool CAdtsWriter::Open(const AVCodecParameters *codecpar) {
    Close();
    if (!codecpar || codecpar->extradata_size < 2) return false;
    if (avformat_alloc_output_context2(&muxer_, nullptr, "adts", nullptr) < 0 || !muxer_)
        return false;
    AVStream *stream = avformat_new_stream(muxer_, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, codecpar) < 0) {
        Close();
        return false;
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = AVRational{1, 1000};
    const int bufferSize = 4096;
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    if (!buffer) {
        Close();
        return false;
    }
    // The callback keeps this object's address, so the object must stay where it is while the
    // muxer is open.
    muxer_->pb = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &CAdtsWriter::WritePacket,
                                    nullptr);
    if (!muxer_->pb) {
        av_free(buffer);
        Close();
        return false;
    }
    // Header output goes to a scratch vector, so none of it ends up in the first wrapped frame.
    std::vector<uint8_t> header;
    sink_ = &header;
    const int rc = avformat_write_header(muxer_, nullptr);
    avio_flush(muxer_->pb);
    sink_ = nullptr;
    if (rc < 0) {
        Close();
        return false;
    }
    return true;
}

bool CAdtsWriter::Wrap(const uint8_t *data, int size, std::vector<uint8_t> &out) {
    out.clear();
    if (!muxer_ || size <= 0) return false;
    AVPacket *packet = av_packet_alloc();
    if (!packet) return false;
    packet->data = const_cast<uint8_t *>(data);  // the muxer only reads it
    packet->size = size;
    packet->stream_index = 0;
    packet->pts = packet->dts = count_++;
    packet->duration = 1;
    sink_ = &out;
    const int rc = av_write_frame(muxer_, packet);
    // A 300-byte frame fits in the 4096-byte buffer and would stay there; the flush has to come
    // while sink_ is still set.
    avio_flush(muxer_->pb);
    sink_ = nullptr;
    av_packet_free(&packet);
    return rc >= 0 && !out.empty();
}

}  // namespace folix
