// A recording plugin loaded by the tool itself through the plugin interface (include/folix.h),
// for subcommands that look at a recording's frame records as the library receives them. The
// plugins are those beside libtrimel.so (lib/plugin/folix_NAME/libfolix_NAME.so). Used on the
// main thread.
#pragma once

#include <string>
#include <vector>

#include "folix.h"

class PluginLibrary {
  public:
    // The plugin files beside the library, by name (libfolix_kwn.so, libfolix_mp4.so, ...).
    static std::vector<std::string> Installed();

    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the plugin file and initialises it; false with Error() set when it cannot be loaded.
    bool Load(const std::string &path);
    const std::string &Error() const { return error_; }
    // The plugin's file name (libfolix_kwn.so).
    std::string Name() const;

    // The plugin's functions, null for those it lacks.
#define PLUGIN_LIBRARY_MEMBER(name) FOLIX_##name##_t name = nullptr;
    FOLIX_FUNCTIONS(PLUGIN_LIBRARY_MEMBER)
#undef PLUGIN_LIBRARY_MEMBER

  private:
    void *handle_ = nullptr;
    std::string path_;
    std::string error_;
};
