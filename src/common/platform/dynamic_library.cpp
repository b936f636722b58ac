#include "common/platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace {
// Under AddressSanitizer an unloaded library's memory is unmapped, so the leak checker can
// no longer see the allocations its statics still hold nor name the module they came from:
// keep such libraries mapped after dlclose in sanitizer builds only.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKeepMappedUnderLeakCheck = RTLD_NODELETE;
#else
constexpr int kKeepMappedUnderLeakCheck = 0;
#endif
}  // namespace

namespace trimel {

DynamicLibrary::~DynamicLibrary() { Unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      errorCode_(std::exchange(other.errorCode_, 0)),
      errorText_(std::move(other.errorText_)) {}

DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        errorCode_ = std::exchange(other.errorCode_, 0);
        errorText_ = std::move(other.errorText_);
    }
    return *this;
}

bool DynamicLibrary::Load(const std::string &path) {
    Unload();
    errorCode_ = 0;
    errorText_.clear();
    dlerror();  // forget an error left by an earlier call
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMappedUnderLeakCheck);
    if (handle_) return true;
    const char *text = dlerror();
    errorText_ = text ? text : "unknown dlopen failure";
    // dlopen has no error number of its own; any non-zero value marks the failure.
    errorCode_ = 1;
    return false;
}

void DynamicLibrary::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void *DynamicLibrary::Symbol(const char *name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

}  // namespace trimel
