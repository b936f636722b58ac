#include "api/text_lists.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/paths.h"

std::vector<std::string> CTextLists::Split(const char *text) {
    std::vector<std::string> items;
    trimel::SplitList(text ? text : "", ';', items);
    return items;
}

int64_t CTextLists::ParseInteger(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulate as a negative number so that INT64_MIN is reachable without overflow.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        if (value < (kMin + digit) / 10) {
            value = kMin;
            while (p[1] >= '0' && p[1] <= '9') ++p;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

size_t CTextLists::FillSlots(const char *text, char *slots, size_t slotSize, size_t maxSlots,
                             LongItems longItems) {
    if (!slots || slotSize == 0) return 0;
    std::vector<std::string> items = Split(text);
    size_t count = std::min(items.size(), maxSlots);
    for (size_t i = 0; i < count; ++i) {
        char *slot = slots + i * slotSize;
        std::memset(slot, 0, slotSize);
        const bool fits = items[i].size() < slotSize;
        if (fits || longItems == LongItems::kCut)
            std::memcpy(slot, items[i].data(), std::min(items[i].size(), slotSize - 1));
    }
    return count;
}

size_t CTextLists::FillIntegers(const char *text, int32_t *values, size_t maxValues) {
    if (!values) return 0;
    std::vector<std::string> items = Split(text);
    size_t count = std::min(items.size(), maxValues);
    for (size_t i = 0; i < count; ++i) {
        int64_t v = ParseInteger(items[i].c_str());
        v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
        values[i] = static_cast<int32_t>(v);
    }
    return count;
}

size_t CTextLists::FillWindows(const char *text, TRIMEL_WINDOW *values, size_t maxValues) {
    if (!values) return 0;
    std::vector<std::string> items = Split(text);
    size_t count = std::min(items.size(), maxValues);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<TRIMEL_WINDOW>(ParseInteger(items[i].c_str()));
    return count;
}
