// A library folder laid out for one test: plugin folders holding copies of the test-double
// plugins, other files, the settings file, optionally a copy of libtrimel.so.
#pragma once

#include <string>
#include <vector>

#include "access/plugin_double.h"

class PluginTree {
  public:
    // A fresh, empty folder named after the running test.
    PluginTree();
    ~PluginTree();
    PluginTree(const PluginTree &) = delete;
    PluginTree &operator=(const PluginTree &) = delete;

    // The library folder, ending with '/'.
    const std::string &Root() const { return root_; }
    // Copies the double libfolix_<doubleName>.so to <relativePath> under the root and returns
    // the script of that copy (opened by the test, so its state outlives the library's use).
    DoubleScript *AddPlugin(const std::string &relativePath, const std::string &doubleName);
    // Any other file under the root.
    void AddFile(const std::string &relativePath, const std::string &content);
    // Writes libtrimel.ini beside the library.
    void WriteSettings(const std::string &content) { AddFile("libtrimel.ini", content); }
    // Copies the built libtrimel.so into the root; returns its path.
    std::string CopyLibrary();

  private:
    std::string root_;
    std::vector<void *> opened_;
    std::vector<DoubleScript *> scripts_;
};

// Names of the calls that reached the doubles, as "file:Function", in order.
class CallJournal {
  public:
    void Attach(DoubleScript *script);
    std::vector<std::string> Take();
    static const char *Name(DoubleFunction call);

  private:
    static void Record(void *user, const char *plugin, DoubleFunction call);
    std::vector<std::string> lines_;
};
