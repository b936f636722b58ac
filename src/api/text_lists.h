// CTextLists: turns the ';'-separated text lists of the text-argument open functions into the
// fixed arrays the open operations take. Items beyond the slots are dropped and long items cut,
// so no list can overflow its array. Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trimel.h"

class CTextLists {
  public:
    // The items of text split at ';': empty items stay, a trailing ';' adds an empty item.
    static std::vector<std::string> Split(const char *text);

    // The atoi rule: leading blanks, optional sign, decimal digits; anything else ends the
    // number, no digits give 0. Values beyond the int64 range saturate.
    static int64_t ParseInteger(const char *text);

    // What becomes of an item of slotSize bytes or more: cut to slotSize - 1 bytes, or left
    // out so that its slot stays empty (all zero), for paths, where a cut one could name
    // another file.
    enum class LongItems { kCut, kLeaveEmpty };

    // Copies the first maxSlots items of text into consecutive slots of slotSize bytes, each
    // zero-filled first. Returns the number of slots written.
    static size_t FillSlots(const char *text, char *slots, size_t slotSize, size_t maxSlots,
                            LongItems longItems = LongItems::kCut);

    // Reads the first maxValues items of text with the atoi rule (saturated to int32).
    static size_t FillIntegers(const char *text, int32_t *values, size_t maxValues);

    // Reads the first maxValues items of text with the atoi rule as window ids.
    static size_t FillWindows(const char *text, TRIMEL_WINDOW *values, size_t maxValues);
};
