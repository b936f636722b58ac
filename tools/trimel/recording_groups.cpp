#include "recording_groups.h"

#include <climits>
#include <cstdlib>

#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// Asks for the count first, then for that many. Files that appear between the two calls are
// found by the next search.
template <typename Item>
int SearchItems(const HostLibrary &lib, const std::string &plugin, bool alarms, KWN_SEARCH &search,
                std::vector<Item> &found) {
    const auto query = reinterpret_cast<uintptr_t>(&search);
    auto call = [&](Item *items, uint32_t *count) {
        const auto out = reinterpret_cast<uintptr_t>(items);
        const auto n = reinterpret_cast<uintptr_t>(count);
        // Alarm search with kind mask 0: any status kind.
        return alarms ? EXPORT(lib, TRIMEL_SearchAlarmFile)(0, query, plugin.c_str(), out, n)
                      : EXPORT(lib, TRIMEL_SearchFile)(query, plugin.c_str(), out, n);
    };
    uint32_t count = 0;
    found.clear();
    if (const int rc = call(nullptr, &count)) return rc;
    if (count == 0) return 0;
    found.assign(count, Item{});
    uint32_t capacity = count;
    if (const int rc = call(found.data(), &capacity)) return rc;
    if (capacity < found.size()) found.resize(capacity);
    return 0;
}

// Cuts every text of a record to its field and the file count to the table.
void Terminate(KWN_GROUPITEM &g) {
    g.item.path[KWN_PATH_MAX - 1] = '\0';
    if (g.fileCount > KWN_GROUP_FILES) g.fileCount = KWN_GROUP_FILES;
    for (uint32_t f = 0; f < g.fileCount; ++f) {
        g.files[f].path[KWN_PATH_MAX - 1] = '\0';
        g.files[f].camera[KWN_CAMERA_NAME - 1] = '\0';
    }
}

std::string RealPath(const std::string &path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string Parent(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int CRecordingGroups::Search(const HostLibrary &lib, const std::string &root,
                             const std::string &plugin, bool alarms, KWN_SEARCH &query,
                             std::vector<KWN_GROUPITEM> &found) {
    query.folder = root.c_str();
    query.flags = KWN_SEARCH_GROUPS;
    int rc = SearchItems(lib, plugin, alarms, query, found);
    if (rc == 1) {  // a plugin without group records
        query.flags = 0;
        std::vector<KWN_FILEITEM> plain;
        rc = SearchItems(lib, plugin, alarms, query, plain);
        found.assign(plain.size(), KWN_GROUPITEM{});
        for (size_t i = 0; i < plain.size(); ++i) found[i].item = plain[i];
    }
    for (auto &g : found) Terminate(g);
    return rc;
}

bool CRecordingGroups::GroupOf(const HostLibrary &lib, const std::string &file,
                               KWN_GROUPITEM &group, uint32_t &index) {
    const std::string real = RealPath(file);
    std::string folder = Parent(real);
    bool found = false;
    // Both folders are searched: a camera folder searched alone gives groups of its camera
    // only, the folder above the whole groups. The larger group holding the file wins.
    for (int up = 0; up < 2; ++up, folder = Parent(folder)) {
        char plugin[TRIMEL_PATH_SIZE] = {};
        const int checked = EXPORT(lib, TRIMEL_CheckFolder)(
            reinterpret_cast<uintptr_t>(folder.c_str()), 0, 0, 0, plugin, 0, 0);
        if (checked != 0 && checked != 3) continue;
        // Group records only: a plugin without them holds no groups.
        KWN_SEARCH query{};
        query.folder = folder.c_str();
        query.flags = KWN_SEARCH_GROUPS;
        std::vector<KWN_GROUPITEM> groups;
        if (SearchItems(lib, plugin, false, query, groups) != 0) continue;
        for (KWN_GROUPITEM &g : groups) {
            Terminate(g);
            for (uint32_t f = 0; f < g.fileCount; ++f) {
                if (RealPath(g.files[f].path) != real) continue;
                if (!found || g.fileCount > group.fileCount) {
                    group = g;
                    index = f;
                    found = true;
                }
            }
        }
        if (folder == "/") break;
    }
    return found;
}
