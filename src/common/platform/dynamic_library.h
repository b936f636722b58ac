// DynamicLibrary: a shared library loaded with dlopen(RTLD_NOW | RTLD_LOCAL), unloaded when
// the object dies. Used by the plugin manager and the display-library call table on the
// thread that owns them.
#pragma once

#include <string>

namespace trimel {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;
    DynamicLibrary(DynamicLibrary &&other) noexcept;
    DynamicLibrary &operator=(DynamicLibrary &&other) noexcept;

    // Loads the library; false on failure, with ErrorCode() non-zero and ErrorText() set.
    bool Load(const std::string &path);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    // Address of an exported symbol, or nullptr.
    void *Symbol(const char *name) const;
    template <typename Fn>
    Fn Function(const char *name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    int ErrorCode() const { return errorCode_; }
    const std::string &ErrorText() const { return errorText_; }

  private:
    void *handle_ = nullptr;
    int errorCode_ = 0;
    std::string errorText_;
};

}  // namespace trimel
