/*
 * folix.h - the recording-plugin binary interface of libtrimel.
 *
 * A recording plugin is a shared library libfolix_NAME.so in a folder plugin/folix_NAME/
 * beside libtrimel.so. It exports some or all of the FOLIX_* functions below under these
 * plain C names; libtrimel looks each one up and uses a fixed fallback for any it lacks.
 * Result 0 means success everywhere. The records are fixed binary layouts (little-endian,
 * 4-byte packing) shared with the host through trimel.h; every offset is checked below.
 *
 * Threads: libtrimel calls the functions on one open file handle from one thread at a
 * time; different handles may be used from different threads at once.
 */
#ifndef FOLIX_H
#define FOLIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FOLIX_EXPORT __attribute__((visibility("default")))
#else
#define FOLIX_EXPORT
#endif

/* ---- Records ------------------------------------------------------------------------- */

/* Frame types. */
enum {
    FOLIX_FRAME_KEY = 0,   /* video key (I) frame */
    FOLIX_FRAME_VIDEO = 1, /* other video (P) frame */
    FOLIX_FRAME_AUDIO = 2, /* audio frame(s) */
    FOLIX_FRAME_INFO = 3   /* info frame: GPS and status data */
};

/* Request codes the caller may put in the second frame record's type field before a read. */
#define FOLIX_REQUEST_PLAIN 0u
#define FOLIX_REQUEST_INFO_ONLY 0xFF000011u /* only info frames are wanted */
#define FOLIX_REQUEST_PLAY_MODE 0xFF000022u /* read for play on the play-mode channel */

/* Video codec values of the file information record and FOLIX_FEGetVideoDecode. */
enum {
    FOLIX_VCODEC_ASK = 0,      /* ask FOLIX_FEGetVideoDecode */
    FOLIX_VCODEC_H264 = 1,     /* any value but 3 and 4 means H.264 */
    FOLIX_VCODEC_HEVC_KIT = 3, /* H.265 through the H.265 decoder kit */
    FOLIX_VCODEC_HEVC_AV = 4   /* H.265 through the general video decoder */
};

/* Audio codec values of FOLIX_FEGetWaveFormat; any other value is a voice-engine codec. */
enum {
    FOLIX_ACODEC_NONE = -1,
    FOLIX_ACODEC_AAC = 4,
    FOLIX_ACODEC_G711_ULAW = 5,
    FOLIX_ACODEC_G711_ALAW = 6
};

#pragma pack(push, 4)

/* One frame handed out by a read: 28 bytes. On 64-bit systems the data pointer takes the
 * offsets 8-15 (the 32-bit pointer and the unread word after it). */
typedef struct FOLIX_FRAME {
    uint64_t timestamp;  /* 0: microseconds since 1970-01-01 00:00 UTC */
    const uint8_t *data; /* 8: owned by the plugin, valid until the next call on the handle */
    uint32_t length;     /* 16: bytes; 0 = the record holds no frame */
    uint32_t reserved;   /* 20: not read by the library */
    uint32_t type;       /* 24: FOLIX_FRAME_*; in the second record also a request code */
} FOLIX_FRAME;

/* Windows SYSTEMTIME layout: eight unsigned 16-bit fields. */
typedef struct FOLIX_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} FOLIX_SYSTEMTIME;

/* File information: 48 bytes, filled by FOLIX_FEGetFileInfo. */
typedef struct FOLIX_FILEINFO {
    FOLIX_SYSTEMTIME beginTime; /* 0: begin of the recording */
    int32_t durationMs;         /* 16: duration in milliseconds */
    uint32_t value20;           /* 20: plugin's own value, shown by TRIMEL_GetFileInfoEx */
    uint32_t value24;           /* 24: plugin's own value, shown by TRIMEL_GetFileInfoEx */
    uint64_t beginTimestamp;    /* 28: microseconds on the frame time line */
    uint64_t endTimestamp;      /* 36: microseconds */
    uint8_t frameRate;          /* 44: frames per second; 0 means 25 */
    uint8_t videoCodec;         /* 45: FOLIX_VCODEC_*; 0 = ask FOLIX_FEGetVideoDecode */
    uint8_t frameRateNtsc;      /* 46: 1 = the rate is frameRate x 1000 / 1001 (29.97 for 30) */
    uint8_t reserved;           /* 47: not read */
} FOLIX_FILEINFO;

