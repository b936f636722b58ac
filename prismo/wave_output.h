// CWaveOutput: one wave handle: an SDL audio device in the format last set, pulling PCM from
// the host's write-wave callback on SDL's audio thread and scaling it by the volume. Control
// calls may come from any thread (serialised by the control lock); the callback and its user
// value change under SDL's device lock.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "prismo.h"

class CWaveOutput {
  public:
    CWaveOutput() = default;
    ~CWaveOutput();
    CWaveOutput(const CWaveOutput &) = delete;
    CWaveOutput &operator=(const CWaveOutput &) = delete;

    int SetCallback(uintptr_t user, PRISMO_WRITEWAVECB callback);
    int SetFormat(const FOLIX_WAVEFORMATEX *format);
    int Play();
    int Stop();
    int Pause(bool pause);
    int SetVolume(int volume);

  private:
    static void SDLCALL Pull(void *self, Uint8 *stream, int length);
    void Fill(Uint8 *stream, int length);
    bool OpenDevice();
    void CloseDevice();

    std::mutex lock_;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec want_{};
    bool hasFormat_ = false;
    bool paused_ = false;
    Uint8 silence_ = 0;
    std::atomic<int> volume_{100};
    PRISMO_WRITEWAVECB callback_ = nullptr;
    uintptr_t user_ = 0;
};
