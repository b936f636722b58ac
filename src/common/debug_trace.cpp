#include "common/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/auto_lock.h"

namespace {

constexpr int kMaxTraceChars = 510;

CMutexLock &SinkMutex() {
    static CMutexLock mutex;
    return mutex;
}

std::function<void(const std::string &)> &Sink() {
    static std::function<void(const std::string &)> sink;
    return sink;
}

}  // namespace

void DebugTrace(const char *format, ...) {
    char buffer[kMaxTraceChars + 2] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, kMaxTraceChars + 1, format, args);  // at most 510 characters
    va_end(args);
    std::string line(buffer);
    line += '\n';

    {
        CAutoLock guard(&SinkMutex());
        if (Sink()) {
            Sink()(line);
            return;
        }
    }
    if (getenv("TRIMEL_DEBUG")) fputs(line.c_str(), stderr);
}

void SetDebugTraceSink(std::function<void(const std::string &line)> sink) {
    CAutoLock guard(&SinkMutex());
    Sink() = std::move(sink);
}
