// CADEC: the audio decoder interface; turns one recorded audio frame into 16-bit PCM.
// Implementations: CADECFaad (AAC), CADECG711 (G.711), CADECHis (voice-engine frames).
// A decoder is used by one thread at a time (the sound output's or the converter's).
#pragma once

#include <cstdint>

class CADEC {
  public:
    CADEC() = default;
    virtual ~CADEC() = default;
    CADEC(const CADEC &) = delete;
    CADEC &operator=(const CADEC &) = delete;

    // Prepares the decoder; 1 when ready (each decoder documents its own result).
    virtual int Open() = 0;
    // Releases what Open made; 1.
    virtual int Close() { return 1; }
    // Decodes one frame of length bytes into output. On entry *sampleCount is the output
    // capacity in bytes; on return the number of 16-bit samples written (never more than
    // the capacity holds). The result depends on the decoder.
    virtual int Decode(const uint8_t *input, int length, int16_t *output,
                       uint16_t *sampleCount) = 0;
    // The input block size in bytes the converter cuts audio into.
    virtual int BlockSize() = 0;

    int Parameter() const { return parameter_; }
    int CodecType() const { return codecType_; }
    bool RawAac() const { return rawAac_ != 0; }
    // Set by owners when the recording stores AAC without ADTS headers (MP4 kind).
    void SetRawAac(bool raw) { rawAac_ = raw ? 1 : 0; }

  protected:
    int32_t parameter_ = 0;
    int32_t codecType_ = 0;
    uint8_t rawAac_ = 0;
};
