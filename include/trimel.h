/*
 * trimel.h - the host interface of libtrimel.so.
 *
 * A host application loads libtrimel.so and calls the flat TRIMEL_* functions below to find,
 * check and copy recordings of vehicle video recorders, to play up to ten of them in step into
 * its windows, to extract their audio and GPS data, to capture pictures and to convert them to
 * AVI files. Recordings are read through recording plugins (folix.h); the records the host
 * sees keep the plugin boundary's byte layouts.
 *
 * Conventions
 *   - Result 0 means success. A null handle gives 1 from every function that takes one
 *     (TRIMEL_IsPause gives 0). Other failures give 1 or the code of the operation that
 *     failed; plugin codes pass through unchanged from the search and check functions.
 *   - Handles are created only by an open function, which stores the handle through its last
 *     argument only when it returns 0, and are destroyed only by the matching close function.
 *   - Channel index: 0 to 9; -1 (TRIMEL_ALL_CHANNELS) where a function says so.
 *   - Texts and paths are zero-terminated UTF-8; paths are at most 259 bytes.
 *   - Callback registrations take the user value before the function; callbacks get the user
 *     value back as their last argument. Callback results are ignored.
 *   - Timestamps are microseconds since 1970-01-01 00:00 UTC; host-side positions and
 *     durations are 32-bit milliseconds.
 *
 * Threads: any host thread may call; several at once on different handles. A handle must not
 * be closed while another thread still calls into it. TRIMEL_Initialize and
 * TRIMEL_UnInitialize are called on one thread with no handle open. Callbacks run on the
 * library's worker threads (or the calling thread where noted).
 *
 * Callbacks of a playback handle (picture, B-frame/info, end; and the picture-size message)
 * run with no library lock held. From inside them the host may call every query of any
 * handle: TRIMEL_GetPlayTime, TRIMEL_IsPause, TRIMEL_GetVideoSize, TRIMEL_GetFileInfo,
 * TRIMEL_GetFileInfoEx, TRIMEL_GetTerminalInfo, TRIMEL_CaptureBMP and TRIMEL_CaptureJPEG of
 * any channel, and the display settings. The control functions of the same handle
 * (TRIMEL_Play, TRIMEL_Stop, TRIMEL_Pause, TRIMEL_SetPlayRate, TRIMEL_SetPlayTime,
 * TRIMEL_SetFrameMode, TRIMEL_PlayFirstFrame, TRIMEL_PlayOneFrame, TRIMEL_ReadInfoFrame,
 * TRIMEL_CloseFile and the TRIMEL_Set...CallBack functions) return 1 at once when called from
 * inside one of its callbacks and do nothing, since they could wait for the thread the callback
 * runs on. Called from a callback of another handle they work, unless a callback of this
 * handle is itself waiting (directly or through further handles) in a control function of
 * that other handle: then they return 1 at once and do nothing, instead of the two waiting
 * for each other for ever. Two handles whose callbacks stop and play each other thus never
 * deadlock; one of two such crossing calls answers 1. When a TRIMEL_Set...CallBack function
 * returns, the function it replaced is no longer running on any other thread and will not be called
 * again.
 */
#ifndef TRIMEL_H
#define TRIMEL_H

#include <stdint.h>

#include "folix.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TRIMEL_API __attribute__((visibility("default")))
#else
#define TRIMEL_API
#endif

/* ---- Types --------------------------------------------------------------------------- */

/* Playback, conversion and GPS separation handles: opaque, pointer-sized. */
typedef void *TRIMEL_HANDLE;
/* A host window: an X11 window id; 0 means no window. */
typedef uintptr_t TRIMEL_WINDOW;
/* The host's value given back unchanged to its callbacks. */
typedef uintptr_t TRIMEL_USER;
/* A display setting value passed unchanged to the display library (see prismo.h). */
typedef intptr_t TRIMEL_VALUE;

/* Records shared with the plugin boundary (layouts in folix.h). */
typedef FOLIX_SYSTEMTIME TRIMEL_SYSTEMTIME;
typedef FOLIX_FILEINFO TRIMEL_FILEINFO;         /* 48 bytes */
typedef FOLIX_TERMINALINFO TRIMEL_TERMINALINFO; /* 100 bytes */
typedef FOLIX_GPSRECORD TRIMEL_GPSRECORD;       /* 44 bytes */
typedef FOLIX_OPENPARAM TRIMEL_OPENPARAM;       /* 40 bytes of text */
/* Motion samples in info frames (flags bit TRIMEL_INFO_HAS_MOTION; layout in folix.h): the
 * info-frame callback (TRIMEL_SetBFrameCallBack, TRIMEL_ReadInfoFrame) hands them over with
 * the rest of the frame. */
