// DebugTrace: one formatted line to the debug output. Lines go to standard error only when
// the environment variable TRIMEL_DEBUG is set; tests may install a sink to capture them.
// Any thread may call; no lock, level or time stamp.
#pragma once

#include <functional>
#include <string>

// Formats at most 510 characters and sends them with a line feed.
void DebugTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the destination of debug lines (each line includes its line feed); an empty
// function restores the default. For tests and hosts that collect the lines.
void SetDebugTraceSink(std::function<void(const std::string &line)> sink);
