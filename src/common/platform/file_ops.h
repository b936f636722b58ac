// Whole-file reads and writes for the picture files, and the move that never replaces an
// existing file. Work only on the file system; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trimel {

// Reads the whole regular file at path into bytes. False when it cannot be read or holds more
// than limit bytes (bytes is then empty).
bool ReadWholeFile(const std::string &path, size_t limit, std::vector<uint8_t> &bytes);

// Writes size bytes as the file at path: first into a new file beside it, which then takes the
// path's place in one rename. So readers see the old file or the complete new one, and a
// failure (no folder, no permission, full disk) leaves the old file, or no file, behind.
bool WriteFileReplacing(const std::string &path, const uint8_t *data, size_t size);

// Renames from to to, failing (false) when to already exists; nothing is ever replaced.
bool MoveFileNoReplace(const std::string &from, const std::string &to);

}  // namespace trimel
