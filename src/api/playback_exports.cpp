// Exported functions of the playback handle. The layer checks the handle, the channel index
// and the host's pointers, builds and destroys the CMulPlay behind each handle, turns the text
// lists of TRIMEL_OpenFileEx into arrays and formats TRIMEL_GetFileInfoEx; every other step
// is CMulPlay's. Called on the host's threads.
#include <cstring>

#include "api/file_info_text.h"
#include "api/handle_model.h"
#include "api/text_lists.h"
#include "prismo.h"
#include "trimel.h"

#include "common/callback_scope.h"
#include "playback/mul_play.h"

namespace {

using Names = const char (*)[TRIMEL_PATH_SIZE];

bool IsChannel(int32_t channel) { return channel >= 0 && channel < TRIMEL_MAX_CHANNELS; }

template <typename Fn>
int OnPlayback(TRIMEL_HANDLE handle, Fn &&fn) {
    return trimel::CallOnHandle<CMulPlay>(handle, 1, fn);
}

// Per-channel forwarding: 1 for a channel outside 0-9 before the handle is touched.
template <typename Fn>
int OnChannel(TRIMEL_HANDLE handle, int32_t channel, Fn &&fn) {
    if (!IsChannel(channel)) return 1;
    return OnPlayback(handle, fn);
}

int OpenPlayback(const char *plugin, Names fileNames, const int32_t *channels,
                 const TRIMEL_WINDOW *windows, int32_t count, const TRIMEL_OPENPARAM *params,
                 int32_t paramCount, int32_t openFlag, TRIMEL_HANDLE *handle) {
    if (count < 1 || count > TRIMEL_MAX_CHANNELS) return 1;
    if (!fileNames || !channels || !windows) return 1;
    if (!params) paramCount = 0;  // a count without records would send the plugin reading
    return trimel::OpenHandle<CMulPlay>(handle, [&](CMulPlay &play) {
        return play.Open(plugin, fileNames, channels, windows, count, params, paramCount, openFlag);
    });
}

}  // namespace

extern "C" {

int TRIMEL_OpenFile(const char *plugin, const char fileNames[][TRIMEL_PATH_SIZE],
                    const int32_t *channels, const TRIMEL_WINDOW *windows, int32_t count,
                    const TRIMEL_OPENPARAM *params, int32_t paramCount, int32_t openFlag,
                    TRIMEL_HANDLE *handle) {
    return OpenPlayback(plugin, fileNames, channels, windows, count, params, paramCount, openFlag,
                        handle);
}

int TRIMEL_OpenFileEx(const char *plugin, const char *fileNames, const char *channels,
                      const char *windows, int32_t count, TRIMEL_HANDLE *handle) {
    if (!fileNames || !channels || !windows) return 1;
    return trimel::CallGuarded(1, [&]() {
        char names[TRIMEL_MAX_LIST_ITEMS][TRIMEL_PATH_SIZE] = {};
        int32_t channelNumbers[TRIMEL_MAX_LIST_ITEMS] = {};
        TRIMEL_WINDOW windowIds[TRIMEL_MAX_LIST_ITEMS] = {};
        // A name too long for its slot is refused (the slot stays empty and that channel's
        // open fails), never cut to a shorter name that may be another file.
        CTextLists::FillSlots(fileNames, &names[0][0], TRIMEL_PATH_SIZE, TRIMEL_MAX_LIST_ITEMS,
                              CTextLists::LongItems::kLeaveEmpty);
        CTextLists::FillIntegers(channels, channelNumbers, TRIMEL_MAX_LIST_ITEMS);
        CTextLists::FillWindows(windows, windowIds, TRIMEL_MAX_LIST_ITEMS);
        return OpenPlayback(plugin, names, channelNumbers, windowIds, count, nullptr, 0, 0, handle);
    });
}

int TRIMEL_CloseFile(TRIMEL_HANDLE handle) {
    // Not from inside one of the handle's own callbacks: the close would wait for the very
    // thread the callback runs on. The handle stays open.
    if (handle != nullptr && CCallbackScope::IsInside(handle)) return 1;
    return trimel::CloseHandle<CMulPlay>(handle, [](CMulPlay &play) { return play.Close(); });
}

int TRIMEL_Play(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.Play(); });
}

