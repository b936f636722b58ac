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
    const char *section = nullptr;
    const char *key = nullptr;
    std::optional<std::string> value;
    FILE *file = nullptr;
    std::string line;  // the physical line the parser is working on
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The value of a "key=value" line: after the first '=' (or ':', where the parser splits too),
// blanks trimmed. A ';' inside the value is part of it, as in the private-profile files.
std::string ValueOfLine(const std::string &line) {
    const size_t separator = line.find_first_of("=:");
    if (separator == std::string::npos) return {};
    size_t start = separator + 1;
    size_t end = line.size();
    while (start < end && IsBlank(line[start])) ++start;
    while (end > start && IsBlank(line[end - 1])) --end;
    return line.substr(start, end - start);
}

// First match wins, as with the private-profile reader; names compare case-insensitively.
int OnEntry(void *user, const char *section, const char *name, const char *) {
    auto *lookup = static_cast<Lookup *>(user);
    if (!lookup->value && strcasecmp(section, lookup->section) == 0 &&
        strcasecmp(name, lookup->key) == 0)
        lookup->value = ValueOfLine(lookup->line);
    return 1;
}

// Line reader for the parser. The parser finds sections and keys; values are taken from the
// whole line kept here, since the parser's buffer cuts long lines and it would drop an
// inline "; comment" that the private-profile rules keep as part of the value.
char *ReadLine(char *out, int capacity, void *stream) {
    auto *lookup = static_cast<Lookup *>(stream);
    lookup->line.clear();
    int c;
    while ((c = fgetc(lookup->file)) != EOF) {
        lookup->line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (lookup->line.empty() || capacity <= 0) return nullptr;
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t length = std::min(lookup->line.size(), room);
    memcpy(out, lookup->line.data(), length);
    out[length] = '\0';
    return out;
}

std::optional<std::string> FindValue(const char *section, const char *key, const char *path) {
    if (!section || !key || !path) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path, "r"), fclose);
    if (!file) return std::nullopt;
    Lookup lookup;
    lookup.section = section;
    lookup.key = key;
    lookup.file = file.get();
    ini_parse_stream(ReadLine, &lookup, OnEntry, &lookup);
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