typedef FOLIX_MOTIONBLOCK TRIMEL_MOTIONBLOCK;   /* 8 bytes, then the samples */
typedef FOLIX_MOTIONSAMPLE TRIMEL_MOTIONSAMPLE; /* 12 bytes */
/* Written as numbers, so that hosts that read this header (the Python binding) see their
 * values; the library checks that they equal folix.h's. */
#define TRIMEL_INFO_HAS_MOTION 0x0004u /* FOLIX_INFO_HAS_MOTION */
#define TRIMEL_MOTION_ACCEL 1          /* accelerometer, m/s^2 */
#define TRIMEL_MOTION_GYRO 2           /* gyroscope, rad/s */
#define TRIMEL_MOTION_ACCEL_CAMERA 3   /* accelerometer in the camera's own unit */

#define TRIMEL_MAX_CHANNELS 10
#define TRIMEL_ALL_CHANNELS (-1)
/* File-name slots and plugin-name buffers are 260 bytes. */
#define TRIMEL_PATH_SIZE 260
/* TRIMEL_GetFileInfoEx writes at most 108 characters and the terminating zero. */
#define TRIMEL_FILEINFO_TEXT_SIZE 109
/* The info text record handed to the GPS separation frame callback (frame type 3). */
#define TRIMEL_INFO_TEXT_SIZE 432
/* Text lists of TRIMEL_OpenFileEx and TRIMEL_OpenConvertEx take at most 16 items. */
#define TRIMEL_MAX_LIST_ITEMS 16

/* Frame types given to the callbacks. */
#define TRIMEL_FRAME_KEY 0
#define TRIMEL_FRAME_VIDEO 1
#define TRIMEL_FRAME_AUDIO 2
#define TRIMEL_FRAME_INFO 3

/* Conversion callback events. */
#define CONVERT_EVENT_POSITION                                    \
    0 /* value: position in ms from the master recording's start; \
         on the first step and every 20th step */
#define CONVERT_EVENT_FINISHED                                                          \
    1                            /* value: last position in ms; once, when all input is \
                                    converted (never after TRIMEL_StopConvert cut it short) */
#define CONVERT_EVENT_PROGRESS 2 /* value: progress 0..99 %, whenever it changes */
#define CONVERT_EVENT_FAILED                                                                 \
    3 /* value: position in ms reached; once, when a write or a frame failed. The conversion \
         ends there (no CONVERT_EVENT_FINISHED), TRIMEL_StopConvert returns 1 and            \
         TRIMEL_GetConvertError gives the reason */
#define CONVERT_EVENT_CUT                                                                   \
    4 /* value: position in ms where the file ends: every picture before it is in the file. \
         Once, when the output file reached its size limit (4 GB, or the process's file     \
         size limit); the file is complete (TRIMEL_StopConvert returns 0). A host that      \
         starts again from that position into another file loses nothing */

/* TRIMEL_OpenConvert's result for a copy (encode 0) of several recordings side by side: one
 * video stream cannot hold the frames of several cameras; encode them into one picture. */
#define TRIMEL_CONVERT_COPY_SEVERAL (-201)
/* TRIMEL_OpenConvertMerge's results for a copy (encode 0) of recordings whose video codecs
 * (H.264, H.265) or picture sizes differ: one stream of copied frames cannot change either;
 * encode them (Xvid decodes each and scales it to the first recording's size). */
#define TRIMEL_CONVERT_MERGE_CODECS (-202)
#define TRIMEL_CONVERT_MERGE_SIZES (-203)

/* ---- Callbacks ----------------------------------------------------------------------- */

/* End of play: (0, user), on the handle's clock thread, once per end condition. */
typedef void (*TRIMEL_EndCallBack)(int32_t reason, TRIMEL_USER user);
/* Info frame (GPS and status data) of a playback handle, once per timestamp: channel index,
 * the frame's data and length, its timestamp in microseconds. */
typedef void (*TRIMEL_BFrameCallBack)(int32_t channel, const uint8_t *data, uint32_t length,
                                      uint64_t timestamp, TRIMEL_USER user);
