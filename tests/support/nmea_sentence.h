// NMEA sentences as a GPS receiver writes them, for tests that feed GPS logs. Any thread.
#pragma once

#include <cstdio>
#include <string>

namespace trimel_test {

// "$" + body + "*" + its checksum + CRLF.
inline std::string NmeaSentence(const std::string &body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

}  // namespace trimel_test
