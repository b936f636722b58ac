// Reading settings files with the private-profile rules the library relies on: sections and
// keys case-insensitive, the file read afresh at every call, the default when the file, the
// section or the key is missing, values cut to the caller's length. Any thread may call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trimel {

// The value of key in section, or the default. At most capacity - 1 characters are written
// to out, always zero-terminated (capacity 0: nothing written). Returns the characters copied.
size_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                     size_t capacity, const char *path);
std::string IniReadString(const std::string &section, const std::string &key,
                          const std::string &defaultValue, const std::string &path);

// The integer value of key: leading blanks, optional sign, decimal digits, stopping at the
// first other character; no digits give 0; a missing key gives the default.
int IniReadInt(const char *section, const char *key, int defaultValue, const char *path);

// The same lookup on settings text already in memory: the value of key in section, none when
// either is missing. The functions above read the file and call it.
std::optional<std::string> IniFindValue(std::string_view text, const char *section,
                                        const char *key);
// The integer rule of IniReadInt applied to a value.
int IniParseInt(const std::string &value);

}  // namespace trimel
