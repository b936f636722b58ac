// Fuzz inputs as files for code that reads from a path: one scratch folder per process in
// memory (/dev/shm, else TMPDIR or /tmp), made on first use and removed at exit; writing a
// file there replaces the one of the previous input. Single-threaded, as a fuzz run is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trimel_fuzz {

// Writes size bytes to name in the scratch folder and returns the file's path; an empty path
// when the file could not be written whole.
std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size);
// Removes name from the scratch folder (no error when it is not there).
void RemoveScratchFile(const std::string &name);

// Reads a little-endian value from the front of an input, moving past it; 0 when the input is
// too short (then nothing is taken).
uint32_t TakeLe16(const uint8_t *&data, size_t &size);

}  // namespace trimel_fuzz
