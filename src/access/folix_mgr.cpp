#include "access/folix_mgr.h"
#include "access/recording_chain.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/auto_lock.h"
#include "common/debug_trace.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/platform/ini_file.h"
#include "common/thread_annotations.h"

namespace {

constexpr size_t kMaxExtensionMap = 2048;
constexpr size_t kMaxExtension = 63;  // with its '.'
constexpr const char *kDefaultExtensionMap =
    ".grec-libfolix_kwn.so;.mp4-libfolix_mp4.so;.h264-libfolix_mp4.so,libfolix_pemu.so;";

// The process's manager and its lock. Never destroyed by itself: only TRIMEL_UnInitialize
// releases the plugins. At unload or process exit the plugins may already be gone, so nothing
// must call into them then.
struct ManagerSlot {
    CMutexLock mutex;
    std::unique_ptr<CFolixMgr> manager TRIMEL_GUARDED_BY(mutex);
};

ManagerSlot &TheManagerSlot() {
    static auto *slot = new ManagerSlot();
    return *slot;
}

// Names of the entries of folder matching pattern, folders only or files only, in name order
// (the order the original file system listed them in).
std::vector<std::string> ListEntries(const std::string &folder, const char *pattern, bool folders) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (fnmatch(pattern, name.c_str(), 0) != 0) continue;
        std::error_code typeError;
        if (it->is_directory(typeError) != folders) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CopyName(const char *name, char *out) {
    if (!out) return;
    const size_t length = std::min(strlen(name), trimel::kMaxPath - 1);
    memcpy(out, name, length);
    out[length] = '\0';
}

// The path's extension with its '.', lower-cased; empty when its last component has none.
std::string LowerExtension(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = strrchr(name, '.');
    if (!dot) return {};
    std::string extension(dot, std::min(strlen(dot), kMaxExtension));
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// One "extension-plugin,plugin" item: the extension up to the first '-', the plugin list
// as the following run of characters up to the first blank. False when a part is missing.
bool ParseMapItem(const std::string &item, std::string &extension, std::string &plugins) {
    const size_t dash = item.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    extension = item.substr(0, dash);
    const size_t start = item.find_first_not_of(" \t\r\n\v\f", dash + 1);
    if (start == std::string::npos) return false;
    const size_t stop = item.find_first_of(" \t\r\n\v\f", start);
    plugins = item.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    return extension.size() < trimel::kMaxPath && plugins.size() < trimel::kMaxPath;
}

}  // namespace

CFolixMgr *CFolixMgr::Get() {
    ManagerSlot &slot = TheManagerSlot();
    CAutoLock guard(&slot.mutex);
    if (!slot.manager) slot.manager = std::make_unique<CFolixMgr>();
    return slot.manager.get();
}

void CFolixMgr::Destroy() {
    std::unique_ptr<CFolixMgr> manager;
    {
        ManagerSlot &slot = TheManagerSlot();
        CAutoLock guard(&slot.mutex);
        manager = std::move(slot.manager);
    }
    manager.reset();
}

CFolixMgr::~CFolixMgr() {
    for (auto &entry : registry_) entry.second.reset();
    registry_.clear();
    extensionMap_.clear();
}

void CFolixMgr::Initialize() {
    const std::string folder = trimel::GetModuleDirectory(trimel::GetLibraryModule());
    const std::string pluginRoot = folder + "plugin/";
    for (const std::string &name : ListEntries(pluginRoot, "folix_*", true))
        LoadFolder(pluginRoot + name + "/");
    LoadExtensionMap();
    LoadPluginSettings();
}

void CFolixMgr::LoadFolder(const std::string &folder) {
    for (const std::string &name : ListEntries(folder, "libfolix_*.so", false)) {
        auto entity = std::make_unique<CFolixEntity>();
        const int loaded = entity->Load((folder + name).c_str());
        if (loaded != 0) {
            DebugTrace("CFolixMgr::LoadFolder skipped %s%s (%d)", folder.c_str(), name.c_str(),
                       loaded);
            continue;
        }
        entity->Initialize();
        if (registry_.count(name) != 0) {
            // Possibly the registered library itself loaded once more: un-initialising it
            // through this entity would switch off the registered one, so only unload.
            entity->Unload();
            continue;
        }
        registry_.emplace(name, std::move(entity));
    }
}

void CFolixMgr::LoadExtensionMap() {
    char value[kMaxExtensionMap] = {};
    const std::string settings = trimel::GetLibraryIniPath(nullptr);
    trimel::IniReadString("CONFIG", "FOLIX", kDefaultExtensionMap, value, sizeof value,
                          settings.c_str());
    std::vector<std::string> items;
    trimel::SplitList(value, ';', items);
    for (const std::string &item : items) {
        std::string extension;
        std::string plugins;
        if (!ParseMapItem(item, extension, plugins)) continue;
        std::vector<std::string> &list = extensionMap_[extension];
        trimel::SplitList(plugins.c_str(), ',', list);
    }
}

void CFolixMgr::LoadPluginSettings() {
    const std::string settings = trimel::GetLibraryIniPath(nullptr);
    settingParams_.clear();
    for (const auto &entry : registry_) {
        char value[sizeof(FOLIX_OPENPARAM::text)] = {};
        trimel::IniReadString(entry.first.c_str(), "UTC_OFFSET", "", value, sizeof value,
                              settings.c_str());
        std::string_view offset(value);
        while (!offset.empty() && (offset.front() == ' ' || offset.front() == '\t'))
            offset.remove_prefix(1);
        while (!offset.empty() && (offset.back() == ' ' || offset.back() == '\t'))
            offset.remove_suffix(1);
        if (offset.empty()) continue;
        FOLIX_OPENPARAM param{};
        const int written = std::snprintf(param.text, sizeof param.text, "utc_offset=%.*s",
                                          static_cast<int>(offset.size()), offset.data());
        if (written < 0 || static_cast<size_t>(written) >= sizeof param.text) {
            CLogger::Instance().Write(1, "CFolixMgr: UTC_OFFSET of [%s] is too long, ignored",
                                      entry.first.c_str());
            continue;
        }
        settingParams_[entry.first].push_back(param);
    }
}

CFolixEntity *CFolixMgr::FindPlugin(const char *pluginName) const {
    if (!pluginName) return nullptr;
    const auto found = registry_.find(pluginName);
    return found == registry_.end() ? nullptr : found->second.get();
}

std::unique_ptr<CFolix> CFolixMgr::OpenFile(const char *pluginName, const char *path, int channel,
                                            const FOLIX_OPENPARAM *params, int paramCount,
                                            int openFlag, int *result) {
    int ignored = 1;
    int &code = result ? *result : ignored;
    code = 1;
    // Only regular files are recordings; no plugin is given anything else to open.
    if (!path || trimel::IsSpecialFile(path)) return nullptr;
    // A trip list file stands for its recordings read one after another.
    std::vector<std::string> parts;
    if (CFolixChain::ReadList(path, parts)) {
        const std::string plugin = pluginName ? pluginName : "";
        const bool named = pluginName != nullptr;
        const std::vector<FOLIX_OPENPARAM> copied(
            params, params + (params && paramCount > 0 ? paramCount : 0));
        auto chain = std::make_unique<CFolixChain>();
        code = chain->Open(parts, [this, plugin, named, copied, channel, openFlag](
                                      const std::string &part, int *partResult) {
            // A trip names recordings, not other trips.
            std::vector<std::string> nested;
            if (CFolixChain::ReadList(part.c_str(), nested)) return std::unique_ptr<CFolix>();
            return OpenFile(named ? plugin.c_str() : nullptr, part.c_str(), channel,
                            copied.empty() ? nullptr : copied.data(), int(copied.size()), openFlag,
                            partResult);
        });
        if (code != 0) return nullptr;
        return chain;
    }
    auto tryOpen = [&](const std::string &name, CFolixEntity &entity) -> std::unique_ptr<CFolix> {
        FOLIX_HANDLE handle = 0;
        const auto found = settingParams_.find(name);
        if (found == settingParams_.end()) {
            code = entity.FEOpenFile(path, channel, params, paramCount, openFlag, &handle);
        } else {
            std::vector<FOLIX_OPENPARAM> all = found->second;
            if (params && paramCount > 0) all.insert(all.end(), params, params + paramCount);
            code = entity.FEOpenFile(path, channel, all.data(), static_cast<int>(all.size()),
                                     openFlag, &handle);
        }
        return code == 0 ? std::make_unique<CFolix>(&entity, handle) : nullptr;
    };
    if (pluginName) {
        CFolixEntity *entity = FindPlugin(pluginName);
        return entity ? tryOpen(pluginName, *entity) : nullptr;
    }
    for (auto &entry : registry_) {
        std::unique_ptr<CFolix> file = tryOpen(entry.first, *entry.second);
        if (file) return file;
        if (code == 2) break;  // the plugin claims the file but cannot read it
    }
    return nullptr;
}

bool CFolixMgr::TrialOpen(CFolixEntity &entity, const char *path) {
    FOLIX_HANDLE handle = 0;
    const int opened = entity.FEOpenFile(path, 0, nullptr, 0, 0, &handle);
    entity.FECloseFile(handle);  // whatever the open returned
    return opened == 0;
}

int CFolixMgr::CheckFileName(const char *path, char *pluginName) {
    if (!path || trimel::IsSpecialFile(path)) return 1;
    // A trip list file is read by the plugin of its first recording that one reads.
    std::vector<std::string> parts;
    if (CFolixChain::ReadList(path, parts)) {
        for (const std::string &part : parts) {
            std::vector<std::string> nested;
            if (!CFolixChain::ReadList(part.c_str(), nested) &&
                CheckFileName(part.c_str(), pluginName) == 0)
                return 0;
        }
        return 1;
    }
    const std::string extension = LowerExtension(path);
    if (!extension.empty()) {
        const auto mapped = extensionMap_.find(extension);
        if (mapped != extensionMap_.end()) {
            for (const std::string &name : mapped->second) {
                CFolixEntity *entity = FindPlugin(name.c_str());
                if (entity && TrialOpen(*entity, path)) {
                    CopyName(name.c_str(), pluginName);
                    return 0;
                }
            }
        }
    }
    for (auto &entry : registry_) {
        if (entry.second->CheckFileName(path) == 0) {
            CopyName(entry.first.c_str(), pluginName);
            return 0;
        }
    }
    return 1;
}

int CFolixMgr::CheckFolder(FOLIX_VALUE a, FOLIX_VALUE b, FOLIX_VALUE c, FOLIX_VALUE d,
                           char *pluginName, FOLIX_VALUE e, FOLIX_VALUE f) {
    for (auto &entry : registry_) {
        const int result = entry.second->CheckFolder(a, b, c, d, e, f);
        if (result == 0 || result == 3) {
            CopyName(entry.first.c_str(), pluginName);
            return result;
        }
    }
    return 1;
}

int CFolixMgr::SearchDay(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c) {
    CFolixEntity *entity = FindPlugin(pluginName);
    return entity ? entity->SearchDay(a, b, c) : 1;
}

int CFolixMgr::SearchFile(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c) {
    CFolixEntity *entity = FindPlugin(pluginName);
    if (!entity) {
        CLogger::Instance().Write(2, "CFolixMgr::SearchFile  ---- 2");
        return 1;
    }
    CLogger::Instance().Write(2, "CFolixMgr::SearchFile --- 1 %s", pluginName);
    return entity->SearchFile(a, b, c);
}

int CFolixMgr::SearchEvent(FOLIX_VALUE a, const char *pluginName, FOLIX_VALUE b, FOLIX_VALUE c) {
    CFolixEntity *entity = FindPlugin(pluginName);
    return entity ? entity->SearchEvent(a, b, c) : 1;
}

int CFolixMgr::SearchAlarmFile(FOLIX_VALUE a, FOLIX_VALUE b, const char *pluginName, FOLIX_VALUE c,
                               FOLIX_VALUE d) {
    CFolixEntity *entity = FindPlugin(pluginName);
    return entity ? entity->SearchAlarmFile(a, b, c, d) : 1;
}

int CFolixMgr::CopyFile(const char *pluginName, const char *source, const char *destination,
                        int failIfExists) {
    CFolixEntity *entity = FindPlugin(pluginName);
    if (!entity) return 1;
    const bool failWhenPresent = (failIfExists & 0xFF) != 0;
    if (entity->HasCopyFile())
        return entity->FECopyFile(source, destination, failWhenPresent ? 1 : 0);
    if (!source || !destination || !trimel::FileExists(source)) return 1;
    std::error_code error;
    const auto options = failWhenPresent ? std::filesystem::copy_options::none
                                         : std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(source, destination, options, error);
    return error ? 1 : 0;
}
