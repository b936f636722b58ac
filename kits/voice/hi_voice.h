/*
 * hi_voice.h - the voice engine: decodes the recorders' own voice frames to 16-bit PCM.
 *
 * libtrimel_voice.so exports the two functions below. The engine keeps its whole state in
 * an area the caller owns (HI_VOICE_STATE_BYTES for the mode, 8-byte aligned), so one
 * decoder per state area; a state area is used by one thread at a time.
 *
 * A voice frame is a 4-byte header and a payload:
 *   byte 0 = 0x00, byte 1 = 0x01, byte 2 = n (payload length in 16-bit words), byte 3 = 0x00
 *   then 2 x n bytes of payload in the mode's layout (docs/voice-engine.md).
 * The frame is 4 + 2 x n bytes long; the engine reads exactly that many bytes.
 */
#ifndef HI_VOICE_H
#define HI_VOICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HI_VOICE_EXPORT __attribute__((visibility("default")))
#else
#define HI_VOICE_EXPORT
#endif

/* Engine modes. */
enum {
    HI_VOICE_MODE_G711A = 1,   /* G.711 A-law, one byte per sample */
    HI_VOICE_MODE_G711U = 2,   /* G.711 mu-law, one byte per sample */
    HI_VOICE_MODE_DVI4 = 3,    /* IMA/DVI4 ADPCM, 4-byte state header, high nibble first */
    HI_VOICE_MODE_G726_16 = 4, /* G.726 at 16/24/32/40 kbit/s, first code word in the */
    HI_VOICE_MODE_G726_24 = 5, /* most significant bits of each byte */
    HI_VOICE_MODE_G726_32 = 6,
    HI_VOICE_MODE_G726_40 = 7,
    HI_VOICE_MODE_IMA =
        35, /* IMA ADPCM, 4-byte header carrying the first sample, low nibble first */
    HI_VOICE_MODE_G726_16_LE = 36, /* G.726 at 16/24/32/40 kbit/s, first code word in the */
    HI_VOICE_MODE_G726_24_LE = 37, /* least significant bits of each byte */
    HI_VOICE_MODE_G726_32_LE = 38,
    HI_VOICE_MODE_G726_40_LE = 39
};

/* Results. */
enum {
    HI_VOICE_OK = 0,
    HI_VOICE_ERR_ARGUMENT = -1, /* null pointer, unknown mode */
    HI_VOICE_ERR_STATE = -2,    /* the state area was not reset for a mode */
    HI_VOICE_ERR_FRAME = -3     /* bad frame header or a payload the mode cannot hold */
};

/* Sizes of the state areas the library gives the engine, by mode. */
#define HI_VOICE_STATE_BYTES_G711 8
#define HI_VOICE_STATE_BYTES_ADPCM 16
#define HI_VOICE_STATE_BYTES_G726 128

/* Largest payload of one frame (n = 255) and the most samples one frame decodes to
 * (G.726 at 16 kbit/s: four samples per byte). */
#define HI_VOICE_MAX_PAYLOAD_BYTES 510
#define HI_VOICE_MAX_FRAME_SAMPLES 2040

/* Prepares the state area for decoding in mode; HI_VOICE_OK or an error. */
typedef int HI_VOICE_DecReset_fn(void *state, int mode);
/* Decodes one frame. On entry *count is the output capacity in bytes; on return the number
 * of samples written (at most capacity / 2; samples beyond it are dropped, the decoder's
 * state still follows the whole frame). HI_VOICE_OK or an error (then *count is 0). */
typedef int HI_VOICE_DecodeFrame_fn(void *state, const uint8_t *frame, int16_t *pcm,
                                    uint16_t *count);

HI_VOICE_EXPORT HI_VOICE_DecReset_fn HI_VOICE_DecReset;
HI_VOICE_EXPORT HI_VOICE_DecodeFrame_fn HI_VOICE_DecodeFrame;

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_H */