/* Decoded picture of a channel, YUV 4:2:0 planes: Y with yPitch, U and V with uvPitch,
 * width x height pixels, the frame's timestamp as low and high halves, reserved = 0. */
typedef void (*TRIMEL_DecCallBack)(int32_t channel, const uint8_t *y, int32_t yPitch,
                                   const uint8_t *u, const uint8_t *v, int32_t uvPitch,
                                   int32_t width, int32_t height, uint32_t timeLow,
                                   uint32_t timeHigh, int32_t reserved, TRIMEL_USER user);
/* Conversion notice: CONVERT_EVENT_* and its value, on the conversion thread. */
typedef void (*TRIMEL_ConvertCallBack)(int32_t event, int32_t value, TRIMEL_USER user);
/* GPS separation end notice: (1, 0, user) when the recording is exhausted. */
typedef void (*TRIMEL_GPSDataMsgCallBack)(int32_t message, int32_t value, TRIMEL_USER user);
/* GPS separation frame: TRIMEL_FRAME_AUDIO with the frame's data, or TRIMEL_FRAME_INFO with a
 * TRIMEL_INFO_TEXT_SIZE-byte info text record; timestamp in microseconds. */
typedef void (*TRIMEL_GPSDataFrameCallBack)(int32_t frameType, const uint8_t *data, uint32_t length,
                                            uint64_t timestamp, TRIMEL_USER user);

/* ---- Library life -------------------------------------------------------------------- */

/* Loads the plugins and the watermark settings, starts the display library. Always 0. */
TRIMEL_API int TRIMEL_Initialize(void);
/* Releases the plugins and the watermark picture. Always 0, also without TRIMEL_Initialize. */
TRIMEL_API int TRIMEL_UnInitialize(void);
/* Stores the global video parameter (non-zero: shown frames' watermarks are checked). 0. */
TRIMEL_API int TRIMEL_SetVideoParam(int32_t value);
/* Switches the display watermark on (non-zero) or off. 0. */
TRIMEL_API int TRIMEL_SetCorvaneWatermark(int32_t enable);

/* ---- Search, check and copy (through the plugins) ------------------------------------ */

/* The plugin that reads path: 0 and its file name in pluginName260, or 1. */
TRIMEL_API int TRIMEL_CheckFileName(const char *path, char *pluginName260);
/* The first plugin that accepts the folder values: its code (0 or 3) and its name, or 1. */
TRIMEL_API int TRIMEL_CheckFolder(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d,
                                  char *pluginName260, uintptr_t e, uintptr_t f);
/* The named plugin's search with (a, b, c); its result, or 1 for an unknown plugin. */
TRIMEL_API int TRIMEL_SearchDay(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c);
TRIMEL_API int TRIMEL_SearchFile(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c);
TRIMEL_API int TRIMEL_SearchEvent(uintptr_t a, const char *plugin, uintptr_t b, uintptr_t c);
/* The named plugin's alarm search with (a, b, c, d); its result, or 1 for an unknown plugin. */
TRIMEL_API int TRIMEL_SearchAlarmFile(uintptr_t a, uintptr_t b, const char *plugin, uintptr_t c,
                                      uintptr_t d);
/* Copies a recording with the named plugin (or a plain copy): 0, or 1 / the plugin's code. */
TRIMEL_API int TRIMEL_CopyFile(const char *plugin, const char *src, const char *dst,
                               int failIfExists);

/* ---- Trips (an addition) ------------------------------------------------------------- */

/* A trip is a run of recordings of one camera read one after another on one time line (the
 * one-minute files of a drive). Wherever a recording's file name is given (TRIMEL_OpenFile,
 * TRIMEL_OpenConvert and its forms, TRIMEL_OpenGPSDataSeparation, TRIMEL_CheckFileName), a
 * trip list file may stand in its place: a text file whose first line begins with
 * "#trimel-trip", then one recording's path per line (absolute, or relative to the
 * list's folder; empty lines and lines beginning with '#' are passed over), in time order.
 * - The recordings are read with the plugin named or found for the first readable one, with
 *   the in-file channel and OpenParam records given; only the one being read is open.
 * - Frames keep their recordings' own timestamps, so several cameras' trips opened together
 *   stay in step, and each recording's sound and info (GPS) frames come with its pictures.
 *   Reading goes on from the end of one recording to the beginning of the next; a seek lands
 *   in the recording holding the time.
 * - File information: the first recording's, with its begin, the last one's end and the
 *   duration between them. Wave format, terminal information and I/O names: of the recording
 *   being read.
 * - A recording that cannot be opened (damaged, missing) is passed over: its time is a gap.
 *   It is written to the log. None readable: the open fails as the first one's open did.
 *   In forward play at any rate, when every channel still playing waits for a picture more
 *   than 2 s ahead of the clock, the clock goes on at the earliest of those pictures rather
 *   than standing through the gap (written to the log); single recordings keep their clock.
 * - A list naming another list is not followed. */

