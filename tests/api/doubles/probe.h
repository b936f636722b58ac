// Shared recorder of the handle-object doubles: which operation the export layer reached,
// with which values, and how many objects are alive. Single-threaded tests only.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

struct HandleProbe {
    static inline int openResult = 0;  // what the doubles' open operations return
    static inline int live = 0;        // objects constructed and not yet destroyed
    static inline int closes = 0;      // Close() calls
    static inline bool throwNext = false;
    static inline std::string last;  // "Operation(v1,v2,...)" of the last forwarded call

    static constexpr int kResult = 7;  // result of every forwarded operation but the opens

    static void Reset() {
        openResult = 0;
        live = 0;
        closes = 0;
        throwNext = false;
        last.clear();
    }

    template <typename... Args>
    static int Record(const char *operation, const Args &...args) {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("double asked to throw");
        }
        std::ostringstream out;
        out << operation << '(';
        [[maybe_unused]] const char *sep = "";
        ((out << sep << args, sep = ","), ...);
        out << ')';
        last = out.str();
        return kResult;
    }
};