#pragma pack(pop)

#pragma pack(push, 2)
/* Windows WAVEFORMATEX: 18 bytes. */
typedef struct FOLIX_WAVEFORMATEX {
    uint16_t wFormatTag;      /* 0 */
    uint16_t nChannels;       /* 2 */
    uint32_t nSamplesPerSec;  /* 4 */
    uint32_t nAvgBytesPerSec; /* 8 */
    uint16_t nBlockAlign;     /* 12 */
    uint16_t wBitsPerSample;  /* 14 */
    uint16_t cbSize;          /* 16 */
} FOLIX_WAVEFORMATEX;
#pragma pack(pop)

/* Terminal (recorder) information: 100 bytes. The library reads only the watermark byte;
 * the text fields are zero-terminated and zero-padded, and carry what the recording tells. */
typedef struct FOLIX_TERMINALINFO {
    char deviceName[32];  /* 0: recorder or camera name */
    char model[32];       /* 32: recorder model */
    char serial[24];      /* 64: serial number or recorder id */
    uint8_t reserved1[2]; /* 88 */
    int8_t watermark;     /* 90: non-zero when frames carry marks FOLIX_CheckWaterMark verifies */
    uint8_t reserved2[9]; /* 91 */
} FOLIX_TERMINALINFO;

/* One open parameter: zero-terminated text of at most 39 characters. */
typedef struct FOLIX_OPENPARAM {
    char text[40];
} FOLIX_OPENPARAM;

/* Info frame payload (frame type 3), little-endian:
 *   0  uint16 flags: bit 0 a GPS record follows, bit 1 ten status sub-records follow
 *   2  uint16 not read
 *   4  FOLIX_GPSRECORD when bit 0 is set
 *   4, or 48 when bit 0 is set: ten FOLIX_STATUSRECORD when bit 1 is set */
#define FOLIX_INFO_HAS_GPS 0x0001u
#define FOLIX_INFO_HAS_STATUS 0x0002u
#define FOLIX_INFO_STATUS_COUNT 10
/* Bit 2: a motion section follows the GPS record and the status sub-records, at offset
 * 4 + (44 when bit 0 is set) + (240 when bit 1 is set): a uint32 block count, then that many
 * blocks, each a FOLIX_MOTIONBLOCK followed by its `count` FOLIX_MOTIONSAMPLE records. Sample k
 * of a block was taken at the frame's timestamp + k * periodUs. The library reads only bits 0
 * and 1 (so older hosts and the GPS text are unchanged) and hands the whole payload, motion
 * included, to the host's info-frame callback. A frame may carry motion alone (flags 4). */
#define FOLIX_INFO_HAS_MOTION 0x0004u

#pragma pack(push, 4)
/* GPS record: 44 bytes. */
typedef struct FOLIX_GPSRECORD {
    int32_t fix;       /* 0: 0 = no valid position */
    int32_t speedUnit; /* 4: 2 = miles per hour, anything else km/h */
    uint16_t course;   /* 8: course over ground, whole degrees */
    uint16_t speed100; /* 10: speed x 100 in the speed unit */
    double longitude;  /* 12: degrees, east positive */
    double latitude;   /* 20: degrees, north positive */
    uint8_t extra[16]; /* 28: further data, passed to the host unchanged */
} FOLIX_GPSRECORD;
#pragma pack(pop)

