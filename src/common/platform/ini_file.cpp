#include "common/platform/ini_file.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace trimel {

namespace {

// A settings file is a few kilobytes; past this, the rest of a file is not read, so that a
// path naming a device or a runaway file cannot take the process's memory.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

struct Lookup {
    const char *section = nullptr;
    const char *key = nullptr;
    std::optional<std::string> value;
    std::string_view rest;  // the text not yet handed to the parser
    std::string_view line;  // the physical line the parser is working on
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The value of a "key=value" line: after the first '=' (or ':', where the parser splits too),
// blanks trimmed. A ';' inside the value is part of it, as in the private-profile files.
std::string ValueOfLine(std::string_view line) {
    const size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) return {};
    size_t start = separator + 1;
    size_t end = line.size();
    while (start < end && IsBlank(line[start])) ++start;
    while (end > start && IsBlank(line[end - 1])) --end;
    return std::string(line.substr(start, end - start));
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
    const size_t newline = lookup->rest.find('\n');
    const size_t taken = newline == std::string_view::npos ? lookup->rest.size() : newline + 1;
    lookup->line = lookup->rest.substr(0, taken);
    lookup->rest.remove_prefix(taken);
    if (lookup->line.empty() || capacity <= 0) return nullptr;
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t length = std::min(lookup->line.size(), room);
    memcpy(out, lookup->line.data(), length);
    out[length] = '\0';
    return out;
}

// The whole file in one read where it can (a settings file is small); false when it cannot be
// opened or read.
bool ReadWholeFile(const char *path, std::string &text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const size_t expected = fstat(fd, &info) == 0 && info.st_size > 0
                                ? std::min(static_cast<size_t>(info.st_size), kMaxFileBytes)
                                : 4096;
    text.resize(expected);
    size_t have = 0;
    bool ok = true;
    for (;;) {
        if (have == text.size()) {
            if (text.size() >= kMaxFileBytes) break;
            text.resize(std::min(text.size() * 2, kMaxFileBytes));
        }
        const ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(have);
    return ok;
}

std::optional<std::string> FindValue(const char *section, const char *key, const char *path) {
    if (!section || !key || !path) return std::nullopt;
    std::string text;
    if (!ReadWholeFile(path, text)) return std::nullopt;
    return IniFindValue(text, section, key);
}

}  // namespace

std::optional<std::string> IniFindValue(std::string_view text, const char *section,
                                        const char *key) {
    if (!section || !key) return std::nullopt;
    Lookup lookup;
    lookup.section = section;
    lookup.key = key;
    lookup.rest = text;
    ini_parse_stream(ReadLine, &lookup, OnEntry, &lookup);
    return lookup.value;
}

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
    return found ? IniParseInt(*found) : defaultValue;
}

int IniParseInt(const std::string &value) {
    const char *p = value.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    uint32_t parsed = 0;  // wraps on overflow like the system's own conversion
    for (; *p >= '0' && *p <= '9'; ++p) parsed = parsed * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) parsed = 0u - parsed;
    return static_cast<int>(parsed);
}

}  // namespace trimel
