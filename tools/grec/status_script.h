// Status input of the writer: a CSV of status changes, one per line:
//   seconds,slot,kind,source,value,state
// seconds from the recording's begin (decimal), slot 0-9, then the four words of that status
// sub-record (state > 0 = active). Blank lines, '#' comments and a header line are skipped.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CStatusScript {
  public:
    struct Change {
        uint64_t offsetUs = 0;
        int slot = 0;
        int16_t words[4] = {};
    };

    // Changes sorted by time (stable). False with a message naming the line on bad input.
    static bool Load(const std::string &path, std::vector<Change> &changes, std::string &error);
    static bool Parse(const std::string &text, std::vector<Change> &changes, std::string &error);
};