int TRIMEL_Stop(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.Stop(); });
}

int TRIMEL_Pause(TRIMEL_HANDLE handle, int32_t pause) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.Pause(pause); });
}

int TRIMEL_IsPause(TRIMEL_HANDLE handle) {
    return trimel::CallOnHandle<CMulPlay>(handle, 0, [](CMulPlay &play) { return play.IsPause(); });
}

int TRIMEL_SetPlayRate(TRIMEL_HANDLE handle, int32_t rate) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetPlayRate(rate); });
}

int TRIMEL_SetPlayTime(TRIMEL_HANDLE handle, int32_t ms) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetPlayTime(ms); });
}

int TRIMEL_GetPlayTime(TRIMEL_HANDLE handle, int32_t *ms) {
    if (!ms) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) { return play.GetPlayTime(ms); });
}

int TRIMEL_PlayFirstFrame(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.PlayFirstFrame(); });
}

int TRIMEL_PlayOneFrame(TRIMEL_HANDLE handle, int32_t backward, int32_t keyOnly) {
    // Any non-zero backward value other than the one-picture step goes back by key frames;
    // keyOnly counts only forward.
    const FrameStep step = backward == TRIMEL_STEP_BACK_PICTURE ? FrameStep::kBackOnePicture
                           : backward != 0                      ? FrameStep::kBackToKey
                           : keyOnly != 0                       ? FrameStep::kForwardToKey
                                                                : FrameStep::kForward;
    return OnPlayback(handle, [&](CMulPlay &play) { return play.PlayOneFrame(step); });
}

int TRIMEL_SetFrameMode(TRIMEL_HANDLE handle, int32_t mode) {
    return OnPlayback(
        handle, [&](CMulPlay &play) { return play.SetFrameMode(static_cast<FrameMode>(mode)); });
}

int TRIMEL_SetPlayMode(TRIMEL_HANDLE handle, int32_t channel, int32_t value) {
    return OnPlayback(handle, [&](CMulPlay &play) {
        return play.SetPlayMode(channel, static_cast<PlayMode>(value));
    });
}

int TRIMEL_ReadInfoFrame(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.ReadInfoFrame(); });
}

int TRIMEL_GetFileInfo(TRIMEL_HANDLE handle, TRIMEL_FILEINFO *info) {
    if (!info) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) { return play.GetFileInfo(info); });
}

int TRIMEL_GetFileInfoEx(TRIMEL_HANDLE handle, char *text) {
    if (!text) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) {
        TRIMEL_FILEINFO info;
        std::memset(&info, 0, sizeof info);
        int result = play.GetFileInfo(&info);
        if (result != 0) return result;  // the host's buffer stays untouched
        trimel::FormatFileInfoText(info, text);
        return 0;
    });
}

int TRIMEL_GetTerminalInfo(TRIMEL_HANDLE handle, TRIMEL_TERMINALINFO *info) {
    if (!info) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) { return play.GetTerminalInfo(info); });
}

int TRIMEL_GetIOName(TRIMEL_HANDLE handle, void *ioNames) {
    if (!ioNames) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) { return play.GetIOName(ioNames); });
}

int TRIMEL_GetVideoSize(TRIMEL_HANDLE handle, int32_t channel, int32_t *width, int32_t *height) {
    if (!width || !height) return 1;
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.GetVideoSize(channel, width, height); });
}

int TRIMEL_ReadFirstGPSInfo(TRIMEL_HANDLE handle, int32_t channel, int32_t maxReads,
                            TRIMEL_GPSRECORD *record) {
    if (!record) return 1;
    return OnChannel(handle, channel, [&](CMulPlay &play) {
        return play.ReadFirstGPSInfo(channel, maxReads, record);
    });
}

