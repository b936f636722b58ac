#include "open_params.h"

#include <cstdio>

namespace {

constexpr int kMaxOffsetMinutes = 14 * 60;  // the widest time zones

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Minutes east of UTC in text ([+-]H[H][:MM]); false when text is not that.
bool ParseOffset(const std::string &text, int &minutes) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return false;
    size_t i = 1;
    int hours = 0;
    while (i < text.size() && IsDigit(text[i]) && i < 3) hours = hours * 10 + (text[i++] - '0');
    if (i == 1) return false;
    int mins = 0;
    if (i < text.size()) {
        if (text[i] != ':' || text.size() != i + 3 || !IsDigit(text[i + 1]) ||
            !IsDigit(text[i + 2]))
            return false;
        mins = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
        if (mins > 59) return false;
    }
    const int total = hours * 60 + mins;
    if (total > kMaxOffsetMinutes) return false;
    minutes = text[0] == '-' ? -total : total;
    return true;
}

}  // namespace

TRIMEL_OPENPARAM &COpenParams::UtcOffset() {
    static TRIMEL_OPENPARAM record{};
    return record;
}

bool &COpenParams::HasUtcOffset() {
    static bool has = false;
    return has;
}

bool COpenParams::SetUtcOffset(const std::string &text, std::string &error) {
    int minutes = 0;
    if (!ParseOffset(text, minutes)) {
        error = "--utc-offset needs +HH:MM or -HH:MM of at most 14 hours, not '" + text + "'";
        return false;
    }
    const int magnitude = minutes < 0 ? -minutes : minutes;
    std::snprintf(UtcOffset().text, sizeof UtcOffset().text, "utc_offset=%c%02d:%02d",
                  minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    HasUtcOffset() = true;
    return true;
}

const TRIMEL_OPENPARAM *COpenParams::Records() { return HasUtcOffset() ? &UtcOffset() : nullptr; }

int32_t COpenParams::Count() { return HasUtcOffset() ? 1 : 0; }
