/* A recording plugin that hands out nonsense: frames claiming more than 4 MiB, frames of
 * unknown types, audio whose sub-frame header overruns the frame, info frames too short for
 * a GPS record, random bytes as video. Opens any file whose name ends in ".garbage". */
#include <stdlib.h>
#include <string.h>

#include "folix.h"

enum { kReads = 80 };

typedef struct {
    int reads;
    uint8_t bytes[256];
} Garbage;

FOLIX_EXPORT int FOLIX_FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params,
                                  int paramCount, int openFlag, FOLIX_HANDLE *handle) {
    (void)channel, (void)params, (void)paramCount, (void)openFlag;
    const size_t n = path ? strlen(path) : 0;
    if (n < 8 || strcmp(path + n - 8, ".garbage") != 0 || !handle) return 1;
    Garbage *g = calloc(1, sizeof *g);
    if (!g) return 1;
    for (int i = 0; i < 256; ++i) g->bytes[i] = (uint8_t)(i * 37 + 11);
    *handle = (FOLIX_HANDLE)g;
    return 0;
}

FOLIX_EXPORT int FOLIX_FECloseFile(FOLIX_HANDLE handle) {
    free((Garbage *)handle);
    return 0;
}

FOLIX_EXPORT int FOLIX_FESeekBegin(FOLIX_HANDLE handle) {
    ((Garbage *)handle)->reads = 0;
    return 0;
}

FOLIX_EXPORT int FOLIX_FESeekIFrame(FOLIX_HANDLE handle, uint32_t low, uint32_t high) {
    (void)low, (void)high;
    ((Garbage *)handle)->reads = 0;
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    (void)handle;
    memset(info, 0, sizeof *info);
    info->beginTimestamp = 1797314400000000ull;
    info->endTimestamp = info->beginTimestamp + 2000000;
    info->durationMs = 2000;
    info->videoCodec = FOLIX_VCODEC_H264;
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format,
                                       uint32_t *extra, int32_t *codec, int32_t *param) {
    (void)handle, (void)extra;
    if (format) memset(format, 0, sizeof *format);
    if (codec) *codec = 1; /* a voice-engine codec */
    if (param) *param = 1;
    return 0;
}

static int Read(Garbage *g, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    if (g->reads >= kReads) return 1;
    const int i = g->reads++;
    const uint64_t t = 1797314400000000ull + (uint64_t)i * 25000;
    first->timestamp = second->timestamp = t;
    first->data = second->data = g->bytes;
    switch (i % 5) {
        case 0: /* claims far more than it holds and than any frame may have */
            first->type = FOLIX_FRAME_KEY;
            first->length = 0xFFFFFFF0u;
            second->type = FOLIX_FRAME_VIDEO;
            second->length = 5u << 20;
            break;
        case 1: /* unknown type, and random bytes as a key frame */
            first->type = 77;
            first->length = 200;
            second->type = FOLIX_FRAME_KEY;
            second->length = 256;
            break;
        case 2: /* audio sub-frame header longer than the frame; info too short for GPS */
            g->bytes[0] = 0, g->bytes[1] = 1, g->bytes[2] = 200;
            first->type = FOLIX_FRAME_AUDIO;
            first->length = 6;
            second->type = FOLIX_FRAME_INFO;
            second->length = 5;
            break;
        case 3: /* a length with no data */
            first->type = FOLIX_FRAME_VIDEO;
            first->data = NULL;
            first->length = 100;
            break;
        default: /* random bytes as a P frame */
            first->type = FOLIX_FRAME_VIDEO;
            first->length = 128;
            break;
    }
    return 0;
}

FOLIX_EXPORT int FOLIX_FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    return Read((Garbage *)handle, first, second);
}

FOLIX_EXPORT int FOLIX_FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first,
                                       FOLIX_FRAME *second) {
    return Read((Garbage *)handle, first, second);
}
