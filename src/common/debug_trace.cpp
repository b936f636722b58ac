#include "common/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/auto_lock.h"
#include "common/thread_annotations.h"

namespace {

constexpr int kMaxTraceChars = 510;

// Where the lines go instead of standard error, and its lock.
struct TraceSink {
    CMutexLock mutex;
    std::function<void(const std::string &)> sink TRIMEL_GUARDED_BY(mutex);
};

TraceSink &TheSink() {
    static TraceSink sink;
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
        TraceSink &trace = TheSink();
        CAutoLock guard(&trace.mutex);
        if (trace.sink) {
            trace.sink(line);
            return;
        }
    }
    if (getenv("TRIMEL_DEBUG")) fputs(line.c_str(), stderr);
}

void SetDebugTraceSink(std::function<void(const std::string &line)> sink) {
    TraceSink &trace = TheSink();
    CAutoLock guard(&trace.mutex);
    trace.sink = std::move(sink);
}