/* ---- Playback handle ----------------------------------------------------------------- */

/* Opens count (1-10) recordings, slot i for channel i: file name, in-file channel number,
 * window. plugin null lets every plugin try; params (or null) with paramCount and openFlag go
 * to the plugin's open unchanged. 0 and *handle, or 1 / the failing channel's open result. */
TRIMEL_API int TRIMEL_OpenFile(const char *plugin, const char fileNames[][TRIMEL_PATH_SIZE],
                               const int32_t *channels, const TRIMEL_WINDOW *windows, int32_t count,
                               const TRIMEL_OPENPARAM *params, int32_t paramCount, int32_t openFlag,
                               TRIMEL_HANDLE *handle);
/* TRIMEL_OpenFile from ';'-separated lists: file names, decimal in-file channel numbers,
 * decimal window ids (at most 16 items each). A name of 260 bytes or more is refused, never
 * cut: its channel gets no file name and the open fails. count says how many channels are
 * opened. 1 at once when a list is null. */
TRIMEL_API int TRIMEL_OpenFileEx(const char *plugin, const char *fileNames, const char *channels,
                                 const char *windows, int32_t count, TRIMEL_HANDLE *handle);
/* Closes every channel and destroys the handle. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_CloseFile(TRIMEL_HANDLE handle);
/* Starts play (normal speed, from the current position). 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_Play(TRIMEL_HANDLE handle);
/* Stops every channel and the clock. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_Stop(TRIMEL_HANDLE handle);
/* Pauses (non-zero) or resumes (0); also leaves single stepping. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_Pause(TRIMEL_HANDLE handle, int32_t pause);
/* The pause flag; 0 for a null handle. */
TRIMEL_API int TRIMEL_IsPause(TRIMEL_HANDLE handle);
/* Rate code: 0 normal, 11-19 = 1.1x-1.9x, 1-10 and 20-31 = 2^code x (codes from 32 on count
 * modulo 32), negative = 1/(1-code) x. Every code plays to the end of the recordings: with an
 * end callback set, the position stops at the end (never beyond the handle's length, however
 * large the rate) and the callback comes once. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetPlayRate(TRIMEL_HANDLE handle, int32_t rate);
/* Seeks to ms milliseconds from the handle's time base. Like TRIMEL_Stop, TRIMEL_Play and
 * TRIMEL_SetFrameMode, it returns only when no picture or info frame of the old position is
 * still being handed to the host's callbacks (a callback running meanwhile is waited for), and
 * none reaches them afterwards. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetPlayTime(TRIMEL_HANDLE handle, int32_t ms);
/* Play position in ms from the time base. 0; 1 for a null handle or a null ms. */
TRIMEL_API int TRIMEL_GetPlayTime(TRIMEL_HANDLE handle, int32_t *ms);
/* Shows the first picture of every channel. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_PlayFirstFrame(TRIMEL_HANDLE handle);
/* One step; pauses. Every step counts from the picture each channel shows (not from the
 * frames read ahead): backward goes to the latest key frame before that picture; forward to
 * the next picture in display order (also right after a backward step: the group of pictures
 * is decoded again from its key frame, the pictures already shown are not handed out twice);
 * forward with keyOnly to the next key frame. Key pictures come out at once on streams with
 * B-frames. Afterwards the position (TRIMEL_GetPlayTime) is the earliest picture the channels
 * show. Always 1. */
TRIMEL_API int TRIMEL_PlayOneFrame(TRIMEL_HANDLE handle, int32_t backward, int32_t keyOnly);
/* backward value of TRIMEL_PlayOneFrame (an addition; any other non-zero value steps back by key
 * frames as above): exactly one picture back in display order, on every kind of stream. The
 * channel decodes from the key frame before the picture shown up to the picture before it;
 * only that picture is drawn and handed to the picture callback. The pictures decoded on the
 * way are kept (at most 64 per channel and 192 MiB per handle), so that a further step back
 * shows the one before from memory; a seek, Play, a frame mode or rate change drops them.
 * keyOnly is ignored. At the first picture of a recording the step shows nothing new. */
