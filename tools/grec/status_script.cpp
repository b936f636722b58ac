/*
 * Turns the status CSV into a list of changes sorted by time. Load reads the whole file and hands
 * the text to Parse, which splits each line, checks its six fields and stops at the first bad one.
 * On failure changes may still hold the lines read before it, so callers must go by the result.
 */
#include "status_script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool ParseInt(const std::string &field, long lo, long hi, long &value) {
    char *end = nullptr;
    // A number too large for long comes back as LONG_MAX or LONG_MIN, which the callers' narrow
    // ranges reject.
    value = std::strtol(field.c_str(), &end, 10);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return !field.empty() && end && *end == 0 && value >= lo && value <= hi;
}

std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    // An empty field between commas is kept, but one after a final comma is not: "1,2,3,4,5,"
    // gives five fields and fails the count of six.
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
    return fields;
}

}  // namespace

bool CStatusScript::Parse(const std::string &text, std::vector<Change> &changes,
                          std::string &error) {
    changes.clear();
    std::istringstream in(text);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (lineNo == 1 && std::isalpha(static_cast<unsigned char>(line[first])))
            continue;  // header line
        const auto f = Split(line);
        Change c;
        char *end = nullptr;
        const double seconds = f.empty() ? -1 : std::strtod(f[0].c_str(), &end);
        long slot = 0;
        // The count is tested first, so f[1] and the four words exist when read. The limit of 1e9
        // seconds keeps the microseconds below 1e15.
        bool ok = f.size() == 6 && end && *end == 0 && std::isfinite(seconds) && seconds >= 0 &&
                  seconds < 1e9 && ParseInt(f[1], 0, 9, slot);
        for (int w = 0; ok && w < 4; ++w) {
            long v;
            ok = ParseInt(f[2 + w], INT16_MIN, INT16_MAX, v);
            c.words[w] = int16_t(v);
        }
        if (!ok)
            return error = "status line " + std::to_string(lineNo) +
                           ": expected seconds,slot(0-9),kind,source,value,state",
                   false;
        c.offsetUs = uint64_t(std::llround(seconds * 1e6));
        c.slot = int(slot);
        changes.push_back(c);
    }
    // Stable, so of two changes to one slot at the same time the later line takes effect.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change &a, const Change &b) { return a.offsetUs < b.offsetUs; });
    return true;
}

bool CStatusScript::Load(const std::string &path, std::vector<Change> &changes,
                         std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot read " + path, false;
    std::ostringstream all;
    all << in.rdbuf();
    if (!Parse(all.str(), changes, error)) return error = path + ": " + error, false;
    return true;
}
