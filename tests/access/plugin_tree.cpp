#include "access/plugin_tree.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

PluginTree::PluginTree() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ =
        (fs::path(TRIMEL_TEST_TMP) / "access" / info->test_suite_name() / info->name()).string() +
        "/";
    fs::remove_all(root_);
    fs::create_directories(root_);
}

PluginTree::~PluginTree() {
    // A library left loaded may still call the doubles (at exit): nobody must hear it then.
    for (DoubleScript *script : scripts_) script->journal = nullptr;
    for (void *handle : opened_) dlclose(handle);
}

DoubleScript *PluginTree::AddPlugin(const std::string &relativePath,
                                    const std::string &doubleName) {
    const fs::path target = root_ + relativePath;
    fs::create_directories(target.parent_path());
    fs::copy_file(std::string(ACCESS_DOUBLES_DIR) + "/libfolix_" + doubleName + ".so", target,
                  fs::copy_options::overwrite_existing);
    void *handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle) return nullptr;
    opened_.push_back(handle);
    auto script = reinterpret_cast<DoubleScriptFn>(dlsym(handle, "TESTDOUBLE_Script"));
    if (!script) return nullptr;
    scripts_.push_back(script());
    return scripts_.back();
}

void PluginTree::AddFile(const std::string &relativePath, const std::string &content) {
    const fs::path target = root_ + relativePath;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
}

std::string PluginTree::CopyLibrary() {
    const std::string target = root_ + "libtrimel.so";
    fs::copy_file(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so", target,
                  fs::copy_options::overwrite_existing);
    return target;
}

void CallJournal::Attach(DoubleScript *script) {
    script->journal = &CallJournal::Record;
    script->journalUser = this;
}

std::vector<std::string> CallJournal::Take() { return std::exchange(lines_, {}); }

void CallJournal::Record(void *user, const char *plugin, DoubleFunction call) {
    static_cast<CallJournal *>(user)->lines_.push_back(std::string(plugin) + ":" + Name(call));
}

const char *CallJournal::Name(DoubleFunction call) {
    static const char *const names[kDoubleFunctionCount] = {
#define DOUBLE_FUNCTION_NAME(name) #name,
        FOLIX_FUNCTIONS(DOUBLE_FUNCTION_NAME)
#undef DOUBLE_FUNCTION_NAME
    };
    return call >= 0 && call < kDoubleFunctionCount ? names[call] : "?";
}
