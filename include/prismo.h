/*
 * prismo.h - the display-and-sound binary interface of libtrimel.
 *
 * libprismo.so draws planar YUV 4:2:0 pictures into host windows (X11 window ids) with
 * on-screen text and a watermark picture laid over, converts pictures to 24-bit RGB, and
 * plays 16-bit PCM that it pulls through a callback on its own thread. libtrimel loads it
 * at run time from its own folder and looks up each function below by name; a missing
 * function is a failure result, never a crash.
 *
 * Threads: one drawing handle is drawn on from one thread at a time (the thread that
 * initialised it); its settings may be changed from any thread. Wave handles may be
 * controlled from any thread; the write-wave callback runs on the library's audio thread.
 */
#ifndef PRISMO_H
#define PRISMO_H

#include <stdint.h>

#include "folix.h" /* FOLIX_WAVEFORMATEX */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PRISMO_EXPORT __attribute__((visibility("default")))
#else
#define PRISMO_EXPORT
#endif

/* Drawing and wave handles: pointer-sized, opaque. 0 is never a valid handle. */
typedef uintptr_t PRISMO_HANDLE;
/* A host window: an X11 window id; 0 means no window (pictures are composed in memory). */
typedef uintptr_t PRISMO_WINDOW;
/* A host value handed through unchanged from the TRIMEL_* setting functions. */
typedef intptr_t PRISMO_VALUE;

/* Four host values passed together by value (16 bytes). */
typedef struct PRISMO_MOSAIC {
    int32_t v0;
    int32_t v1;
    int32_t v2;
    int32_t v3;
} PRISMO_MOSAIC;

/* Write-wave callback: fill up to length bytes of PCM into buffer; return the bytes written,
 * 0 when there are none. Called on the library's audio thread. */
typedef int (*PRISMO_WRITEWAVECB)(uint8_t *buffer, int length, uintptr_t user);

/* ---- Function types ------------------------------------------------------------------- */

/* Start the library; called once at libtrimel initialisation. 0 on success. */
typedef int PRISMO_Initialize_fn(void);

/* Drawing handles: open fills *handle; 0 on success. */
typedef int PRISMO_DWOpenDraw_fn(PRISMO_HANDLE *handle);
typedef int PRISMO_DWCloseDraw_fn(PRISMO_HANDLE handle);
typedef int PRISMO_DWSetHwnd_fn(PRISMO_HANDLE handle, PRISMO_WINDOW window);
typedef int PRISMO_DWSetIndex_fn(PRISMO_HANDLE handle, int channelIndex);
/* Prepare drawing of pictures width x height (last argument 0). 0 on success. */
typedef int PRISMO_DWInitDraw_fn(PRISMO_HANDLE handle, int width, int height, int reserved);
typedef int PRISMO_DWFreeDraw_fn(PRISMO_HANDLE handle);
/* Draw one picture; repeat is 1 for a repaint (timestamp 0). Non-zero = failure: the caller
 * frees the drawing and initialises it again at the next picture. */
typedef int PRISMO_DWDrawYUV420_fn(PRISMO_HANDLE handle, const uint8_t *y, int yStride,
                                   const uint8_t *u, const uint8_t *v, int uvStride, int repeat,
                                   uint32_t timeLow, uint32_t timeHigh);
/* Text shown on a numbered line until replaced; colour 0x00BBGGRR; text is UTF-8. */
typedef int PRISMO_DWSetOSDText_fn(PRISMO_HANDLE handle, int line, const char *text, int x,
                                   int y, int value, uint32_t colour);
typedef int PRISMO_DWAdjustedWnd_fn(PRISMO_HANDLE handle);
/* Display settings: the host's values, unchanged. Their meaning is documented with the
 * library (docs/prismo.md); results go back to the host. */
typedef int PRISMO_DWSetPlayRect_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
typedef int PRISMO_DWSetMirrorMode_fn(PRISMO_HANDLE handle, PRISMO_VALUE mode);
typedef int PRISMO_DWSetZoom_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b,
                                PRISMO_VALUE c);
typedef int PRISMO_DWSetMosaics_fn(PRISMO_HANDLE handle, PRISMO_MOSAIC mosaic);
typedef int PRISMO_DWUpdateMosaics_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
typedef int PRISMO_DWSetRClickPt_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);
typedef int PRISMO_DWSetOffsetStart_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b,
                                       PRISMO_VALUE c);
