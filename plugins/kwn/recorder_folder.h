// Searches over a recorder folder (ROOT/YYYYMMDD/*.grec, see folix_kwn.h): days with
// recordings, files in a time range, files with alarm status and status events. Reads each
// candidate file's header, index and info frames. Stateless apart from the root: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folix_kwn.h"

class CRecorderFolder {
  public:
    explicit CRecorderFolder(std::string root) : root_(std::move(root)) {}

    // True when the root holds a day folder with at least one .grec file.
    bool IsRecorderFolder() const;
    // Bit d - 1 for each day d of the month with a recording.
    uint32_t DaysWithRecordings(int year, int month) const;
    // Files overlapping the query's range with a camera in its mask, ordered by begin time;
    // kindMask != 0 keeps only files with an active status of such a kind.
    std::vector<KWN_FILEITEM> Files(const KWN_SEARCH &query, uint32_t kindMask,
                                    bool alarmsOnly) const;
    std::vector<KWN_EVENTITEM> Events(const KWN_SEARCH &query) const;

  private:
    struct DayFolder {
        int year, month, day;
        std::string path;
    };
    std::vector<DayFolder> Days() const;
    static std::vector<std::string> GrecFiles(const std::string &dayPath);
    // Header facts plus, when wanted, the status kinds and events of one file.
    static bool Describe(const std::string &path, KWN_FILEITEM &item,
                         std::vector<KWN_EVENTITEM> *events, bool withStatus);

    std::string root_;
};