#define TRIMEL_STEP_BACK_PICTURE 2
/* Frame mode: 0 forward, 1 backward by key frames, 2 forward by key frames. A change takes the
 * position from the pictures shown (the earliest of the channels' pictures) and drops what the
 * channels read ahead: backward play shows the key frames before the picture shown, going
 * back with the clock (the first key frame too, when the clock reaches the beginning);
 * forward play goes on after it; forward by key frames shows the key frames after it, each
 * when the clock reaches it, and the end callback comes after the last one. 0; 1 for a null
 * handle, or when called from inside one of the handle's callbacks (nothing changes then). */
TRIMEL_API int TRIMEL_SetFrameMode(TRIMEL_HANDLE handle, int32_t mode);
/* Play mode: value 1 plays every frame only on the given channel. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetPlayMode(TRIMEL_HANDLE handle, int32_t channel, int32_t value);
/* Delivers the remaining info frames of every channel to the B-frame callback, on the calling
 * thread. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_ReadInfoFrame(TRIMEL_HANDLE handle);
/* The handle's file information (channel 0's, with the handle's begin, end and length).
 * 0; 1 for a null handle or record. */
TRIMEL_API int TRIMEL_GetFileInfo(TRIMEL_HANDLE handle, TRIMEL_FILEINFO *info);
/* The file information as text "YYYYMDhms,duration,value20,value24,begin_us,end_us" (date
 * and time numbers run together without padding) into a buffer of at least
 * TRIMEL_FILEINFO_TEXT_SIZE bytes. 0; 1 for a null handle or buffer (buffer untouched). */
TRIMEL_API int TRIMEL_GetFileInfoEx(TRIMEL_HANDLE handle, char *text);
/* Recorder information of channel 0's recording: the plugin's result; 1 for null. */
TRIMEL_API int TRIMEL_GetTerminalInfo(TRIMEL_HANDLE handle, TRIMEL_TERMINALINFO *info);
/* I/O names of channel 0's recording into the plugin-defined buffer: the plugin's result. */
TRIMEL_API int TRIMEL_GetIOName(TRIMEL_HANDLE handle, void *ioNames);
/* Picture size of a channel: 0 (outputs unchanged while no picture is known); 1 for a channel
 * outside 0-9, a null handle or null outputs. */
TRIMEL_API int TRIMEL_GetVideoSize(TRIMEL_HANDLE handle, int32_t channel, int32_t *width,
                                   int32_t *height);
/* First GPS record of a channel within maxReads reads: 0 when found, else 1. */
TRIMEL_API int TRIMEL_ReadFirstGPSInfo(TRIMEL_HANDLE handle, int32_t channel, int32_t maxReads,
                                       TRIMEL_GPSRECORD *record);
/* Sound of that channel only. Sound plays at the normal rate only and never under a still
 * picture: selected while paused or single stepping, it starts when TRIMEL_Pause(handle, 0)
 * resumes play (from the position then), and TRIMEL_PlayOneFrame pauses a playing sound like
 * TRIMEL_Pause. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_PlaySound(TRIMEL_HANDLE handle, int32_t channel);
/* All sound off. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_StopSound(TRIMEL_HANDLE handle);
/* Volume of every channel's sound output: 0 (silent) to 100 (the recorded level), handed
 * unchanged to the display library, which scales each sample by volume / 100. 0; 1 for a null
 * handle or a volume outside 0-100 (the volume then stays as it was). */
TRIMEL_API int TRIMEL_SetVolume(TRIMEL_HANDLE handle, int32_t volume);
/* Every channel's window re-fits itself. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_AdjustedWnd(TRIMEL_HANDLE handle);

/* ---- Per-channel display settings ----------------------------------------------------
 * Each goes to that channel's video window and from there to the display library function of
 * the same name (prismo.h). Result: the window's result; 1 for a null handle, a channel
 * outside 0-9 or a channel without a recording. */

/* On-screen text on a numbered line; colour 0x00BBGGRR. Channel -1: every channel, 0. */
TRIMEL_API int TRIMEL_ShowOSDText(TRIMEL_HANDLE handle, int32_t channel, int32_t line,
                                  const char *text, int32_t x, int32_t y, int32_t value,
                                  uint32_t colour);
