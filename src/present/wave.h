// CWave: a channel's sound output: owns one wave handle of the display library and answers
// its requests for sound by popping audio frames from the channel's audio ring, decoding them
// and copying the PCM into the library's buffer. The write-wave callback (Fill, Pull) runs on
// the library's audio thread; the setters and controls come from the channel player's threads
// (ring, decoder, owner and pass-through flag are atomic for that reason).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "present/audio_decoder_source.h"
#include "present/display_library.h"

class CADEC;
class CFrameRing;

class CWave {
  public:
    // Size of the input buffer (one audio frame) and of the output buffer (decoded PCM).
    static constexpr int kBufferSize = 8192;

    // Opens a wave handle through the process-wide display library.
    CWave();
    // Opens it through the given table (which must outlive this object).
    explicit CWave(const CDisplayLibrary &library);
    virtual ~CWave();
    CWave(const CWave &) = delete;
    CWave &operator=(const CWave &) = delete;

    PRISMO_HANDLE Handle() const { return handle_; }

    // Keeps a copy of the format and hands the caller's record to the library.
    int SetWaveFormat(const FOLIX_WAVEFORMATEX *format, uint32_t extra);
    int Play();
    int Stop();
    int Pause(int pause);
    int SetVolume(int volume);

    void SetRing(CFrameRing *ring) { ring_ = ring; }
    void SetDecoder(CADEC *decoder) { decoder_ = decoder; }
    void SetOwner(CAudioDecoderSource *owner) { owner_ = owner; }
    // Set when the recording's audio is PCM already (audio type -1).
    void SetPassThrough(int passThrough) { passThrough_ = passThrough; }
    const FOLIX_WAVEFORMATEX &WaveFormat() const { return format_; }

    // Fills up to length bytes of buffer with sound, one audio frame per pull, until the ring
    // runs dry; returns the bytes written.
    int Fill(uint8_t *buffer, int length);
    // Copies at most room bytes of sound (whole samples) to destination: the rest of the last
    // frame when some is left, else one audio frame taken from the ring; what does not fit is
    // kept for the next pull (Stop discards it). 0 when there is no frame, no decoder yet (one
    // is asked for and this frame is not played) or the frame is longer than the input buffer
    // (it is dropped).
    int Pull(uint8_t *destination, int room);

  private:
    static int WriteWave(uint8_t *buffer, int length, uintptr_t user);
    int TakePending(uint8_t *destination, int room);

    const PrismoCalls &calls_;
    PRISMO_HANDLE handle_ = 0;
    std::atomic<CFrameRing *> ring_{nullptr};
    std::atomic<CADEC *> decoder_{nullptr};
    FOLIX_WAVEFORMATEX format_{};
    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<int16_t[]> output_;
    std::atomic<CAudioDecoderSource *> owner_{nullptr};
    std::atomic<int> passThrough_{0};
    // Sound of the last frame not yet handed out (audio thread only, and Stop).
    const uint8_t *pending_ = nullptr;
    int pendingBytes_ = 0;
    int pendingSampleBytes_ = 2;
};