typedef int PRISMO_DWSetOffsetEnd_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);
typedef int PRISMO_SplitScreen_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
typedef int PRISMO_DWSetDisplayCB_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);

/* Wave handles. */
typedef int PRISMO_WVOpenWave_fn(PRISMO_HANDLE *handle);
typedef int PRISMO_WVCloseWave_fn(PRISMO_HANDLE handle);
typedef int PRISMO_WVSetWriteWaveCB_fn(PRISMO_HANDLE handle, uintptr_t user,
                                       PRISMO_WRITEWAVECB callback);
typedef int PRISMO_WVSetWaveFormat_fn(PRISMO_HANDLE handle, const FOLIX_WAVEFORMATEX *format,
                                      uint32_t extra);
typedef int PRISMO_WVPlayWave_fn(PRISMO_HANDLE handle);
typedef int PRISMO_WVStopWave_fn(PRISMO_HANDLE handle);
typedef int PRISMO_WVPauseWave_fn(PRISMO_HANDLE handle, int pause);
typedef int PRISMO_WVSetVolume_fn(PRISMO_HANDLE handle, int volume);

/* width x height pixels as blue-green-red bytes, top row first, rows (dstWidth x 3) rounded
 * up to a multiple of 4 bytes apart. */
typedef int PRISMO_yv12_to_rgb24_c_fn(uint8_t *dst, int dstWidth, const uint8_t *y,
                                      const uint8_t *u, const uint8_t *v, int yStride,
                                      int uvStride, int width, int height);
/* Watermark picture laid over displayed pictures while enabled. */
typedef int PRISMO_SetWatermarkFile_fn(const char *imagePath);
typedef int PRISMO_EnableWatermark_fn(int enable);
/* Post a message to a host window (an X11 ClientMessage, atom PRISMO_MESSAGE, data
 * message, wparam, lparam). No display or window: nothing is sent, non-zero result. */
typedef int PRISMO_PostMessage_fn(PRISMO_WINDOW window, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam);

/* Pointer types for run-time lookup. */
#define PRISMO_POINTER_TYPE(name) typedef name##_fn *name##_t
PRISMO_POINTER_TYPE(PRISMO_Initialize);
PRISMO_POINTER_TYPE(PRISMO_DWOpenDraw);
PRISMO_POINTER_TYPE(PRISMO_DWCloseDraw);
PRISMO_POINTER_TYPE(PRISMO_DWSetHwnd);
PRISMO_POINTER_TYPE(PRISMO_DWSetIndex);
PRISMO_POINTER_TYPE(PRISMO_DWInitDraw);
PRISMO_POINTER_TYPE(PRISMO_DWFreeDraw);
PRISMO_POINTER_TYPE(PRISMO_DWDrawYUV420);
PRISMO_POINTER_TYPE(PRISMO_DWSetOSDText);
PRISMO_POINTER_TYPE(PRISMO_DWAdjustedWnd);
PRISMO_POINTER_TYPE(PRISMO_DWSetPlayRect);
PRISMO_POINTER_TYPE(PRISMO_DWSetMirrorMode);
PRISMO_POINTER_TYPE(PRISMO_DWSetZoom);
PRISMO_POINTER_TYPE(PRISMO_DWSetMosaics);
PRISMO_POINTER_TYPE(PRISMO_DWUpdateMosaics);
PRISMO_POINTER_TYPE(PRISMO_DWSetRClickPt);
PRISMO_POINTER_TYPE(PRISMO_DWSetOffsetStart);
PRISMO_POINTER_TYPE(PRISMO_DWSetOffsetEnd);
PRISMO_POINTER_TYPE(PRISMO_SplitScreen);
PRISMO_POINTER_TYPE(PRISMO_DWSetDisplayCB);
PRISMO_POINTER_TYPE(PRISMO_WVOpenWave);
PRISMO_POINTER_TYPE(PRISMO_WVCloseWave);
PRISMO_POINTER_TYPE(PRISMO_WVSetWriteWaveCB);
PRISMO_POINTER_TYPE(PRISMO_WVSetWaveFormat);
PRISMO_POINTER_TYPE(PRISMO_WVPlayWave);
PRISMO_POINTER_TYPE(PRISMO_WVStopWave);
PRISMO_POINTER_TYPE(PRISMO_WVPauseWave);
PRISMO_POINTER_TYPE(PRISMO_WVSetVolume);
PRISMO_POINTER_TYPE(PRISMO_yv12_to_rgb24_c);
PRISMO_POINTER_TYPE(PRISMO_SetWatermarkFile);
PRISMO_POINTER_TYPE(PRISMO_EnableWatermark);
PRISMO_POINTER_TYPE(PRISMO_PostMessage);
#undef PRISMO_POINTER_TYPE

