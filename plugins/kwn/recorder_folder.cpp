#include "recorder_folder.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>

#include "grec_reader.h"
#include "info_frame.h"

namespace fs = std::filesystem;

namespace {

bool ParseDay(const std::string &name, int &y, int &m, int &d) {
    if (name.size() != 8 || !std::all_of(name.begin(), name.end(), ::isdigit)) return false;
    y = std::stoi(name.substr(0, 4));
    m = std::stoi(name.substr(4, 2));
    d = std::stoi(name.substr(6, 2));
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

uint64_t DayStartUs(int y, int m, int d) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    return uint64_t(timegm(&t)) * 1000000ull;
}

constexpr uint64_t kDayUs = 86400ull * 1000000ull;

bool Overlaps(uint64_t b, uint64_t e, const KWN_SEARCH &q) {
    return e >= q.beginUs && (q.endUs == 0 || b < q.endUs);
}

void CopyPath(char (&out)[KWN_PATH_MAX], const std::string &path) {
    std::memset(out, 0, sizeof(out));
    std::memcpy(out, path.data(), std::min(path.size(), sizeof(out) - 1));
}

}  // namespace

std::vector<CRecorderFolder::DayFolder> CRecorderFolder::Days() const {
    std::vector<DayFolder> days;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root_, ec)) {
        int y, m, d;
        if (entry.is_directory(ec) && ParseDay(entry.path().filename().string(), y, m, d))
            days.push_back({y, m, d, entry.path().string()});
    }
    std::sort(days.begin(), days.end(),
              [](const DayFolder &a, const DayFolder &b) { return a.path < b.path; });
    return days;
}

std::vector<std::string> CRecorderFolder::GrecFiles(const std::string &dayPath) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dayPath, ec)) {
        // FAT cards written by recorders often hold upper-case names (060000.GREC).
        if (entry.is_regular_file(ec) &&
            strcasecmp(entry.path().extension().c_str(), ".grec") == 0 &&
            entry.path().string().size() < KWN_PATH_MAX)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool CRecorderFolder::IsRecorderFolder() const {
    for (const auto &day : Days()) {
        for (const auto &file : GrecFiles(day.path)) {
            CGrecReader reader;
            if (reader.Open(file, 0) == CGrecReader::kOpened) return true;
        }
    }
    return false;
}

uint32_t CRecorderFolder::DaysWithRecordings(int year, int month) const {
    uint32_t mask = 0;
    for (const auto &day : Days())
        if (day.year == year && day.month == month && !GrecFiles(day.path).empty())
            mask |= 1u << (day.day - 1);
    return mask;
}

bool CRecorderFolder::Describe(const std::string &path, KWN_FILEITEM &item,
                               std::vector<KWN_EVENTITEM> *events, bool withStatus) {
    CGrecReader reader;
    if (reader.Open(path, 0) != CGrecReader::kOpened) return false;
    item = KWN_FILEITEM{};
    CopyPath(item.path, path);
    item.channelMask = (1u << reader.Header().channels) - 1;
    item.beginUs = reader.BeginUs();
    item.endUs = reader.EndUs();
    std::error_code ec;
    item.size = fs::file_size(path, ec);
    if (!withStatus) return true;

    // Walk the info frames, following each status sub-record from active to inactive.
    KWN_EVENTITEM open[FOLIX_INFO_STATUS_COUNT]{};
    bool active[FOLIX_INFO_STATUS_COUNT]{};
    uint64_t lastUs = item.beginUs;
    CGrecReader::Frame frame;
    CInfoFrame info;
    while (reader.Next(frame, 0, true)) {
        if (!info.Decode(frame.data, frame.length) || !info.hasStatus) continue;
        lastUs = frame.timestampUs;
        for (int k = 0; k < FOLIX_INFO_STATUS_COUNT; ++k) {
            const auto &w = info.status[k].words;
            const bool on = w[KWN_WORD_STATE] > 0;
            const int kind = w[KWN_WORD_KIND];
            if (on && kind > 0 && kind < 32) item.kindMask |= 1u << kind;
            if (active[k] && (!on || open[k].kind != kind)) {
                open[k].endUs = frame.timestampUs;
                if (events) events->push_back(open[k]);
                active[k] = false;
            }
            if (on && !active[k]) {
                open[k] = KWN_EVENTITEM{};
                CopyPath(open[k].path, path);
                open[k].beginUs = frame.timestampUs;
                open[k].slot = int16_t(k);
                open[k].kind = w[KWN_WORD_KIND];
                open[k].source = w[KWN_WORD_SOURCE];
                open[k].value = w[KWN_WORD_VALUE];
                active[k] = true;
            }
        }
    }
    for (int k = 0; k < FOLIX_INFO_STATUS_COUNT; ++k) {
        if (active[k] && events) {
            open[k].endUs = std::max(lastUs, open[k].beginUs);
            events->push_back(open[k]);
        }
    }
    return true;
}

std::vector<KWN_FILEITEM> CRecorderFolder::Files(const KWN_SEARCH &query, uint32_t kindMask,
                                                 bool alarmsOnly) const {
    std::vector<KWN_FILEITEM> items;
    for (const auto &day : Days()) {
        // A recording lies in the folder of the day it began and may run past midnight.
        const uint64_t dayStart = DayStartUs(day.year, day.month, day.day);
        if (!Overlaps(dayStart, dayStart + 2 * kDayUs, query)) continue;
        for (const auto &file : GrecFiles(day.path)) {
            KWN_FILEITEM item;
            if (!Describe(file, item, nullptr, alarmsOnly)) continue;
            if (!Overlaps(item.beginUs, item.endUs, query)) continue;
            if (query.channelMask && !(item.channelMask & query.channelMask)) continue;
            if (alarmsOnly && !(item.kindMask & (kindMask ? kindMask : ~0u))) continue;
            items.push_back(item);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.beginUs < b.beginUs; });
    return items;
}

std::vector<KWN_EVENTITEM> CRecorderFolder::Events(const KWN_SEARCH &query) const {
    std::vector<KWN_EVENTITEM> events;
    for (const auto &file : Files(query, 0, false)) {
        KWN_FILEITEM item;
        std::vector<KWN_EVENTITEM> found;
        if (!Describe(file.path, item, &found, true)) continue;
        for (const auto &e : found)
            if (Overlaps(e.beginUs, e.endUs, query)) events.push_back(e);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto &a, const auto &b) { return a.beginUs < b.beginUs; });
    return events;
}
