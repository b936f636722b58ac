/* A display library that only records the start-up and watermark calls it receives, one line
 * per call, for the test to read back (display_journal_take). */
#include <stdio.h>
#include <string.h>

#include "prismo.h"

static char g_journal[4096];

static void Record(const char *line) {
    const size_t used = strlen(g_journal);
    snprintf(g_journal + used, sizeof g_journal - used, "%s\n", line);
}

int PRISMO_Initialize(void) {
    Record("Initialize");
    return 0;
}

int PRISMO_SetWatermarkFile(const char *imagePath) {
    char line[600];
    snprintf(line, sizeof line, "SetWatermarkFile %s", imagePath != NULL ? imagePath : "(null)");
    Record(line);
    return 0;
}

int PRISMO_EnableWatermark(int enable) {
    Record(enable ? "EnableWatermark 1" : "EnableWatermark 0");
    return 0;
}

/* The lines recorded since the last call; the journal is emptied. */
PRISMO_EXPORT const char *display_journal_take(void) {
    static char taken[sizeof g_journal];
    memcpy(taken, g_journal, sizeof taken);
    g_journal[0] = '\0';
    return taken;
}
