/* A display library that has only some functions: opening, closing, the channel index and
 * on-screen text, which it records for the test to read back (prismo_partial_last_osd). */
#include <string.h>

#include "prismo.h"

static struct {
    int line, x, y, value;
    uint32_t colour;
    char text[64];
} g_osd;

int PRISMO_DWOpenDraw(PRISMO_HANDLE *handle) {
    *handle = 42;
    return 0;
}

int PRISMO_DWCloseDraw(PRISMO_HANDLE handle) { return handle == 42 ? 0 : 1; }

int PRISMO_DWSetIndex(PRISMO_HANDLE handle, int channelIndex) {
    return handle == 42 && channelIndex >= 0 ? 0 : 1;
}

int PRISMO_DWSetOSDText(PRISMO_HANDLE handle, int line, const char *text, int x, int y, int value,
                        uint32_t colour) {
    g_osd.line = line;
    g_osd.x = x;
    g_osd.y = y;
    g_osd.value = value;
    g_osd.colour = colour;
    strncpy(g_osd.text, text != NULL ? text : "(null)", sizeof g_osd.text - 1);
    return handle == 42 ? 0 : 1;
}

/* The arguments of the last PRISMO_DWSetOSDText call. */
PRISMO_EXPORT void prismo_partial_last_osd(int *line, const char **text, int *x, int *y, int *value,
                                           uint32_t *colour) {
    *line = g_osd.line;
    *text = g_osd.text;
    *x = g_osd.x;
    *y = g_osd.y;
    *value = g_osd.value;
    *colour = g_osd.colour;
}
