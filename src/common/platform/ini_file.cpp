#include "common/platform/ini_file.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace trimel {

namespace {

struct Lookup {
    const char *section;
    const char *key;
    std::optional<std::string> value;
};

// First match wins, as with the private-profile reader; names compare case-insensitively.
int OnEntry(void *user, const char *section, const char *name, const char *value) {
    auto *lookup = static_cast<Lookup *>(user);
    if (!lookup->value && strcasecmp(section, lookup->section) == 0 &&
        strcasecmp(name, lookup->key) == 0)
        lookup->value = value ? value : "";
    return 1;
}

// Line reader for the parser: a line longer than the parser's buffer is cut there and the
// rest of it skipped, so its tail is never read as a line of its own.
char *ReadLine(char *out, int capacity, void *stream) {
    auto *file = static_cast<FILE *>(stream);
    if (!fgets(out, capacity, file)) return nullptr;
    const size_t length = strlen(out);
    if (length > 0 && out[length - 1] != '\n' && !feof(file)) {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n') {
        }
    }
    return out;
}

std::optional<std::string> FindValue(const char *section, const char *key, const char *path) {
    if (!section || !key || !path) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path, "r"), fclose);
    if (!file) return std::nullopt;
    Lookup lookup{section, key, std::nullopt};
    ini_parse_stream(ReadLine, file.get(), OnEntry, &lookup);
    return lookup.value;
}

}  // namespace

size_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                     size_t capacity, const char *path) {
    if (!out || capacity == 0) return 0;
    const std::optional<std::string> found = FindValue(section, key, path);
    const char *value = found ? found->c_str() : (defaultValue ? defaultValue : "");
    const size_t length = std::min(strlen(value), capacity - 1);
    memcpy(out, value, length);
    out[length] = '\0';
    return length;
}

std::string IniReadString(const std::string &section, const std::string &key,
                          const std::string &defaultValue, const std::string &path) {
    const std::optional<std::string> found = FindValue(section.c_str(), key.c_str(), path.c_str());
    return found ? *found : defaultValue;
}

int IniReadInt(const char *section, const char *key, int defaultValue, const char *path) {
    const std::optional<std::string> found = FindValue(section, key, path);
    if (!found) return defaultValue;
    const char *p = found->c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    uint32_t value = 0;  // wraps on overflow like the system's own conversion
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

}  // namespace trimel
