// Loads libtrimel.so the way a host application does (dlopen from the library folder beside
// the tool) and resolves its exports by name. Used by the subcommands on the main thread.
#pragma once

#include <string>

class HostLibrary {
  public:
    HostLibrary() = default;
    ~HostLibrary();
    HostLibrary(const HostLibrary &) = delete;
    HostLibrary &operator=(const HostLibrary &) = delete;

    // Loads the library; false with Error() set when it cannot be loaded.
    bool Load();
    // Address of an export, or nullptr.
    void *Find(const char *name) const;
    template <typename Fn>
    Fn Get(const char *name) const {
        return reinterpret_cast<Fn>(Find(name));
    }

    const std::string &Path() const { return path_; }
    const std::string &Error() const { return error_; }

  private:
    void *handle_ = nullptr;
    std::string path_;
    std::string error_;
};
