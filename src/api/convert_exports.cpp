// Exported functions of the conversion handle. The layer checks the handle and the host's
// arrays, turns the texts of TRIMEL_OpenConvertEx into arrays cut to their slots, and builds
// and destroys the CAVConvert behind each handle; the conversion is CAVConvert's.
// Called on the host's threads.
#include "api/handle_model.h"
#include "api/text_lists.h"
#include "trimel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/av_convert.h"

namespace {

using Names = const char (*)[TRIMEL_PATH_SIZE];

// A side-by-side conversion composes at most ten recordings into one picture.
constexpr int32_t kMaxSideBySide = TRIMEL_MAX_CHANNELS;
// TRIMEL_OpenConvertEx takes at most ten open parameters.
constexpr int32_t kMaxOpenParams = 10;
// The plugin name of a selector text is cut to 31 characters.
constexpr size_t kSelectorSize = 32;

template <typename Fn>
int OnConvert(TRIMEL_HANDLE handle, Fn &&fn) {
    return trimel::CallOnHandle<CAVConvert>(handle, 1, fn);
}

// The converter reads count entries of every array and the sound recording's entry: reject
// what would reach beyond them.
bool SideBySideArgsValid(Names names, const int32_t *channels, int32_t count, int32_t soundIndex,
                         const int32_t *widths, const int32_t *heights) {
    if (count < 1 || count > kMaxSideBySide) return false;
    if (soundIndex < 0 || soundIndex >= count) return false;
    return names && channels && widths && heights;
}

int OpenSideBySide(const char *selector, Names names, const int32_t *channels, int32_t count,
                   int32_t encode, int32_t soundIndex, const TRIMEL_OPENPARAM *params,
                   int32_t paramCount, int32_t *widths, int32_t *heights, TRIMEL_HANDLE *handle,
                   bool fitTiles = false) {
    if (!SideBySideArgsValid(names, channels, count, soundIndex, widths, heights)) return 1;
    if (!params) paramCount = 0;
    return trimel::OpenHandle<CAVConvert>(handle, [&](CAVConvert &convert) {
        return convert.Open(selector, names, channels, count, encode, soundIndex, params,
                            paramCount, widths, heights, fitTiles);
    });
}

// A list whose items do not fit its slots would open other files or hand the plugin other
// parameters than the host wrote: such lists are refused rather than cut.
bool FitsSlots(const char *text, size_t slotSize, size_t maxSlots) {
    const std::vector<std::string> items = CTextLists::Split(text);
    if (items.size() > maxSlots) return false;
    for (const std::string &item : items)
        if (item.size() >= slotSize) return false;
    return true;
}

}  // namespace

