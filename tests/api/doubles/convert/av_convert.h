// Test double of CAVConvert for the export-layer tests: records each forwarded operation in
// HandleProbe and keeps what the opens received. Single-threaded tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/doubles/probe.h"
#include "trimel.h"

// What the last open received.
struct ConvertOpenArgs {
    std::string selector;
    std::vector<std::string> names;
    std::vector<int32_t> channels;
    int32_t count = 0, encode = 0, soundIndex = 0;
    std::vector<std::string> params;  // the texts of the records the plugin may read
    int32_t paramCount = 0;
    bool fitTiles = false;
};

class CAVConvert {
  public:
    using OpenArgs = ConvertOpenArgs;
    static inline OpenArgs opened;

    CAVConvert() { ++HandleProbe::live; }
    ~CAVConvert() { --HandleProbe::live; }

    int Open(const char *selector, const char (*names)[TRIMEL_PATH_SIZE], const int32_t *channels,
             int32_t count, int32_t encode, int32_t soundIndex, const FOLIX_OPENPARAM *params,
             int32_t paramCount, int32_t *widths, int32_t *heights, bool fitTiles = false) {
        Keep(selector, names, count, params, paramCount);
        opened.fitTiles = fitTiles;
        for (int32_t i = 0; i < count; ++i) {
            opened.channels.push_back(channels[i]);
            widths[i] = 320;
            heights[i] = 240;
        }
        opened.encode = encode;
        opened.soundIndex = soundIndex;
        HandleProbe::Record("Open", count);
        return HandleProbe::openResult;
    }
    int OpenMerge(const char *selector, const char (*names)[TRIMEL_PATH_SIZE], int32_t channel,
                  int32_t count, int32_t encode, const FOLIX_OPENPARAM *params,
                  int32_t paramCount) {
        Keep(selector, names, count, params, paramCount);
        opened.channels.push_back(channel);
        opened.encode = encode;
        HandleProbe::Record("OpenMerge", count);
        return HandleProbe::openResult;
    }
    int SetCallBack(TRIMEL_USER u, TRIMEL_ConvertCallBack f) {
        return HandleProbe::Record("SetCallBack", u, f != nullptr);
    }
    void SetStartValue(intptr_t v) { startValue = v; }
    int SetPause(int32_t ms) { return HandleProbe::Record("SetPause", ms); }
    int GetDurations(int32_t *first, int32_t *last) const {
        if (first) *first = 1500;
        if (last) *last = 2500;
        return HandleProbe::Record("GetDurations", first != nullptr, last != nullptr);
    }
    int Start(int32_t s, int32_t e, const char *path) {
        return HandleProbe::Record("Start", s, e, path, startValue);
    }
    int Stop() { return HandleProbe::Record("Stop"); }
    std::string Failure() const {
        HandleProbe::Record("Failure");
        return "disk full";
    }
    int SetOverlay(int32_t items) { return HandleProbe::Record("SetOverlay", items); }
    struct MarkVerdict {
        bool marked = false;
        uint32_t frames = 0, good = 0, missing = 0, bad = 0;
        std::string text;
    };
    MarkVerdict Verdict() const {
        HandleProbe::Record("Verdict");
        return MarkVerdict{true, 3, 2, 0, 1, "3 frames: 2 with good marks"};
    }
    int Close() {
        ++HandleProbe::closes;
        return HandleProbe::Record("Close");
    }

  private:
    static void Keep(const char *selector, const char (*names)[TRIMEL_PATH_SIZE], int32_t count,
                     const FOLIX_OPENPARAM *params, int32_t paramCount) {
        opened = OpenArgs{};
        opened.selector = selector ? selector : "<null>";
        for (int32_t i = 0; i < count; ++i)
            opened.names.emplace_back(names[i], strnlen(names[i], TRIMEL_PATH_SIZE));
        opened.count = count;
        for (int32_t i = 0; params && i < paramCount; ++i)
            opened.params.emplace_back(params[i].text, strnlen(params[i].text, 40));
        opened.paramCount = paramCount;
    }
    intptr_t startValue = 0;
};