/* Prototypes of the library's exports. */
PRISMO_EXPORT PRISMO_Initialize_fn PRISMO_Initialize;
PRISMO_EXPORT PRISMO_DWOpenDraw_fn PRISMO_DWOpenDraw;
PRISMO_EXPORT PRISMO_DWCloseDraw_fn PRISMO_DWCloseDraw;
PRISMO_EXPORT PRISMO_DWSetHwnd_fn PRISMO_DWSetHwnd;
PRISMO_EXPORT PRISMO_DWSetIndex_fn PRISMO_DWSetIndex;
PRISMO_EXPORT PRISMO_DWInitDraw_fn PRISMO_DWInitDraw;
PRISMO_EXPORT PRISMO_DWFreeDraw_fn PRISMO_DWFreeDraw;
PRISMO_EXPORT PRISMO_DWDrawYUV420_fn PRISMO_DWDrawYUV420;
PRISMO_EXPORT PRISMO_DWSetOSDText_fn PRISMO_DWSetOSDText;
PRISMO_EXPORT PRISMO_DWAdjustedWnd_fn PRISMO_DWAdjustedWnd;
PRISMO_EXPORT PRISMO_DWSetPlayRect_fn PRISMO_DWSetPlayRect;
PRISMO_EXPORT PRISMO_DWSetMirrorMode_fn PRISMO_DWSetMirrorMode;
PRISMO_EXPORT PRISMO_DWSetZoom_fn PRISMO_DWSetZoom;
PRISMO_EXPORT PRISMO_DWSetMosaics_fn PRISMO_DWSetMosaics;
PRISMO_EXPORT PRISMO_DWUpdateMosaics_fn PRISMO_DWUpdateMosaics;
PRISMO_EXPORT PRISMO_DWSetRClickPt_fn PRISMO_DWSetRClickPt;
PRISMO_EXPORT PRISMO_DWSetOffsetStart_fn PRISMO_DWSetOffsetStart;
PRISMO_EXPORT PRISMO_DWSetOffsetEnd_fn PRISMO_DWSetOffsetEnd;
PRISMO_EXPORT PRISMO_SplitScreen_fn PRISMO_SplitScreen;
PRISMO_EXPORT PRISMO_DWSetDisplayCB_fn PRISMO_DWSetDisplayCB;
PRISMO_EXPORT PRISMO_WVOpenWave_fn PRISMO_WVOpenWave;
PRISMO_EXPORT PRISMO_WVCloseWave_fn PRISMO_WVCloseWave;
PRISMO_EXPORT PRISMO_WVSetWriteWaveCB_fn PRISMO_WVSetWriteWaveCB;
PRISMO_EXPORT PRISMO_WVSetWaveFormat_fn PRISMO_WVSetWaveFormat;
PRISMO_EXPORT PRISMO_WVPlayWave_fn PRISMO_WVPlayWave;
PRISMO_EXPORT PRISMO_WVStopWave_fn PRISMO_WVStopWave;
PRISMO_EXPORT PRISMO_WVPauseWave_fn PRISMO_WVPauseWave;
PRISMO_EXPORT PRISMO_WVSetVolume_fn PRISMO_WVSetVolume;
PRISMO_EXPORT PRISMO_yv12_to_rgb24_c_fn PRISMO_yv12_to_rgb24_c;
PRISMO_EXPORT PRISMO_SetWatermarkFile_fn PRISMO_SetWatermarkFile;
PRISMO_EXPORT PRISMO_EnableWatermark_fn PRISMO_EnableWatermark;
PRISMO_EXPORT PRISMO_PostMessage_fn PRISMO_PostMessage;

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(PRISMO_MOSAIC) == 16, "mosaic values are one 16-byte structure");
#else
_Static_assert(sizeof(PRISMO_MOSAIC) == 16, "mosaic values are one 16-byte structure");
#endif

#endif /* PRISMO_H */
