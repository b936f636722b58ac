/*
 * A host application built against an installed libtrimel: it initialises the library, asks
 * which plugin reads each sample file (one per recording plugin) and reads a recorder folder
 * through the .grec plugin. Exits 0 when everything matches, 1 with a message otherwise.
 *
 *   host FOLDER GREC MP4 RAW BEGIN_SECONDS
 *     FOLDER   recorder folder holding exactly one recording, GREC, of one camera
 *     MP4      an MP4 file, RAW an H.265 elementary stream
 *     BEGIN_SECONDS   GREC's begin time, seconds since 1970 (UTC)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "folix_kwn.h"
#include "trimel.h"

static int failures = 0;

static void Expect(int ok, const char *what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

static void ExpectPlugin(const char *file, const char *expected) {
    char plugin[TRIMEL_PATH_SIZE] = {0};
    const int rc = TRIMEL_CheckFileName(file, plugin);
    char what[2 * TRIMEL_PATH_SIZE + 64];
    snprintf(what, sizeof what, "%s is read by %s (got %d, '%s')", file, expected, rc, plugin);
    Expect(rc == 0 && strcmp(plugin, expected) == 0, what);
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: host FOLDER GREC MP4 RAW BEGIN_SECONDS\n");
        return 2;
    }
    const char *folder = argv[1], *grec = argv[2], *mp4 = argv[3], *raw = argv[4];
    const uint64_t beginUs = strtoull(argv[5], NULL, 10) * 1000000ull;

    Expect(TRIMEL_Initialize() == 0, "TRIMEL_Initialize");
    ExpectPlugin(grec, "libfolix_kwn.so");
    ExpectPlugin(mp4, "libfolix_mp4.so");
    ExpectPlugin(raw, "libfolix_pemu.so");

    char folderPlugin[TRIMEL_PATH_SIZE] = {0};
    Expect(TRIMEL_CheckFolder((uintptr_t)folder, 0, 0, 0, folderPlugin, 0, 0) == 0 &&
               strcmp(folderPlugin, "libfolix_kwn.so") == 0,
           "the recorder folder is read by libfolix_kwn.so");

    /* The search opens the recording: its cameras and times come from the file itself. */
    KWN_SEARCH query = {folder, 0, 0, 0, 0};
    KWN_FILEITEM items[2];
    memset(items, 0, sizeof items);
    uint32_t count = 2;
    const int rc = TRIMEL_SearchFile((uintptr_t)&query, "libfolix_kwn.so", (uintptr_t)items,
                                     (uintptr_t)&count);
    Expect(rc == 0 && count == 1, "the search finds the one recording");
    if (rc == 0 && count == 1) {
        printf("  %s: cameras 0x%x, %llu-%llu us, %llu bytes\n", items[0].path,
               items[0].channelMask, (unsigned long long)items[0].beginUs,
               (unsigned long long)items[0].endUs, (unsigned long long)items[0].size);
        Expect(strcmp(items[0].path, grec) == 0, "the recording's path");
        Expect(items[0].channelMask == 1, "the recording holds camera 0");
        Expect(items[0].beginUs == beginUs && items[0].endUs > beginUs, "the recording's times");
        Expect(items[0].size > 0, "the recording's size");
    }

    Expect(TRIMEL_UnInitialize() == 0, "TRIMEL_UnInitialize");
    return failures == 0 ? 0 : 1;
}
