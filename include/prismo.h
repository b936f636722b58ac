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
 *
 * SDL and D-Bus: SDL starts once, on the host thread that first calls PRISMO_Initialize or
 * opens a handle. Where the host has a D-Bus session bus, SDL uses it. Where none is set (no
 * DBUS_SESSION_BUS_ADDRESS, no bus socket in XDG_RUNTIME_DIR), SDL starts without one instead
 * of having libdbus autolaunch a bus (which forks the host): the variable reads "disabled:"
 * during that call only and is removed again before it returns. Nothing is forked, and no
 * process started by the library outlives the host.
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

/* A rectangle in pixels: left and top inclusive, right and bottom exclusive. */
typedef struct PRISMO_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PRISMO_RECT;

/* Display callback (PRISMO_DWSetDisplayCB): called on the drawing thread after each picture
 * is composed and before it is shown. pixels holds width x height pixels of 4 bytes (blue,
 * green, red, unused), top row first, rows pitch bytes apart; what the callback draws into
 * them is shown. channelIndex is the value of PRISMO_DWSetIndex. */
typedef void (*PRISMO_DISPLAYCB)(int channelIndex, uint8_t *pixels, int width, int height,
                                 int pitch, intptr_t user);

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
/* Text shown on a numbered line (0 .. 15) until replaced; an empty or null text removes the
 * line. x, y: top-left corner of the text in window coordinates, from the play rectangle's
 * corner. value: text height in pixels, 0 = 18. colour 0x00BBGGRR; text is UTF-8, drawn in
 * DejaVu Sans with a black outline (white for dark text) around the glyphs. */
typedef int PRISMO_DWSetOSDText_fn(PRISMO_HANDLE handle, int line, const char *text, int x, int y,
                                   int value, uint32_t colour);
typedef int PRISMO_DWAdjustedWnd_fn(PRISMO_HANDLE handle);
/* Display settings. Every one takes effect at the next drawn picture (or repaint) and may be
 * set from any thread. Picture coordinates count pixels of the decoded picture; window
 * coordinates count pixels of the host window (or of the composed picture without one).
 * The drawn picture is chosen in this order: the offset crop, then the split-screen quadrant
 * of it, then the zoom rectangle within that; it is mirrored and stretched over the play
 * rectangle. Mosaics are applied to the picture before all of these, so they stay on the
 * objects they hide. Results: 0 success, non-zero for a bad handle or bad values, except
 * where a result is described. */
/* value: address of a PRISMO_RECT in window coordinates, the part of the window the picture
 * is drawn into (the rest is black); 0 = the whole window. The rectangle is copied. */
typedef int PRISMO_DWSetPlayRect_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
/* mode: 0 none, 1 horizontal (left and right swapped), 2 vertical (upside down), 3 both. */
typedef int PRISMO_DWSetMirrorMode_fn(PRISMO_HANDLE handle, PRISMO_VALUE mode);
/* a: 1 zoom on, 0 off; b: address of a PRISMO_RECT in picture coordinates, the part of the
 * picture that is drawn enlarged over the play rectangle (copied; ignored when a is 0);
 * c: reserved, 0. */
typedef int PRISMO_DWSetZoom_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b,
                                PRISMO_VALUE c);
/* Adds a mosaic: v0 left, v1 top, v2 right, v3 bottom in picture coordinates; the area is
 * shown as blocks of 16 x 16 pixels of its mean colour. Result: the new mosaic's index
 * (0 .. 15), or -1 when the rectangle is empty or 16 mosaics exist. */
typedef int PRISMO_DWSetMosaics_fn(PRISMO_HANDLE handle, PRISMO_MOSAIC mosaic);
/* value: 0 hides the mosaics, 1 shows them (the default), -1 removes them all. */
typedef int PRISMO_DWUpdateMosaics_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
/* a, b: a point (x, y) in window coordinates, e.g. a right click. Result: the index of the
 * last-added mosaic under that point in the last drawn picture, or -1 when none is. */
typedef int PRISMO_DWSetRClickPt_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);
/* Offset crop: only the picture from the start point (a, b) up to the end point (exclusive)
 * is drawn. c: 1 turns the crop on, 0 off. */
typedef int PRISMO_DWSetOffsetStart_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b,
                                       PRISMO_VALUE c);
/* a, b: end point (x, y) in picture coordinates, exclusive; 0 or a value beyond the picture
 * means the picture's right / bottom edge. */
typedef int PRISMO_DWSetOffsetEnd_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);
/* value: 0 the whole picture; 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right quarter
 * enlarged over the play rectangle. */
typedef int PRISMO_SplitScreen_fn(PRISMO_HANDLE handle, PRISMO_VALUE value);
/* a: a PRISMO_DISPLAYCB (0 removes it); b: the user value it is given. */
typedef int PRISMO_DWSetDisplayCB_fn(PRISMO_HANDLE handle, PRISMO_VALUE a, PRISMO_VALUE b);
/* Read-back of the last composed picture (what was last shown in the window), for tests and
 * screenshots: pixels of 4 bytes (blue, green, red, unused), top row first, width x 4 bytes
 * per row, into bgra of capacity bytes. *width and *height (when not null) receive the size.
 * 0 when copied; 1 bad handle or no picture yet; 2 bgra null or too small (size still set). */
typedef int PRISMO_DWReadPicture_fn(PRISMO_HANDLE handle, uint8_t *bgra, int capacity, int *width,
                                    int *height);

/* Wave handles: one audio device each, opened by PRISMO_WVPlayWave in the format last given
 * by PRISMO_WVSetWaveFormat (PCM, 8 or 16 bits, 1 or 2 channels) and closed by
 * PRISMO_WVStopWave. While it plays, the write-wave callback is asked for PCM on the audio
 * thread; what it does not fill is silence. Volume 0 .. 100 (default 100) scales every
 * sample linearly (sample x volume / 100). PRISMO_WVPauseWave: 1 pauses, 0 resumes.
 * Results 0 success, non-zero failure (bad handle, no format, no audio device). */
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
                                      const uint8_t *u, const uint8_t *v, int yStride, int uvStride,
                                      int width, int height);
/* Watermark picture (PNG, JPEG, BMP, GIF, TGA; alpha respected) laid over every drawn
 * picture while enabled (PRISMO_EnableWatermark; off until enabled), stretched to cover the
 * drawn picture (the play rectangle), as captures and converted files get it. For all
 * drawing handles of the process. A file that cannot be loaded: non-zero, and the previous
 * picture is dropped. */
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
PRISMO_POINTER_TYPE(PRISMO_DWReadPicture);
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
PRISMO_EXPORT PRISMO_DWReadPicture_fn PRISMO_DWReadPicture;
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
static_assert(sizeof(PRISMO_RECT) == 16, "a rectangle is four 32-bit values");
#else
_Static_assert(sizeof(PRISMO_MOSAIC) == 16, "mosaic values are one 16-byte structure");
#endif

#endif /* PRISMO_H */
