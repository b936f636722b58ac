// The mp4 plugin's searches: the camera groups of a folder (CCameraGroups), with the values and
// records of folix_kwn.h. Each call lists the folder afresh; any thread may call.
#include <string>
#include <vector>

#include "folix.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/kwn/folix_kwn.h"
#include "plugins/mp4/camera_groups.h"

namespace {

using folix::CCameraGroups;
using folix::Guarded;

template <typename Item>
int WriteResults(const std::vector<Item> &found, FOLIX_VALUE items, FOLIX_VALUE count) {
    auto *n = reinterpret_cast<uint32_t *>(count);
    const uint32_t capacity = *n;
    auto *out = reinterpret_cast<Item *>(items);
    if (capacity && !out) return 1;
    for (size_t i = 0; i < found.size() && i < capacity; ++i) out[i] = found[i];
    *n = uint32_t(found.size());
    return 0;
}

}  // namespace

extern "C" {

FOLIX_EXPORT int FOLIX_CheckFolder(FOLIX_VALUE folder, FOLIX_VALUE, FOLIX_VALUE, FOLIX_VALUE,
                                   FOLIX_VALUE, FOLIX_VALUE) {
    const char *root = reinterpret_cast<const char *>(folder);
    if (!root) return 1;
    return Guarded([root] { return CCameraGroups::HasGroups(root) ? 0 : 1; });
}

FOLIX_EXPORT int FOLIX_SearchDay(FOLIX_VALUE folder, FOLIX_VALUE yearMonth, FOLIX_VALUE dayMask) {
    const char *root = reinterpret_cast<const char *>(folder);
    auto *mask = reinterpret_cast<uint32_t *>(dayMask);
    const int year = int(yearMonth / 100), month = int(yearMonth % 100);
    if (!root || !mask || month < 1 || month > 12 || year < 1970 || year > 9999) return 1;
    return Guarded([=] {
        if (!CCameraGroups::HasGroups(root)) return 2;
        *mask = CCameraGroups(root).DaysWithGroups(year, month);
        return 0;
    });
}

// Without KWN_SEARCH_GROUPS each group is answered as one KWN_FILEITEM (its first camera's
// file), so hosts that list recordings with the plain records keep working.
FOLIX_EXPORT int FOLIX_SearchFile(FOLIX_VALUE query, FOLIX_VALUE items, FOLIX_VALUE count) {
    return Guarded([=] {
        const auto *q = reinterpret_cast<const KWN_SEARCH *>(query);
        if (!q || !q->folder || !count || (q->flags & ~KWN_SEARCH_GROUPS) != 0) return 1;
        if (!CCameraGroups::HasGroups(q->folder)) return 2;
        const std::vector<KWN_GROUPITEM> groups = CCameraGroups(q->folder).Find(*q);
        if (q->flags & KWN_SEARCH_GROUPS) return WriteResults(groups, items, count);
        std::vector<KWN_FILEITEM> plain;
        plain.reserve(groups.size());
        for (const KWN_GROUPITEM &g : groups) plain.push_back(g.item);
        return WriteResults(plain, items, count);
    });
}

}  // extern "C"
