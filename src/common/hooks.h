// Replaceable inputs of the common services: the millisecond clock behind the time limits,
// the library file the path caches start from, and resets of the caches and the logger.
// Only the test suite replaces them; call the setters before other threads use the library.
#pragma once

#include <cstdint>
#include <string>

namespace trimel::hooks {

using TickSource = uint32_t (*)();

// The tick count used by TrimFolder and the log's settings refresh (TickCount by default).
uint32_t Ticks();
// nullptr restores TickCount.
void SetTickSource(TickSource source);

// Makes the path caches take path as the library's file (empty: the real module file) and
// empties every cache, so the next call computes it afresh.
void SetLibraryFile(const std::string &path);

// Destroys the process-wide logger (rotating its file) so the next Instance() builds a new one.
void ResetLogger();

}  // namespace trimel::hooks
