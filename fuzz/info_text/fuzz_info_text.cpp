// Info frame payloads as recordings carry them: the info text record must stay within its
// 432 bytes, end with "text end", and hold either no sentence or one whole RMC sentence whose
// checksum is right.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "playback/gps_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t timestamp = 0;
    if (size >= 8) {
        std::memcpy(&timestamp, data, 8);
        data += 8;
        size -= 8;
    }
    std::vector<uint8_t> payload(data, data + size);  // exact size: reads past it are caught
    uint8_t record[kInfoTextRecordSize];
    BuildInfoTextRecord(payload.data(), payload.size(), timestamp, record);

    if (std::memcmp(record + kInfoTextEndOffset, "text end", 8) != 0) std::abort();
    const char *text = reinterpret_cast<const char *>(record);
    const size_t length = strnlen(text, kInfoTextSentenceSize);
    if (length == kInfoTextSentenceSize) std::abort();  // the zero fill must end the sentence
    if (length == 0) return 0;
    if (std::strncmp(text, "$GPRMC,", 7) != 0 || length < 5) std::abort();
    const char *star = std::strchr(text, '*');
    if (star == nullptr || text + length != star + 5 || std::strcmp(star + 3, "\r\n") != 0) {
        std::abort();
    }
    uint8_t sum = 0;
    for (const char *p = text + 1; p < star; ++p) sum ^= static_cast<uint8_t>(*p);
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", sum);
    if (std::strncmp(star + 1, expected, 2) != 0) std::abort();
    return 0;
}
