/* A display library that has only some functions: opening, closing and the channel index. */
#include "prismo.h"

static int g_index = -1;

int PRISMO_DWOpenDraw(PRISMO_HANDLE *handle) {
    *handle = 42;
    return 0;
}

int PRISMO_DWCloseDraw(PRISMO_HANDLE handle) { return handle == 42 ? 0 : 1; }

int PRISMO_DWSetIndex(PRISMO_HANDLE handle, int channelIndex) {
    g_index = channelIndex;
    return handle == 42 && g_index == channelIndex ? 0 : 1;
}
