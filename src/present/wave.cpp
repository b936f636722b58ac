/*
 * Feeds the sound device by answering the display library's pull callback. A pull takes one frame
 * from the ring, decodes it or passes it through, and hands out what fits; the rest stays pending
 * and is served first next time. While there is no decoder, the frame goes to the owner, which can
 * make one from it. Stop and the destructor let the library finish a running pull before the
 * pending state or the buffers go.
 */
#include "present/wave.h"

#include <algorithm>
#include <cstring>

#include "common/debug_trace.h"
#include "decode/adec.h"
#include "playback/frame_ring.h"

CWave::CWave() : CWave(CDisplayLibrary::Instance()) {}

CWave::CWave(const CDisplayLibrary &library)
    : calls_(library.Calls()),
      input_(new uint8_t[kBufferSize]()),
      output_(new int16_t[kBufferSize / 2]()) {
    if (calls_.WVOpenWave(&handle_) != 0) handle_ = 0;
    // The object's address travels as the user value and comes back in WriteWave; both buffers
    // already exist by now.
    calls_.WVSetWriteWaveCB(handle_, reinterpret_cast<uintptr_t>(this), &CWave::WriteWave);
}

CWave::~CWave() {
    // Closing waits for a running callback, so the buffers outlive every pull.
    calls_.WVCloseWave(handle_);
    handle_ = 0;
}

int CWave::SetWaveFormat(const FOLIX_WAVEFORMATEX *format, uint32_t extra) {
    // A null format keeps the one remembered here, yet is still passed to the library.
    if (format != nullptr) format_ = *format;
    return calls_.WVSetWaveFormat(handle_, format, extra);
}

int CWave::Play() { return calls_.WVPlayWave(handle_); }
int CWave::Stop() {
    // Closing the device waits for a running pull: afterwards no pull touches the rest.
    const int result = calls_.WVStopWave(handle_);
    // Otherwise the next Play would begin with the tail of the old sound.
    pendingBytes_ = 0;
    return result;
}
int CWave::Pause(int pause) { return calls_.WVPauseWave(handle_, pause); }
int CWave::SetVolume(int volume) { return calls_.WVSetVolume(handle_, volume); }

int CWave::WriteWave(uint8_t *buffer, int length, uintptr_t user) {
    // The caller is the display library, so exceptions end here and count as no bytes written.
    try {
        return reinterpret_cast<CWave *>(user)->Fill(buffer, length);
    } catch (...) {
        return 0;
    }
}

int CWave::Fill(uint8_t *buffer, int length) {
    if (buffer == nullptr) return 0;
    int written = 0;
    // One pull yields at most one frame, so several may be needed to fill the buffer. An empty
    // ring or a dropped frame gives 0 and ends the filling with what was written so far.
    while (written < length) {
        const int n = Pull(buffer + written, length - written);
        if (n <= 0) break;
        written += n;
    }
    return written;
}

int CWave::Pull(uint8_t *destination, int room) {
    CFrameRing *ring = ring_;
    if (ring == nullptr || destination == nullptr || room <= 0) return 0;
    // Must come before Pop: pending_ may point into input_, which the next frame overwrites.
    if (pendingBytes_ > 0) return TakePending(destination, room);
    FrameHeader entry;
    const int popped = ring->Pop(&entry, input_.get(), kBufferSize);
    if (popped == CFrameRing::kPopEmpty) return 0;
    if (popped == CFrameRing::kPopTooLong) {
        DebugTrace("audio frame of %d bytes dropped: longer than %d", entry.length, kBufferSize);
        return 0;
    }
    if (passThrough_) {
        pending_ = input_.get();
        pendingBytes_ = entry.length;
        pendingSampleBytes_ = 1;
        return TakePending(destination, room);
    }
    CADEC *decoder = decoder_;
    if (decoder == nullptr) {
        CAudioDecoderSource *owner = owner_;
        // This frame gives no sound even when a decoder is made from it; a later pull decodes the
        // frames after it.
        if (owner != nullptr) owner->CreateAudioDecoder(input_.get(), entry.length);
        return 0;
    }
    uint16_t sampleCount = static_cast<uint16_t>(kBufferSize);
    decoder->Decode(input_.get(), entry.length, output_.get(), &sampleCount);
    pending_ = reinterpret_cast<const uint8_t *>(output_.get());
    // The decoder reports 16-bit samples, so 160 of them make 320 bytes; the cap keeps reads
    // inside output_.
    pendingBytes_ = std::min(2 * static_cast<int>(sampleCount), kBufferSize);
    pendingSampleBytes_ = 2;
    return TakePending(destination, room);
}

int CWave::TakePending(uint8_t *destination, int room) {
    // Whole samples only; what does not fit stays for the next pull, so no sound is lost at
    // the edge of the device's buffer.
    int n = std::min(room, pendingBytes_);
    // With 2-byte samples, 10 bytes pending and room for 7, n becomes 6 and 4 bytes stay. Room for
    // 1 gives 0, which ends the loop in Fill.
    n -= n % pendingSampleBytes_;
    std::memcpy(destination, pending_, static_cast<size_t>(n));
    pending_ += n;
    pendingBytes_ -= n;
    return n;
}
