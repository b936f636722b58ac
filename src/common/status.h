// Status: the result of the library's internal operations. kOk (0) is success and every other
// value names why an operation did not do its work; yes/no questions return bool instead.
// The type is [[nodiscard]] and converts to no integer, so a result cannot be dropped or
// compared with 0 or 1 by mistake. Exported results and the codes of plugins and decoder
// slots are converted at those boundaries (ToExportCode). Any thread may use it.
#pragma once

#include <cstdint>

namespace trimel {

enum class [[nodiscard]] Status : int32_t{
    kOk = 0,
    kFailed,         // failed for a reason not named below
    kBusy,           // already running or already in use: nothing changed
    kSystemRefused,  // the system refused a thread, a process or a file operation
    kNoMemory,       // a buffer could not be allocated or grown
    kRefused,        // an argument or the data was refused
    kSizeLimit,      // the output would pass its size limit
    kWriteError,     // the system refused a write, truncate or close
    kNoPicture,      // there is no picture to work on yet
    kNotOpen,        // nothing is open to work with (no encoder instance, no file)
    kSwitchedOff,    // nothing to do: the feature is switched off or has nothing to work with
    kNotFound,       // a file or program could not be found or started
    kTimedOut,       // a program ran past its time limit
};

constexpr bool Ok(Status status) { return status == Status::kOk; }

// The exported interface's code: 0 for success, 1 for every failure.
constexpr int ToExportCode(Status status) { return Ok(status) ? 0 : 1; }

}  // namespace trimel
