#include "host_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace {

// libtrimel.so beside the tool in an installed or build tree: BIN/../lib or BIN/../lib/trimel.
std::string FindLibrary() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const char *rel : {"../lib/libtrimel.so", "../lib/trimel/libtrimel.so"}) {
            auto p = exe.parent_path() / rel;
            if (std::filesystem::exists(p, ec))
                return std::filesystem::weakly_canonical(p).string();
        }
    }
    return "libtrimel.so";  // let the loader search
}

}  // namespace

HostLibrary::~HostLibrary() {
    if (handle_) dlclose(handle_);
}

bool HostLibrary::Load() {
    if (handle_) return true;
    path_ = FindLibrary();
    // Kept mapped after dlclose: the library's statics hold allocations until the process
    // ends, and a leak checker cannot see them once their library is unmapped.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char *e = dlerror();
        error_ = e ? e : "unknown error";
        return false;
    }
    return true;
}

void *HostLibrary::Find(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