TRIMEL_API int TRIMEL_SetPlayRect(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value);
TRIMEL_API int TRIMEL_SetMirrorMode(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE mode);
TRIMEL_API int TRIMEL_SetZoom(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a, TRIMEL_VALUE b,
                              TRIMEL_VALUE c);
/* The four values travel together as one 16-byte record. */
TRIMEL_API int TRIMEL_SetMosaics(TRIMEL_HANDLE handle, int32_t channel, int32_t v0, int32_t v1,
                                 int32_t v2, int32_t v3);
TRIMEL_API int TRIMEL_UpdateMosaics(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value);
TRIMEL_API int TRIMEL_SetRClickPt(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a,
                                  TRIMEL_VALUE b);
TRIMEL_API int TRIMEL_SetOffsetStart(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a,
                                     TRIMEL_VALUE b, TRIMEL_VALUE c);
TRIMEL_API int TRIMEL_SetOffsetEnd(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a,
                                   TRIMEL_VALUE b);
TRIMEL_API int TRIMEL_SplitScreen(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value);
/* Stores a value 0-4 in the channel (larger values are ignored). */
TRIMEL_API int TRIMEL_SetSplitScreenSound(TRIMEL_HANDLE handle, int32_t channel, int32_t value);

/* ---- Callbacks and notifications of a playback handle -------------------------------- */

/* Each stores (user, function); a null function unregisters. On return the function replaced
 * is not running on another thread and will not run again. 0; 1 for a null handle or when
 * called from inside one of the handle's own callbacks (nothing is changed then). */
TRIMEL_API int TRIMEL_SetEndCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                     TRIMEL_EndCallBack callback);
TRIMEL_API int TRIMEL_SetBFrameCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                        TRIMEL_BFrameCallBack callback);
TRIMEL_API int TRIMEL_SetDecCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                     TRIMEL_DecCallBack callback);
/* Two values for the display library's drawing callback of every channel window (a: the
 * callback, 0 removes it; b: its user value). Without a host window, a channel draws its
 * pictures only while such a callback is set. The display library calls it on the thread that
 * decodes, in the middle of drawing, with that channel's lock held: unlike the callbacks
 * above, it must not call this library's functions. */
TRIMEL_API int TRIMEL_SetDisplayCallBack(TRIMEL_HANDLE handle, TRIMEL_VALUE a, TRIMEL_VALUE b);
/* When a channel learns its picture size, message is posted to window with the channel index
 * as first parameter and 0 as second. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetMsgInitDraw(TRIMEL_HANDLE handle, TRIMEL_WINDOW window, uint32_t message);

/* ---- Picture capture ----------------------------------------------------------------- */

/* The channel's current picture to a BMP / JPEG file (24-bit BMP, bottom row first; JPEG of
 * the picture's own size), stamped with the watermark when that is enabled. 0 when the file
 * was written; 1 for a null handle, a channel outside 0-9 or without a recording, a channel
 * with no picture yet, or a file that could not be written (nothing is then left at path). */
TRIMEL_API int TRIMEL_CaptureBMP(TRIMEL_HANDLE handle, int32_t channel, const char *path);
TRIMEL_API int TRIMEL_CaptureJPEG(TRIMEL_HANDLE handle, int32_t channel, const char *path);

/* ---- Conversion handle --------------------------------------------------------------- */

/* Opens a conversion of count (1-10) recordings side by side: selector = plugin name (at most
 * 31 bytes) or null, file-name slots, in-file channel numbers, encode (non-zero: decode,
 * compose and encode with Xvid; 0: copy the H.264 frames), soundIndex = the recording whose
 * audio and info frames are kept, params / paramCount for the plugin's open, widths and
 * heights (count entries) receive each recording's picture size.
 * 0 and *handle, or the open's error. */
TRIMEL_API int TRIMEL_OpenConvert(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                                  const int32_t *channels, int32_t count, int32_t encode,
                                  int32_t soundIndex, const TRIMEL_OPENPARAM *params,
                                  int32_t paramCount, int32_t *widths, int32_t *heights,
                                  TRIMEL_HANDLE *handle);
/* An addition: TRIMEL_OpenConvert for recordings of different picture sizes (the cameras of
 * a camera group: front 1920x1080, rear 1280x720, ...), which TRIMEL_OpenConvert refuses
 * with 1. Each tile of the grid is as wide as the widest and as high as the highest picture
 * (rounded down to even); a picture of another size is scaled into its tile with its aspect
 * kept, centred between black bars. Recordings of one size convert exactly as with
 * TRIMEL_OpenConvert. widths and heights receive each recording's own picture size. */
