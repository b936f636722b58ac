// CFolixMgr: the process-wide plugin manager. Finds, loads and registers the recording
// plugins, keeps the extension map, opens recordings and answers the search, check and copy
// requests. Initialize and Destroy run on one host thread while nothing else uses the
// library; the other operations only read the registry and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/recording_file.h"
#include "access/folix_entity.h"
#include "folix.h"

class CFolixMgr {
  public:
    using Registry = std::map<std::string, std::unique_ptr<CFolixEntity>>;
    using ExtensionMap = std::map<std::string, std::vector<std::string>>;

    // The manager, created on first call.
    static CFolixMgr *Get();
    // Destroys the manager (un-initialising and unloading every plugin) and forgets it, so
    // the next Get makes a new, empty one. Harmless when there is none.
    static void Destroy();

    CFolixMgr() = default;
    // Destroys the entities in registry order, then empties both maps.
    virtual ~CFolixMgr();
    CFolixMgr(const CFolixMgr &) = delete;
    CFolixMgr &operator=(const CFolixMgr &) = delete;

    // Loads the plugins of every plugin/folix_* folder beside the library, then reads the
    // extension map. A second call appends; nothing is registered twice.
    void Initialize();
    // Loads, initialises and registers the libfolix_*.so libraries of folder ('/'-ended).
    void LoadFolder(const std::string &folder);
    // Appends the extension map of the library settings file (or the default map).
    void LoadExtensionMap();
    // Reads each registered plugin's section of the library settings file (the section named
    // after the plugin's file name, "[libfolix_mp4.so]"): its UTC_OFFSET value becomes an
    // OpenParam "utc_offset=VALUE" that every open with that plugin gets ahead of the host's
    // own records, so a host's record of the same key still wins (the last one counts).
    void LoadPluginSettings();
    // The registered entity of exactly that file name, or nullptr.
    CFolixEntity *FindPlugin(const char *pluginName) const;

    // Opens path with the named plugin, or with each plugin in registry order when none is
    // named, each open given that plugin's setting records and then params. *result gets 1,
    // or the last plugin's open result. nullptr when nothing opened.
    std::unique_ptr<CFolix> OpenFile(const char *pluginName, const char *path, int channel,
                                     const FOLIX_OPENPARAM *params, int paramCount, int openFlag,
                                     int *result);

    // 0 and the reading plugin's name in pluginName (260 bytes), or 1.
    int CheckFileName(const char *path, char *pluginName);
    // 0 or 3 and the accepting plugin's name, or 1.
    int CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d, char *pluginName,
                    FOLIX_VALUE e, FOLIX_VALUE f);
    // The named plugin's results, 1 for an unknown name.
    int SearchDay(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c);
    int SearchFile(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c);
    int SearchEvent(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c);
    int SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, const char *pluginName, FOLIX_VALUE c,
                        FOLIX_VALUE d);
    // The plugin's copy, or a plain copy when it has none; only the low 8 bits of
    // failIfExists count. 0 when copied.
    int CopyFile(const char *pluginName, const char *source, const char *destination,
                 int failIfExists);

    const Registry &GetRegistry() const { return registry_; }
    const ExtensionMap &GetExtensionMap() const { return extensionMap_; }

  private:
    bool TrialOpen(CFolixEntity &entity, const char *path);

    Registry registry_;
    ExtensionMap extensionMap_;
    std::map<std::string, std::vector<FOLIX_OPENPARAM>> settingParams_;
};
