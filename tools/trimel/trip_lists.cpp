#include "trip_lists.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "recording_groups.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

std::string Parent(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folders of a recording's files: recordings of one trip keep theirs.
std::set<std::string> Folders(const KWN_GROUPITEM &g) {
    std::set<std::string> folders;
    if (g.fileCount == 0) return folders;  // a multi-camera file: the search's folder
    for (uint32_t f = 0; f < g.fileCount; ++f) folders.insert(Parent(g.files[f].path));
    return folders;
}

}  // namespace

std::vector<CTripLists::Trip> CTripLists::Build(const std::vector<KWN_GROUPITEM> &found,
                                                uint64_t gapUs) {
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return found[a].item.beginUs < found[b].item.beginUs;
    });
    std::vector<Trip> trips;
    std::vector<std::set<std::string>> folders;
    for (const size_t i : order) {
        const KWN_GROUPITEM &g = found[i];
        const std::set<std::string> mine = Folders(g);
        Trip *joined = nullptr;
        for (size_t t = 0; t < trips.size() && !joined; ++t) {
            const uint64_t end = trips[t].endUs, begin = g.item.beginUs;
            const bool near = begin >= end ? begin - end <= gapUs : end - begin <= gapUs;
            if (near && folders[t] == mine) joined = &trips[t];
        }
        if (!joined) {
            trips.emplace_back();
            folders.push_back(mine);
            joined = &trips.back();
            joined->beginUs = g.item.beginUs;
        }
        joined->recordings.push_back(i);
        joined->endUs = std::max(joined->endUs, g.item.endUs);
        joined->files += std::max<uint32_t>(g.fileCount, 1);
        joined->mask |= g.item.channelMask;
        for (uint32_t f = 0; f < g.fileCount; ++f) {
            const uint32_t slot = g.files[f].slot;
            if (slot >= KWN_GROUP_FILES) continue;
            if (joined->cameras.size() <= slot) joined->cameras.resize(slot + 1);
            if (joined->cameras[slot].empty()) joined->cameras[slot] = g.files[f].camera;
        }
    }
    std::stable_sort(trips.begin(), trips.end(),
                     [](const Trip &a, const Trip &b) { return a.beginUs < b.beginUs; });
    return trips;
}

CTripLists::~CTripLists() {
    for (const std::string &list : lists_) ::unlink(list.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

int CTripLists::WriteList(const std::string &name, const std::vector<std::string> &paths,
                          std::string &error) {
    if (folder_.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trimel-trip.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
            return 1;
        }
        folder_ = pattern;
    }
    const std::string path = folder_ + "/" + name + ".trip";
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return 1;
    }
    lists_.push_back(path);
    bool ok = std::fprintf(out, "#trimel-trip\n") > 0;
    for (const std::string &p : paths) ok = ok && std::fprintf(out, "%s\n", p.c_str()) > 0;
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) error = path + ": cannot be written";
    return ok ? 0 : 1;
}

void CTripLists::ReportUnreadable(const char *command) const {
    for (const std::string &path : unreadable_)
        std::fprintf(stderr, "trimel %s: %s cannot be read: the trip goes on without it (a gap)\n",
                     command, path.c_str());
}

int CTripLists::WriteFor(const HostLibrary &lib, const std::string &file, uint64_t gapUs,
                         std::string &error) {
    std::vector<KWN_GROUPITEM> found;
    size_t holding = 0;
    if (!CRecordingGroups::FolderOf(lib, file, true, found, holding)) {
        error = file + ": in no recorder folder or camera group a plugin searches";
        return 1;
    }
    for (const Trip &trip : Build(found, gapUs))
        if (std::find(trip.recordings.begin(), trip.recordings.end(), holding) !=
            trip.recordings.end())
            trip_ = trip;
    if (trip_.recordings.empty()) {
        error = file + ": in no trip";
        return 1;
    }
    auto check = [&](const std::string &path) {
        char plugin[TRIMEL_PATH_SIZE] = {};
        if (EXPORT(lib, TRIMEL_CheckFileName)(path.c_str(), plugin) != 0)
            unreadable_.push_back(path);
    };
    const KWN_GROUPITEM &first = found[trip_.recordings.front()];
    if (first.fileCount == 0) {
        // Multi-camera files: one list, opened once per camera.
        std::vector<std::string> paths;
        for (const size_t r : trip_.recordings) {
            paths.push_back(found[r].item.path);
            check(paths.back());
        }
        if (WriteList("recording", paths, error)) return 1;
        for (int c = 0; c < 32 && channels_.size() < TRIMEL_MAX_CHANNELS; ++c)
            if (trip_.mask & (1u << c)) {
                channels_.push_back(c);
                names_.push_back("camera " + std::to_string(c));
            }
        lists_.resize(channels_.size(), lists_.front());
        return 0;
    }
    for (const size_t r : trip_.recordings)
        for (uint32_t f = 0; f < found[r].fileCount; ++f) check(found[r].files[f].path);
    for (uint32_t slot = 0; slot < trip_.cameras.size(); ++slot) {
        if (trip_.cameras[slot].empty()) continue;
        std::vector<std::string> paths;
        for (const size_t r : trip_.recordings)
            for (uint32_t f = 0; f < found[r].fileCount; ++f)
                if (found[r].files[f].slot == slot) paths.push_back(found[r].files[f].path);
        if (WriteList("camera" + std::to_string(slot), paths, error)) return 1;
        channels_.push_back(0);
        names_.push_back(trip_.cameras[slot]);
    }
    return 0;
}