extern "C" {

int TRIMEL_OpenConvert(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                       const int32_t *channels, int32_t count, int32_t encode, int32_t soundIndex,
                       const TRIMEL_OPENPARAM *params, int32_t paramCount, int32_t *widths,
                       int32_t *heights, TRIMEL_HANDLE *handle) {
    return OpenSideBySide(selector, names, channels, count, encode, soundIndex, params, paramCount,
                          widths, heights, handle);
}

int TRIMEL_OpenConvertFit(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                          const int32_t *channels, int32_t count, int32_t encode,
                          int32_t soundIndex, const TRIMEL_OPENPARAM *params, int32_t paramCount,
                          int32_t *widths, int32_t *heights, TRIMEL_HANDLE *handle) {
    return OpenSideBySide(selector, names, channels, count, encode, soundIndex, params, paramCount,
                          widths, heights, handle, true);
}

int TRIMEL_OpenConvertEx(const char *selectorText, const char *namesText, const char *channelsText,
                         int32_t count, int32_t encode, int32_t soundIndex, const char *paramsText,
                         int32_t paramCount, int32_t *widths, int32_t *heights,
                         TRIMEL_HANDLE *handle) {
    if (!selectorText || !namesText || !channelsText || !paramsText) return 1;
    return trimel::CallGuarded(1, [&]() {
        if (!FitsSlots(namesText, TRIMEL_PATH_SIZE, TRIMEL_MAX_LIST_ITEMS) ||
            !FitsSlots(channelsText, SIZE_MAX, TRIMEL_MAX_LIST_ITEMS) ||
            (paramCount != 0 && !FitsSlots(paramsText, sizeof(TRIMEL_OPENPARAM), kMaxOpenParams)))
            return 1;
        // Only the first item names the plugin; the numbers after it play no part here.
        char selector[kSelectorSize] = {};
        CTextLists::FillSlots(selectorText, selector, kSelectorSize, 1);
        char names[TRIMEL_MAX_LIST_ITEMS][TRIMEL_PATH_SIZE] = {};
        int32_t channels[TRIMEL_MAX_LIST_ITEMS] = {};
        CTextLists::FillSlots(namesText, &names[0][0], TRIMEL_PATH_SIZE, TRIMEL_MAX_LIST_ITEMS);
        CTextLists::FillIntegers(channelsText, channels, TRIMEL_MAX_LIST_ITEMS);
        TRIMEL_OPENPARAM params[kMaxOpenParams] = {};
        if (paramCount != 0)
            CTextLists::FillSlots(paramsText, params[0].text, sizeof(TRIMEL_OPENPARAM),
                                  kMaxOpenParams);
        // The count goes on as given, but never past the slots the plugin would read.
        if (paramCount < 0) paramCount = 0;
        if (paramCount > kMaxOpenParams) paramCount = kMaxOpenParams;
        return OpenSideBySide(selector, names, channels, count, encode, soundIndex, params,
                              paramCount, widths, heights, handle);
    });
}

int TRIMEL_OpenConvertMerge(const char *selector, const char names[][TRIMEL_PATH_SIZE],
                            int32_t channel, int32_t count, int32_t encode,
                            const TRIMEL_OPENPARAM *params, int32_t paramCount,
                            TRIMEL_HANDLE *handle) {
    if (count < 1 || !names) return 1;
    if (!params) paramCount = 0;
    return trimel::OpenHandle<CAVConvert>(handle, [&](CAVConvert &convert) {
        return convert.OpenMerge(selector, names, channel, count, encode, params, paramCount);
    });
}

int TRIMEL_SetConvertCallBack(TRIMEL_HANDLE handle, TRIMEL_USER user,
                              TRIMEL_ConvertCallBack callback) {
    return OnConvert(handle,
                     [&](CAVConvert &convert) { return convert.SetCallBack(user, callback); });
}

int TRIMEL_GetConvertDurations(TRIMEL_HANDLE handle, int32_t *firstMs, int32_t *lastMs) {
    return OnConvert(handle,
                     [&](CAVConvert &convert) { return convert.GetDurations(firstMs, lastMs); });
}

int TRIMEL_SetConvertPause(TRIMEL_HANDLE handle, int32_t pauseMs) {
    return OnConvert(handle, [&](CAVConvert &convert) { return convert.SetPause(pauseMs); });
}

int TRIMEL_StartConvert(TRIMEL_HANDLE handle, int32_t startMs, int32_t endMs,
                        const char *outputPath, intptr_t value) {
    if (!outputPath) return 1;
    return OnConvert(handle, [&](CAVConvert &convert) {
        convert.SetStartValue(value);
        return convert.Start(startMs, endMs, outputPath);
    });
}

int TRIMEL_StopConvert(TRIMEL_HANDLE handle) {
    return OnConvert(handle, [](CAVConvert &convert) { return convert.Stop(); });
}

int TRIMEL_GetConvertError(TRIMEL_HANDLE handle, char *text, int32_t size) {
    if (!text || size < 1) return 1;
    return OnConvert(handle, [&](CAVConvert &convert) {
        const std::string reason = convert.Failure();
        const size_t length = std::min(reason.size(), size_t(size) - 1);
        std::memcpy(text, reason.data(), length);
        text[length] = '\0';
        return 0;
    });
}

int TRIMEL_SetConvertOverlay(TRIMEL_HANDLE handle, int32_t items) {
    return OnConvert(handle, [&](CAVConvert &convert) { return convert.SetOverlay(items); });
}

int TRIMEL_GetConvertVerdict(TRIMEL_HANDLE handle, TRIMEL_MARKVERDICT *verdict) {
    if (!verdict) return 1;
    return OnConvert(handle, [&](CAVConvert &convert) {
        const CAVConvert::MarkVerdict taken = convert.Verdict();
        *verdict = TRIMEL_MARKVERDICT{};
        verdict->marked = taken.marked ? 1 : 0;
        verdict->frames = taken.frames;
        verdict->good = taken.good;
        verdict->missing = taken.missing;
        verdict->bad = taken.bad;
        std::snprintf(verdict->text, sizeof verdict->text, "%s", taken.text.c_str());
        return 0;
    });
}

int TRIMEL_CloseConvert(TRIMEL_HANDLE handle) {
    return trimel::CloseHandle<CAVConvert>(handle,
                                           [](CAVConvert &convert) { return convert.Close(); });
}

}  // extern "C"
