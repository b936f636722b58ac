// The guard and the handle lookup under the shared FOLIX_* exports (plugin_exports.cpp), for
// the functions a plugin exports beyond that set (kwn's search, copy, watermark check and
// backward key-frame step): they use the same open files and the same rule that no exception
// crosses the plugin boundary. Any thread may call.
#ifndef FOLIX_COMMON_PLUGIN_EXPORTS_H
#define FOLIX_COMMON_PLUGIN_EXPORTS_H

#include <memory>

#include "folix.h"
#include "plugins/common/handle_registry.h"
#include "plugins/common/plugin_file.h"

namespace folix {

// The plugin's open files, by the handle given to the library.
CHandleRegistry<CPluginFile> &OpenFiles();

// fn's result, or `failure` when fn throws.
template <class Fn>
int Guarded(Fn &&fn, int failure = 1) noexcept {
    try {
        return fn();
    } catch (...) {
        return failure;
    }
}

// Runs fn on the open file of a handle (kept alive meanwhile); 1 for an unknown handle or when
// fn throws.
template <class Fn>
int WithFile(FOLIX_HANDLE handle, Fn &&fn) noexcept {
    return Guarded([&] {
        const std::shared_ptr<CPluginFile> file = OpenFiles().Find(handle);
        return file ? fn(*file) : 1;
    });
}

}  // namespace folix

#endif
