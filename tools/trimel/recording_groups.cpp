#include "recording_groups.h"

#include <climits>
#include <algorithm>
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

std::string Parent(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string CRecordingGroups::RealPath(const std::string &path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

bool CRecordingGroups::FolderOf(const HostLibrary &lib, const std::string &file, bool plain,
                                std::vector<KWN_GROUPITEM> &found, size_t &holding) {
    const std::string real = RealPath(file);
    std::string folder = Parent(real);
    size_t best = 0;
    for (int up = 0; up < 2; ++up, folder = Parent(folder)) {
        char plugin[TRIMEL_PATH_SIZE] = {};
        const int checked = EXPORT(lib, TRIMEL_CheckFolder)(
            reinterpret_cast<uintptr_t>(folder.c_str()), 0, 0, 0, plugin, 0, 0);
        if (checked == 0 || checked == 3) {
            KWN_SEARCH query{};
            std::vector<KWN_GROUPITEM> groups;
            const bool ok = plain ? Search(lib, folder, plugin, false, query, groups) == 0 : [&] {
                query.folder = folder.c_str();
                query.flags = KWN_SEARCH_GROUPS;
                return SearchItems(lib, plugin, false, query, groups) == 0;
            }();
            for (size_t g = 0; ok && g < groups.size(); ++g) {
                Terminate(groups[g]);
                // The larger group holding the file wins: a camera folder searched alone
                // gives groups of its camera only.
                const size_t size = std::max<size_t>(groups[g].fileCount, 1);
                bool holds = groups[g].fileCount == 0 && RealPath(groups[g].item.path) == real;
                for (uint32_t f = 0; !holds && f < groups[g].fileCount; ++f)
                    holds = RealPath(groups[g].files[f].path) == real;
                if (holds && size > best) {
                    best = size;
                    holding = g;
                    found = groups;
                }
            }
        }
        if (folder == "/") break;
    }
    return best > 0;
}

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
    std::vector<KWN_GROUPITEM> found;
    size_t holding = 0;
    if (!FolderOf(lib, file, false, found, holding)) return false;
    group = found[holding];
    const std::string real = RealPath(file);
    for (uint32_t f = 0; f < group.fileCount; ++f)
        if (RealPath(group.files[f].path) == real) index = f;
    return true;
}