/* Motion block kinds. Axes are the camera's own, in the order it stores them. */
enum {
    FOLIX_MOTION_ACCEL = 1,       /* accelerometer, m/s^2 */
    FOLIX_MOTION_GYRO = 2,        /* gyroscope, rad/s */
    FOLIX_MOTION_ACCEL_CAMERA = 3 /* accelerometer in the camera's own unit (BlackVue) */
};

#pragma pack(push, 4)
/* Header of one motion block: 8 bytes. */
typedef struct FOLIX_MOTIONBLOCK {
    uint16_t kind;     /* 0: FOLIX_MOTION_* */
    uint16_t count;    /* 2: samples that follow */
    uint32_t periodUs; /* 4: time from one sample to the next */
} FOLIX_MOTIONBLOCK;

/* One motion sample: 12 bytes, little-endian IEEE floats. */
typedef struct FOLIX_MOTIONSAMPLE {
    float x, y, z;
} FOLIX_MOTIONSAMPLE;
#pragma pack(pop)

/* Status sub-record: 24 bytes; present when words[3] > 0. */
typedef struct FOLIX_STATUSRECORD {
    int16_t words[4];     /* 0, 2, 4, 6 */
    uint8_t reserved[16]; /* 8: not read */
} FOLIX_STATUSRECORD;

/* ---- Functions ----------------------------------------------------------------------- */

/* Open file handle of a plugin: pointer-sized, opaque to the library. */
typedef uintptr_t FOLIX_HANDLE;
/* The host's search and check values, passed through unchanged. */
typedef uintptr_t FOLIX_VALUE;

/* Called right after loading and before unloading; results ignored. */
typedef int FOLIX_Initialize_fn(void);
typedef FOLIX_Initialize_fn *FOLIX_Initialize_t;
typedef int FOLIX_UnInitialize_fn(void);
typedef FOLIX_UnInitialize_fn *FOLIX_UnInitialize_t;
/* 0: this plugin reads the file. Missing: 1. */
typedef int FOLIX_CheckFileName_fn(const char *path);
typedef FOLIX_CheckFileName_fn *FOLIX_CheckFileName_t;
/* 0 or 3: the folder is accepted. Missing: 1. */
typedef int FOLIX_CheckFolder_fn(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d,
                                 FOLIX_VALUE e, FOLIX_VALUE f);