TRIMEL_API int TRIMEL_OpenConvertFit(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                                     const int32_t *channels, int32_t count, int32_t encode,
                                     int32_t soundIndex, const TRIMEL_OPENPARAM *params,
                                     int32_t paramCount, int32_t *widths, int32_t *heights,
                                     TRIMEL_HANDLE *handle);
/* TRIMEL_OpenConvert from ';'-separated texts: selectorText = plugin name (cut to 31 bytes)
 * optionally followed by up to four numbers; namesText and channelsText at most 16 items;
 * paramsText (read only when paramCount is non-zero) at most 10 items of at most 39 bytes.
 * 1 at once when selectorText, namesText, channelsText or paramsText is null. */
TRIMEL_API int TRIMEL_OpenConvertEx(const char *selectorText, const char *namesText,
                                    const char *channelsText, int32_t count, int32_t encode,
                                    int32_t soundIndex, const char *paramsText, int32_t paramCount,
                                    int32_t *widths, int32_t *heights, TRIMEL_HANDLE *handle);
/* Opens a conversion that joins count recordings one after another, all read with the one
 * in-file channel number. 0 and *handle, or the open's error. */
TRIMEL_API int TRIMEL_OpenConvertMerge(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                                       int32_t channel, int32_t count, int32_t encode,
                                       const TRIMEL_OPENPARAM *params, int32_t paramCount,
                                       TRIMEL_HANDLE *handle);
/* Stores (user, callback) for the CONVERT_EVENT_* notices. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetConvertCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                         TRIMEL_ConvertCallBack callback);
/* Durations in ms of the first and the last recording of the conversion as their files give
 * them (side by side: recording 0 for both; either pointer may be null), so that a host checks
 * a range without opening the recordings again. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_GetConvertDurations(TRIMEL_HANDLE handle, int32_t *firstMs, int32_t *lastMs);
/* The conversion worker's short pause (pauseMs, at most 1000) after every 200 steps, which
 * leaves a desktop host's interface the processor now and then: 0 turns it off (hosts without
 * an interface), a negative value takes the library settings file's [CONFIG] ConvertPauseMs
 * again (5 when not set). Applies from the next TRIMEL_StartConvert. 0; 1 for a null handle
 * or while a conversion runs. */
TRIMEL_API int TRIMEL_SetConvertPause(TRIMEL_HANDLE handle, int32_t pauseMs);
/* Converts startMs..endMs (from the master recording's start) into the file outputPath: an MP4
 * file when its name ends in ".mp4" (any case), else an AVI file. MP4 takes copied H.264 or
 * H.265 frames at their own times (encode = 0) or the pictures encoded with libx264 (encode
 * nonzero; [CONFIG] H264Quality, H264Preset, H264Threads of libtrimel.ini), the sound as AAC
 * and the GPS position of each info frame as a timed text track (NMEA RMC sentences); the
 * index is at the front (faststart). The value is kept without effect. 0; 1 for a null handle, a
 * running conversion, a file that cannot be created or a conversion thread that cannot be started
 * (TRIMEL_GetConvertError says which). */
TRIMEL_API int TRIMEL_StartConvert(TRIMEL_HANDLE handle, int32_t startMs, int32_t endMs,
                                   const char *outputPath, intptr_t value);
/* Stops the conversion and completes the file (written under a temporary name beside
 * outputPath, renamed to outputPath here; what was converted before a failure is kept). 0 when
 * the file is complete (also when cut at its size limit); 1 for a null handle, or when the
 * conversion failed or the file could not be completed (TRIMEL_GetConvertError says why). */
TRIMEL_API int TRIMEL_StopConvert(TRIMEL_HANDLE handle);
/* Stops (as TRIMEL_StopConvert), closes and destroys the converter. 0; 1 for a null handle or
 * when the stop returned 1. */
TRIMEL_API int TRIMEL_CloseConvert(TRIMEL_HANDLE handle);
/* The reason the last conversion failed or was cut ("disk full", "file size limit reached",
 * ...), zero-terminated and cut to size bytes; "" when none. 0; 1 for a null handle, a null
 * text or a size below 1. */
TRIMEL_API int TRIMEL_GetConvertError(TRIMEL_HANDLE handle, char *text, int32_t size);
/* The frame-mark verdict of the last conversion (complete after TRIMEL_StopConvert): every
 * video frame it read from recordings that declare frame marks is checked by their plugin. */
