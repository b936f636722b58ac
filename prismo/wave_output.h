// CWaveOutput: one wave handle: an SDL audio device in the format last set, pulling PCM from
// the host's write-wave callback on SDL's audio thread and scaling it by the volume. Control
// calls may come from any thread (serialised by the control lock); the callback and its user
// value change under SDL's device lock.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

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
    // On SDL's audio thread, under SDL's device lock instead of lock_: the callback and its
    // user value change with the device locked too, the format only while no device is open.
    // The analysis knows nothing of SDL's lock, so Fill is left out of it.
    void Fill(Uint8 *stream, int length) TRIMEL_NO_THREAD_SAFETY_ANALYSIS;
    bool OpenDevice() TRIMEL_REQUIRES(lock_);
    void CloseDevice() TRIMEL_REQUIRES(lock_);

    CMutexLock lock_;
    SDL_AudioDeviceID device_ TRIMEL_GUARDED_BY(lock_) = 0;
    SDL_AudioSpec want_ TRIMEL_GUARDED_BY(lock_){};
    bool hasFormat_ TRIMEL_GUARDED_BY(lock_) = false;
    bool paused_ TRIMEL_GUARDED_BY(lock_) = false;
    Uint8 silence_ TRIMEL_GUARDED_BY(lock_) = 0;
    std::atomic<int> volume_{100};
    PRISMO_WRITEWAVECB callback_ TRIMEL_GUARDED_BY(lock_) = nullptr;
    uintptr_t user_ TRIMEL_GUARDED_BY(lock_) = 0;
};
