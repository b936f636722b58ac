/* trimel.h must serve C hosts as well: this file compiles it as C11 and takes the address of
 * the kinds of declaration a host uses. The calls sit under sizeof: checked, never made. */
#include "trimel.h"

static void OnEnd(int32_t reason, TRIMEL_USER user) {
    (void)reason;
    (void)user;
}

int TrimelHeaderFromC(void) {
    char names[2][TRIMEL_PATH_SIZE] = {"a", "b"};
    int32_t channels[2] = {0, 1};
    TRIMEL_WINDOW windows[2] = {0, 0};
    TRIMEL_HANDLE handle = 0;
    TRIMEL_EndCallBack end = OnEnd;
    (void)sizeof(TRIMEL_OpenFile(0, names, channels, windows, 2, 0, 0, 0, &handle));
    (void)sizeof(TRIMEL_SetEndCallBack(handle, 1, end));
    return end != 0 && sizeof(TRIMEL_FILEINFO) == 48 && sizeof(TRIMEL_GPSRECORD) == 44;
}