typedef FOLIX_CheckFolder_fn *FOLIX_CheckFolder_t;
/* Result goes to the host. Missing: 1. */
typedef int FOLIX_SearchDay_fn(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
typedef FOLIX_SearchDay_fn *FOLIX_SearchDay_t;
typedef int FOLIX_SearchFile_fn(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
typedef FOLIX_SearchFile_fn *FOLIX_SearchFile_t;
typedef int FOLIX_SearchEvent_fn(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c);
typedef FOLIX_SearchEvent_fn *FOLIX_SearchEvent_t;
/* Missing: FOLIX_SearchFile with the last three values. */
typedef int FOLIX_SearchAlarmFile_fn(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d);
typedef FOLIX_SearchAlarmFile_fn *FOLIX_SearchAlarmFile_t;
/* 0: opened, *handle stored; 2: the file is this plugin's but cannot be read (try no other
 * plugin); anything else: not this plugin's. Missing: 1. */
typedef int FOLIX_FEOpenFile_fn(const char *path, int channel, const FOLIX_OPENPARAM *params,
                                int paramCount, int openFlag, FOLIX_HANDLE *handle);
typedef FOLIX_FEOpenFile_fn *FOLIX_FEOpenFile_t;
/* Release the handle / restart reading at the first frame. Missing: 1. */
typedef int FOLIX_FECloseFile_fn(FOLIX_HANDLE handle);
typedef FOLIX_FECloseFile_fn *FOLIX_FECloseFile_t;
typedef int FOLIX_FESeekBegin_fn(FOLIX_HANDLE handle);
typedef FOLIX_FESeekBegin_fn *FOLIX_FESeekBegin_t;
/* Fill the record. Missing: 1. */
typedef int FOLIX_FEGetFileInfo_fn(FOLIX_HANDLE handle, FOLIX_FILEINFO *info);
typedef FOLIX_FEGetFileInfo_fn *FOLIX_FEGetFileInfo_t;
typedef int FOLIX_FEGetTerminalInfo_fn(FOLIX_HANDLE handle, void *terminalInfo100);
typedef FOLIX_FEGetTerminalInfo_fn *FOLIX_FEGetTerminalInfo_t;
typedef int FOLIX_FEGetIOName_fn(FOLIX_HANDLE handle, void *ioNames);
typedef FOLIX_FEGetIOName_fn *FOLIX_FEGetIOName_t;
/* Wave format, extra value, audio codec (FOLIX_ACODEC_* or a voice codec), audio parameter.
 * Missing: 1. */
typedef int FOLIX_FEGetWaveFormat_fn(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format,
                                     uint32_t *extra, int32_t *audioCodec, int32_t *audioParam);
typedef FOLIX_FEGetWaveFormat_fn *FOLIX_FEGetWaveFormat_t;
/* Video codec when the file information's codec byte is 0. Missing: 1 and codec 0. */
typedef int FOLIX_FEGetVideoDecode_fn(FOLIX_HANDLE handle, int32_t *videoCodec);
typedef FOLIX_FEGetVideoDecode_fn *FOLIX_FEGetVideoDecode_t;
/* 0 with the next frame(s) in the two records; non-zero at the end. FOLIX_FEForwardIFrame
 * gives, call after call, the key frame before the one it gave last. Missing: 1. */
typedef int FOLIX_FEReadFrame_fn(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
typedef FOLIX_FEReadFrame_fn *FOLIX_FEReadFrame_t;
typedef int FOLIX_FEForwardIFrame_fn(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
typedef FOLIX_FEForwardIFrame_fn *FOLIX_FEForwardIFrame_t;
typedef int FOLIX_FEBackwardIFrame_fn(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second);
typedef FOLIX_FEBackwardIFrame_fn *FOLIX_FEBackwardIFrame_t;
/* The next read starts at the key frame for that time (microseconds, low and high halves).
 * Missing: 1. */
typedef int FOLIX_FESeekIFrame_fn(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh);
typedef FOLIX_FESeekIFrame_fn *FOLIX_FESeekIFrame_t;
/* 0: the frame's watermark is valid. Missing: 1. */
typedef int FOLIX_CheckWaterMark_fn(const uint8_t *data, uint32_t length);
typedef FOLIX_CheckWaterMark_fn *FOLIX_CheckWaterMark_t;
/* The frame types the next reads of the handle deliver: bit (1 << FOLIX_FRAME_*) set for each
 * type wanted, 0 for every type (as after the open). The plugin skips frames of other types
 * without reading or copying their data. 0 when the plugin skips them; non-zero when it does
 * not, and the caller drops what it does not want. Missing: the plugin delivers every type. */
typedef int FOLIX_FESetFrameTypes_fn(FOLIX_HANDLE handle, uint32_t types);
typedef FOLIX_FESetFrameTypes_fn *FOLIX_FESetFrameTypes_t;
/* 0: copied. Missing: the library makes a plain copy. */
typedef int FOLIX_FECopyFile_fn(const char *source, const char *destination, int failIfExists);
typedef FOLIX_FECopyFile_fn *FOLIX_FECopyFile_t;

/* X(name) for every plugin function, FOLIX_<name> with the types FOLIX_<name>_fn and
 * FOLIX_<name>_t above. The one list of the function set: the library's call table, the test
 * double and the test helpers all expand it. */
/* clang-format off */
#define FOLIX_FUNCTIONS(X) \
    X(Initialize) \
    X(UnInitialize) \
    X(CheckFileName) \
    X(CheckFolder) \
    X(SearchDay) \
    X(SearchFile) \
    X(SearchAlarmFile) \
    X(SearchEvent) \
    X(FEOpenFile) \
    X(FECloseFile) \
    X(FEGetWaveFormat) \
    X(FEGetFileInfo) \
    X(FEGetIOName) \
    X(FEGetTerminalInfo) \
    X(FEGetVideoDecode) \
    X(FESeekBegin) \
    X(FEReadFrame) \
    X(FESeekIFrame) \
    X(FEBackwardIFrame) \
    X(FEForwardIFrame) \
    X(CheckWaterMark) \
    X(FECopyFile) \
    X(FESetFrameTypes)
/* clang-format on */

/* Prototypes for plugin authors: a plugin defines any subset of these (with FOLIX_EXPORT). */
#define FOLIX_PROTOTYPE(name) FOLIX_EXPORT FOLIX_##name##_fn FOLIX_##name;
FOLIX_FUNCTIONS(FOLIX_PROTOTYPE)
#undef FOLIX_PROTOTYPE

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------------------- */
#ifdef __cplusplus
#define FOLIX_STATIC_ASSERT static_assert
#else
#define FOLIX_STATIC_ASSERT _Static_assert
#endif

FOLIX_STATIC_ASSERT(sizeof(FOLIX_FRAME) == 28, "frame record is 28 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FRAME, timestamp) == 0, "frame timestamp at 0");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FRAME, data) == 8, "frame data at 8");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FRAME, length) == 16, "frame length at 16");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FRAME, reserved) == 20, "frame reserved at 20");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FRAME, type) == 24, "frame type at 24");

FOLIX_STATIC_ASSERT(sizeof(FOLIX_SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");
FOLIX_STATIC_ASSERT(sizeof(FOLIX_FILEINFO) == 48, "file information is 48 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, durationMs) == 16, "duration at 16");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, value20) == 20, "value at 20");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, value24) == 24, "value at 24");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, beginTimestamp) == 28, "begin timestamp at 28");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, endTimestamp) == 36, "end timestamp at 36");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, frameRate) == 44, "frame rate at 44");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, videoCodec) == 45, "video codec at 45");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_FILEINFO, frameRateNtsc) == 46, "NTSC flag at 46");

FOLIX_STATIC_ASSERT(sizeof(FOLIX_WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, nChannels) == 2, "channels at 2");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, nSamplesPerSec) == 4, "rate at 4");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, nAvgBytesPerSec) == 8, "byte rate at 8");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, nBlockAlign) == 12, "block align at 12");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, wBitsPerSample) == 14, "bits at 14");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_WAVEFORMATEX, cbSize) == 16, "cbSize at 16");

