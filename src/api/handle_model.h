// The handle model of the exported interface: a handle is the address of the object behind
// it. An open function builds the object and hands out its address only when the object's
// open returns 0; otherwise the object is destroyed at once and the host's out pointer is left
// as it was. The close function runs the object's close and destroys it.
// Any host thread may call; one handle is not closed while another thread still uses it.
#pragma once

#include <memory>
#include <new>

#include "api/export_guard.h"
#include "trimel.h"

namespace trimel {

// Builds a T and runs open(T&). 0: *out receives the handle. Otherwise the object is gone
// and the result is returned. A null out pointer or a failed allocation gives 1.
template <typename T, typename OpenFn>
int OpenHandle(TRIMEL_HANDLE *out, OpenFn &&open) noexcept {
    if (!out) return 1;
    return CallGuarded(1, [&]() {
        std::unique_ptr<T> object(new (std::nothrow) T());
        if (!object) return 1;
        int result = open(*object);
        if (result == 0) *out = object.release();
        return result;
    });
}

// Runs fn(T&) on the object behind the handle; failure for a null handle or an exception.
template <typename T, typename Fn>
int CallOnHandle(TRIMEL_HANDLE handle, int failure, Fn &&fn) noexcept {
    if (!handle) return failure;
    return CallGuarded(failure, [&]() { return fn(*static_cast<T *>(handle)); });
}

// Runs close(T&) and then destroys the object, whatever close returned. 1 for a null handle.
template <typename T, typename CloseFn>
int CloseHandle(TRIMEL_HANDLE handle, CloseFn &&close) noexcept {
    if (!handle) return 1;
    std::unique_ptr<T> object(static_cast<T *>(handle));
    return CallGuarded(1, [&]() { return close(*object); });
}

}  // namespace trimel