typedef struct TRIMEL_MARKVERDICT {
    int32_t marked;   /* nonzero: at least one recording declares frame marks */
    uint32_t frames;  /* frames checked */
    uint32_t good;    /* with a mark that matched */
    uint32_t missing; /* without a mark */
    uint32_t bad;     /* with a mark that did not match */
    char text[240];   /* the verdict in words, zero-terminated ("all 250 frames carry good
                       * marks", "250 frames: 240 with good marks, 0 without marks, 10 with bad
                       * marks (at 4.000 s, ...)", "the recordings carry no frame marks") */
} TRIMEL_MARKVERDICT;
/* Telemetry drawn into each camera's tile of a re-encoding conversion (Xvid or H.264), as
 * white text with a black outline in its top-left corner: the UTC time, the speed and the
 * position of the sound recording's latest GPS fix, and the camera's name. */
#define TRIMEL_OVERLAY_TIME 1
#define TRIMEL_OVERLAY_SPEED 2
#define TRIMEL_OVERLAY_POSITION 4
#define TRIMEL_OVERLAY_CAMERA 8
#define TRIMEL_OVERLAY_MPH 16 /* the speed in mph instead of km/h */
/* Sets the overlay (TRIMEL_OVERLAY_* bits, 0 for none) of the following starts; a copy (encode
 * 0) draws nothing. 0; 1 for a null handle, a running conversion or unknown bits. */
TRIMEL_API int TRIMEL_SetConvertOverlay(TRIMEL_HANDLE handle, int32_t items);
/* Fills *verdict. 0; 1 for a null handle or a null verdict. */
TRIMEL_API int TRIMEL_GetConvertVerdict(TRIMEL_HANDLE handle, TRIMEL_MARKVERDICT *verdict);

/* ---- GPS data separation handle ------------------------------------------------------ */

/* Opens one recording (plugin name or null, file, in-file channel, one open parameter or
 * null) for reading its audio and info frames. 0 and *handle, or the open's error. */
TRIMEL_API int TRIMEL_OpenGPSDataSeparation(const char *plugin, const char *fileName,
                                            int32_t channel, const TRIMEL_OPENPARAM *param,
                                            TRIMEL_HANDLE *handle);
/* Store (user, callback). 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_SetGPSDataMsgCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                            TRIMEL_GPSDataMsgCallBack callback);
TRIMEL_API int TRIMEL_SetGPSDataFrameCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                                              TRIMEL_GPSDataFrameCallBack callback);
/* Starts the separation thread. 0; 1 for a null handle or when it already runs. */
TRIMEL_API int TRIMEL_StartSeparation(TRIMEL_HANDLE handle);
/* Stops the thread without the end message. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_StopSeparation(TRIMEL_HANDLE handle);
/* Stops and releases the handle. 0; 1 for a null handle. */
TRIMEL_API int TRIMEL_CloseSeparation(TRIMEL_HANDLE handle);

/* ---- Kept for compatibility ---------------------------------------------------------- */

/* Ignore their values: TRIMEL_SetDDrawParam and TRIMEL_SetDxva2Mode return 0,
 * TRIMEL_SetMinPlayRate returns 1, TRIMEL_PlayOneByOne returns 1 for 0 and 0 otherwise. */
TRIMEL_API int TRIMEL_SetDDrawParam(int32_t value);
TRIMEL_API int TRIMEL_SetDxva2Mode(int32_t value);
TRIMEL_API int TRIMEL_SetMinPlayRate(int32_t a, int32_t b);
TRIMEL_API int TRIMEL_PlayOneByOne(int32_t value);

#ifdef __cplusplus
} /* extern "C" */
#endif

FOLIX_STATIC_ASSERT(TRIMEL_INFO_HAS_MOTION == FOLIX_INFO_HAS_MOTION, "motion flag as in folix.h");
FOLIX_STATIC_ASSERT(TRIMEL_MOTION_ACCEL == FOLIX_MOTION_ACCEL, "motion kinds as in folix.h");
FOLIX_STATIC_ASSERT(TRIMEL_MOTION_GYRO == FOLIX_MOTION_GYRO, "motion kinds as in folix.h");
FOLIX_STATIC_ASSERT(TRIMEL_MOTION_ACCEL_CAMERA == FOLIX_MOTION_ACCEL_CAMERA,
                    "motion kinds as in folix.h");

#endif /* TRIMEL_H */