FOLIX_STATIC_ASSERT(sizeof(FOLIX_TERMINALINFO) == 100, "terminal information is 100 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_TERMINALINFO, watermark) == 90, "watermark byte at 90");
FOLIX_STATIC_ASSERT(sizeof(FOLIX_OPENPARAM) == 40, "OpenParam is 40 bytes");

FOLIX_STATIC_ASSERT(sizeof(FOLIX_GPSRECORD) == 44, "GPS record is 44 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, speedUnit) == 4, "speed unit at 4");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, course) == 8, "course at 8");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, speed100) == 10, "speed at 10");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, longitude) == 12, "longitude at 12");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, latitude) == 20, "latitude at 20");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_GPSRECORD, extra) == 28, "further data at 28");
FOLIX_STATIC_ASSERT(sizeof(FOLIX_STATUSRECORD) == 24, "status sub-record is 24 bytes");
FOLIX_STATIC_ASSERT(sizeof(FOLIX_MOTIONBLOCK) == 8, "motion block header is 8 bytes");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_MOTIONBLOCK, count) == 2, "motion count at 2");
FOLIX_STATIC_ASSERT(offsetof(FOLIX_MOTIONBLOCK, periodUs) == 4, "motion period at 4");
FOLIX_STATIC_ASSERT(sizeof(FOLIX_MOTIONSAMPLE) == 12, "motion sample is 12 bytes");

#endif /* FOLIX_H */
