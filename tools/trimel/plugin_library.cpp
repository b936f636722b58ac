#include "plugin_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The plugin folder of the library beside the tool: BIN/../lib/plugin or BIN/../lib/trimel/plugin.
fs::path PluginFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const char *rel : {"../lib/plugin", "../lib/trimel/plugin"}) {
        const fs::path folder = exe.parent_path() / rel;
        if (fs::is_directory(folder, ec)) return fs::weakly_canonical(folder, ec);
    }
    return {};
}

}  // namespace

std::vector<std::string> PluginLibrary::Installed() {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path root = PluginFolder();
    if (root.empty()) return found;
    for (const auto &entry : fs::directory_iterator(root, ec)) {
        const std::string folder = entry.path().filename().string();
        if (!entry.is_directory(ec) || folder.rfind("folix_", 0) != 0) continue;
        const fs::path file = entry.path() / ("lib" + folder + ".so");
        if (fs::is_regular_file(file, ec)) found.push_back(file.string());
    }
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
    return found;
}

PluginLibrary::~PluginLibrary() {
    if (!handle_) return;
    if (UnInitialize) UnInitialize();
    dlclose(handle_);
}

bool PluginLibrary::Load(const std::string &path) {
    path_ = path;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *e = dlerror();
        error_ = e ? e : "cannot load " + path;
        return false;
    }
#define PLUGIN_LIBRARY_RESOLVE(name) \
    name = reinterpret_cast<FOLIX_##name##_t>(dlsym(handle_, "FOLIX_" #name));
    FOLIX_FUNCTIONS(PLUGIN_LIBRARY_RESOLVE)
#undef PLUGIN_LIBRARY_RESOLVE
    if (Initialize) Initialize();
    return true;
}

std::string PluginLibrary::Name() const { return fs::path(path_).filename().string(); }