int TRIMEL_PlaySound(TRIMEL_HANDLE handle, int32_t channel) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.PlaySound(channel); });
}

int TRIMEL_StopSound(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.StopSound(); });
}

int TRIMEL_SetVolume(TRIMEL_HANDLE handle, int32_t volume) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetVolume(volume); });
}

int TRIMEL_AdjustedWnd(TRIMEL_HANDLE handle) {
    return OnPlayback(handle, [](CMulPlay &play) { return play.AdjustedWnd(); });
}

int TRIMEL_ShowOSDText(TRIMEL_HANDLE handle, int32_t channel, int32_t line, const char *text,
                       int32_t x, int32_t y, int32_t value, uint32_t colour) {
    if (channel != TRIMEL_ALL_CHANNELS && !IsChannel(channel)) return 1;
    return OnPlayback(handle, [&](CMulPlay &play) {
        return play.ShowOSDText(channel, line, text, x, y, value, colour);
    });
}

int TRIMEL_SetPlayRect(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetPlayRect(channel, value); });
}

int TRIMEL_SetMirrorMode(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE mode) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetMirrorMode(channel, mode); });
}

int TRIMEL_SetZoom(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a, TRIMEL_VALUE b,
                   TRIMEL_VALUE c) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetZoom(channel, a, b, c); });
}

int TRIMEL_SetMosaics(TRIMEL_HANDLE handle, int32_t channel, int32_t v0, int32_t v1, int32_t v2,
                      int32_t v3) {
    const PRISMO_MOSAIC mosaic{v0, v1, v2, v3};
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetMosaics(channel, mosaic); });
}

int TRIMEL_UpdateMosaics(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.UpdateMosaics(channel, value); });
}

int TRIMEL_SetRClickPt(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a, TRIMEL_VALUE b) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetRClickPt(channel, a, b); });
}

int TRIMEL_SetOffsetStart(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a, TRIMEL_VALUE b,
                          TRIMEL_VALUE c) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetOffsetStart(channel, a, b, c); });
}

int TRIMEL_SetOffsetEnd(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE a, TRIMEL_VALUE b) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetOffsetEnd(channel, a, b); });
}

int TRIMEL_SplitScreen(TRIMEL_HANDLE handle, int32_t channel, TRIMEL_VALUE value) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SplitScreen(channel, value); });
}

int TRIMEL_SetSplitScreenSound(TRIMEL_HANDLE handle, int32_t channel, int32_t value) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.SetSplitScreenSound(channel, value); });
}

int TRIMEL_SetEndCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user, TRIMEL_EndCallBack callback) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetEndCallBack(user, callback); });
}

int TRIMEL_SetBFrameCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                             TRIMEL_BFrameCallBack callback) {
    return OnPlayback(handle,
                      [&](CMulPlay &play) { return play.SetInfoFrameCallBack(user, callback); });
}

int TRIMEL_SetDecCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user, TRIMEL_DecCallBack callback) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetDecCallBack(user, callback); });
}

int TRIMEL_SetDisplayCallBack(TRIMEL_HANDLE handle, TRIMEL_VALUE a, TRIMEL_VALUE b) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetDisplayCallBack(a, b); });
}

int TRIMEL_SetMsgInitDraw(TRIMEL_HANDLE handle, TRIMEL_WINDOW window, uint32_t message) {
    return OnPlayback(handle, [&](CMulPlay &play) { return play.SetMsgInitDraw(window, message); });
}

int TRIMEL_CaptureBMP(TRIMEL_HANDLE handle, int32_t channel, const char *path) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.CaptureBMP(channel, path); });
}

int TRIMEL_CaptureJPEG(TRIMEL_HANDLE handle, int32_t channel, const char *path) {
    return OnChannel(handle, channel,
                     [&](CMulPlay &play) { return play.CaptureJPEG(channel, path); });
}

}  // extern "C"
