#include "wave_output.h"

#include <cstring>

#include "sdl_system.h"
#include "src/common/auto_lock.h"

namespace {
constexpr uint16_t kFormatPcm = 1;
constexpr int kMaxVolume = 100;
}  // namespace

CWaveOutput::~CWaveOutput() {
    CAutoLock guard(&lock_);
    CloseDevice();
}

int CWaveOutput::SetCallback(uintptr_t user, PRISMO_WRITEWAVECB callback) {
    CAutoLock guard(&lock_);
    if (device_ != 0) SDL_LockAudioDevice(device_);
    callback_ = callback;
    user_ = user;
    if (device_ != 0) SDL_UnlockAudioDevice(device_);
    return 0;
}

int CWaveOutput::SetFormat(const FOLIX_WAVEFORMATEX *format) {
    if (format == nullptr || format->nChannels < 1 || format->nChannels > 8 ||
        format->nSamplesPerSec < 1000 || format->nSamplesPerSec > 384000) {
        return 1;
    }
    CAutoLock guard(&lock_);
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(format->nSamplesPerSec);
    spec.channels = static_cast<Uint8>(format->nChannels);
    // Decoded sound is 16-bit; only plain 8-bit PCM passed through stays 8-bit.
    spec.format =
        format->wFormatTag == kFormatPcm && format->wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    spec.samples = spec.freq >= 22050 ? 1024 : 512;
    spec.callback = &CWaveOutput::Pull;
    spec.userdata = this;
    const bool wasOpen = device_ != 0;
    CloseDevice();  // the audio thread reads the format: it must not run while it changes
    want_ = spec;
    hasFormat_ = true;
    if (wasOpen) {  // playing: continue in the new format
        if (!OpenDevice()) return 1;
        SDL_PauseAudioDevice(device_, paused_ ? 1 : 0);
    }
    return 0;
}

bool CWaveOutput::OpenDevice() {
    if (!hasFormat_) return false;
    // SDL keeps its hints and other global state without a lock of its own: starting audio and
    // opening a device run under the lock of the drawing threads' SDL calls, which read them.
    CAutoLock sdl(&CSdlSystem::Instance().VideoLock());
    if (!CSdlSystem::Instance().EnsureAudio()) return false;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want_, &have, 0);  // SDL converts as needed
    silence_ = want_.format == AUDIO_U8 ? 0x80 : 0;
    return device_ != 0;
}

void CWaveOutput::CloseDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
}

int CWaveOutput::Play() {
    CAutoLock guard(&lock_);
    if (device_ == 0 && !OpenDevice()) return 1;
    paused_ = false;
    SDL_PauseAudioDevice(device_, 0);
    return 0;
}

int CWaveOutput::Stop() {
    CAutoLock guard(&lock_);
    CloseDevice();
    paused_ = false;
    return 0;
}

int CWaveOutput::Pause(bool pause) {
    CAutoLock guard(&lock_);
    if (device_ == 0) return 1;
    paused_ = pause;
    SDL_PauseAudioDevice(device_, pause ? 1 : 0);
    return 0;
}

int CWaveOutput::SetVolume(int volume) {
    if (volume < 0 || volume > kMaxVolume) return 1;
    volume_ = volume;
    return 0;
}

void SDLCALL CWaveOutput::Pull(void *self, Uint8 *stream, int length) {
    static_cast<CWaveOutput *>(self)->Fill(stream, length);
}

void CWaveOutput::Fill(Uint8 *stream, int length) {
    int written = 0;
    if (callback_ != nullptr) {
        written = callback_(stream, length, user_);
        if (written < 0) written = 0;
        if (written > length) written = length;
    }
    const int volume = volume_;
    if (volume != kMaxVolume) {
        if (want_.format == AUDIO_U8) {
            for (int i = 0; i < written; ++i)
                stream[i] = static_cast<Uint8>((stream[i] - 128) * volume / kMaxVolume + 128);
        } else {
            for (int i = 0; i + 1 < written; i += 2) {
                int16_t sample;
                std::memcpy(&sample, stream + i, 2);
                sample = static_cast<int16_t>(sample * volume / kMaxVolume);
                std::memcpy(stream + i, &sample, 2);
            }
        }
    }
    std::memset(stream + written, silence_, static_cast<size_t>(length - written));
}
