/*
 * folix_kwn.h - what the .grec plugin libfolix_kwn.so adds to the FOLIX_* interface: the
 * meaning of the search and check values, the search result records, the I/O name buffer and
 * the status sub-record words. Hosts pass these values through TRIMEL_* search functions
 * unchanged. All records are plain C, natural alignment, 64-bit values in host byte order.
 *
 * Recorder folder (a storage card's layout):
 *   ROOT/YYYYMMDD/HHMMSS.grec   one folder per day (UTC date of the recording's begin),
 *                               one .grec file per recording period (its UTC begin time).
 * A file's times, cameras and status data come from the file itself, not from its name.
 *
 * Values (pointer-sized, as in folix.h):
 *   FOLIX_CheckFolder(folder, 0, 0, 0, 0, 0)
 *       0: `folder` (const char *) holds at least one day folder with a .grec file; 1: not.
 *   FOLIX_SearchDay(folder, yearMonth, dayMask)
 *       `yearMonth` = year * 100 + month (e.g. 202612); `dayMask` (uint32_t *) receives bit
 *       d - 1 set for each day d of that month with at least one recording.
 *   FOLIX_SearchFile(query, items, count)
 *       `query` (const KWN_SEARCH *); `items` (KWN_FILEITEM *, may be null when *count is 0);
 *       `count` (uint32_t *): on entry the capacity of `items`, on return the number of files
 *       found, which may exceed the capacity (then only the first `capacity` are written).
 *       Files are those overlapping the time range with a camera in the mask, by begin time.
 *   FOLIX_SearchAlarmFile(kindMask, query, items, count)
 *       As FOLIX_SearchFile, keeping files whose status data show an active status of a kind
 *       in `kindMask` (bit k = kind k; 0 = any kind). Without this function the library falls
 *       back to FOLIX_SearchFile(query, items, count).
 *   FOLIX_SearchEvent(query, events, count)
 *       `events` (KWN_EVENTITEM *), `count` as above: every period in which a status
 *       sub-record was active, in files matching the query, overlapping the time range.
 * Results: 0 success (also when nothing is found); 1 bad values; 2 not a recorder folder.
 *
 * Camera groups. Cameras that write one file per camera (front, rear, interior, ...) for each
 * moment are searched the same way; each recording then is a group of files. A query with
 * KWN_SEARCH_GROUPS in `flags` asks FOLIX_SearchFile for KWN_GROUPITEM records instead of
 * KWN_FILEITEM ones: the group as one recording (`item`, whose `path` is its first camera's
 * file and whose `channelMask` has bit n set for camera slot n present) and its files, one per
 * camera with the camera's name. Without the flag such a plugin answers KWN_FILEITEM records
 * (one per group, as above). A plugin that does not know a flag answers 1 (bad values); the
 * .grec plugin knows none, its files being one multi-camera recording each.
 */
#ifndef FOLIX_KWN_H
#define FOLIX_KWN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KWN_PATH_MAX 260

/* Status sub-record words (FOLIX_STATUSRECORD.words) as the .grec writer fills them. */
enum {
    KWN_WORD_KIND = 0,   /* status kind, 1..31 (KWN_KIND_*) */
    KWN_WORD_SOURCE = 1, /* alarm input, camera or sensor number */
    KWN_WORD_VALUE = 2,  /* a measured value (speed in km/h for over-speed, ...) */
    KWN_WORD_STATE = 3   /* > 0 while the status is active */
};
enum {
    KWN_KIND_ALARM_INPUT = 1,
    KWN_KIND_MOTION = 2,
    KWN_KIND_VIDEO_LOSS = 3,
    KWN_KIND_OVERSPEED = 4,
    KWN_KIND_PANIC = 5
};

typedef struct KWN_SEARCH {
    const char *folder;   /* recorder folder (ROOT) */
    uint64_t beginUs;     /* time range in microseconds since 1970-01-01 00:00 UTC */
    uint64_t endUs;       /* exclusive; 0 = no end */
    uint32_t channelMask; /* bit n = camera n; 0 = every camera */
    uint32_t flags;       /* 0, or KWN_SEARCH_GROUPS */
} KWN_SEARCH;

#define KWN_SEARCH_GROUPS 1u

typedef struct KWN_FILEITEM {
    char path[KWN_PATH_MAX]; /* zero-terminated */
    uint32_t channelMask;    /* cameras in the file */
    uint64_t beginUs;
    uint64_t endUs;
    uint64_t size;     /* bytes */
    uint32_t kindMask; /* bit k: a status of kind k was active (FOLIX_SearchAlarmFile only) */
    uint32_t reserved;
} KWN_FILEITEM;

#define KWN_GROUP_FILES 10 /* at most one file per camera slot */
#define KWN_CAMERA_NAME 32

typedef struct KWN_GROUPFILE {
    char path[KWN_PATH_MAX];      /* zero-terminated */
    char camera[KWN_CAMERA_NAME]; /* "front", "rear", "interior", "left repeater", ... */
    uint32_t slot;                /* camera slot 0..9: the file's bit in the group's mask */
    uint32_t reserved;
    uint64_t beginUs; /* from the file's name (the camera's clock) */
    uint64_t endUs;   /* begin + the container's duration; begin when it cannot be read */
    uint64_t size;    /* bytes */
} KWN_GROUPFILE;

typedef struct KWN_GROUPITEM {
    KWN_FILEITEM item;  /* the whole group: earliest begin, latest end, bytes of all files */
    uint32_t fileCount; /* entries of `files` used, by slot */
    uint32_t reserved;
    KWN_GROUPFILE files[KWN_GROUP_FILES];
} KWN_GROUPITEM;

#ifdef __cplusplus
static_assert(sizeof(KWN_GROUPFILE) == 328 && sizeof(KWN_GROUPITEM) == 3584, "group record sizes");
#else
_Static_assert(sizeof(KWN_GROUPFILE) == 328 && sizeof(KWN_GROUPITEM) == 3584, "group record sizes");
#endif

typedef struct KWN_EVENTITEM {
    char path[KWN_PATH_MAX]; /* the file holding the event */
    uint64_t beginUs;        /* first info frame showing the status active */
    uint64_t endUs;          /* first info frame showing it inactive, or the file's last one */
    int16_t slot;            /* status sub-record 0..9 */
    int16_t kind;            /* KWN_WORD_KIND */
    int16_t source;          /* KWN_WORD_SOURCE */
    int16_t value;           /* KWN_WORD_VALUE when it became active */
} KWN_EVENTITEM;

/* I/O names filled by FOLIX_FEGetIOName, in the layout all our plugins use: an int32 count,
 * then that many 32-byte zero-terminated names. A .grec file has 16: its 8 alarm inputs, then
 * its 8 outputs (516 bytes in all). */
#define KWN_IO_INPUTS 8
#define KWN_IO_OUTPUTS 8
#define KWN_IO_NAME 32
typedef struct KWN_IONAMES {
    int32_t count; /* KWN_IO_INPUTS + KWN_IO_OUTPUTS */
    char names[KWN_IO_INPUTS + KWN_IO_OUTPUTS][KWN_IO_NAME];
} KWN_IONAMES;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FOLIX_KWN_H */
