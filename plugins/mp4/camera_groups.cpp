#include "plugins/mp4/camera_groups.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "plugins/mp4/camera_name.h"
#include "plugins/mp4/movie_duration.h"

namespace folix {

namespace {

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void CopyText(char (&to)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Entries of a folder (hidden ones and ".part" temporaries left out), by name.
std::vector<std::pair<std::string, bool>> Entries(const std::string &folder) {
    std::vector<std::pair<std::string, bool>> entries;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || std::strstr(e->d_name, ".part")) continue;
        const std::string path = folder + "/" + e->d_name;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        // Links to folders are not followed: a card's tree has none, and a loop must not
        // make the walk go round.
        if (e->d_type == DT_LNK && isDir) continue;
        entries.emplace_back(e->d_name, isDir);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Trimmed(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool AnyGroupFile(const std::string &folder, bool cameraFolders) {
    const auto entries = Entries(folder);
    for (const auto &[name, isDir] : entries)
        if (!isDir && CCameraName::Parse(folder + "/" + name)) return true;
    if (!cameraFolders) return false;
    for (const auto &[name, isDir] : entries)
        if (isDir && CCameraName::CameraFolder(name) && AnyGroupFile(folder + "/" + name, false))
            return true;
    return false;
}

}  // namespace

bool CCameraGroups::HasGroups(const std::string &root) { return AnyGroupFile(Trimmed(root), true); }

CCameraGroups::CCameraGroups(const std::string &root) {
    std::vector<File> files;
    Collect(Trimmed(root), true, files);
    Build(std::move(files));
}

void CCameraGroups::Collect(const std::string &folder, bool cameraFolders, std::vector<File> &out) {
    for (const auto &[name, isDir] : Entries(folder)) {
        const std::string path = folder + "/" + name;
        if (isDir) {
            if (cameraFolders && CCameraName::CameraFolder(name)) Collect(path, false, out);
            continue;
        }
        const auto parsed = CCameraName::Parse(path);
        if (!parsed) continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        File f;
        f.path = path;
        f.camera = parsed->camera;
        f.key = parsed->groupKey;
        f.slot = parsed->slot;
        f.beginUs = parsed->beginUs;
        f.size = uint64_t(st.st_size);
        // A file whose length cannot be read (damaged, or not an MP4/MOV) still belongs to
        // its group; it then spans no time of its own.
        f.endUs = f.beginUs + CMovieDuration::Read(path.c_str()).value_or(0);
        out.push_back(std::move(f));
    }
}

void CCameraGroups::Build(std::vector<File> files) {
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.beginUs != b.beginUs) return a.beginUs < b.beginUs;
        if (a.slot != b.slot) return a.slot < b.slot;
        return a.path < b.path;
    });
    KWN_GROUPITEM *group = nullptr;
    std::string key;
    for (const File &f : files) {
        const bool fits = group && f.key == key &&
                          f.beginUs - group->item.beginUs <= kGroupWindowUs &&
                          !(group->item.channelMask & (1u << f.slot));
        if (!fits) {
            groups_.emplace_back();
            group = &groups_.back();
            std::memset(group, 0, sizeof(*group));
            group->item.beginUs = f.beginUs;
            group->item.endUs = f.endUs;
            key = f.key;
        }
        KWN_GROUPFILE &out = group->files[group->fileCount++];
        CopyText(out.path, f.path);
        CopyText(out.camera, f.camera);
        out.slot = f.slot;
        out.beginUs = f.beginUs;
        out.endUs = f.endUs;
        out.size = f.size;
        group->item.channelMask |= 1u << f.slot;
        group->item.endUs = std::max(group->item.endUs, f.endUs);
        group->item.size += f.size;
    }
    for (KWN_GROUPITEM &g : groups_) {
        std::sort(g.files, g.files + g.fileCount,
                  [](const KWN_GROUPFILE &a, const KWN_GROUPFILE &b) { return a.slot < b.slot; });
        std::memcpy(g.item.path, g.files[0].path, sizeof(g.item.path));
    }
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const KWN_GROUPITEM &a, const KWN_GROUPITEM &b) {
                         if (a.item.beginUs != b.item.beginUs)
                             return a.item.beginUs < b.item.beginUs;
                         return std::strcmp(a.item.path, b.item.path) < 0;
                     });
}

std::vector<KWN_GROUPITEM> CCameraGroups::Find(const KWN_SEARCH &query) const {
    std::vector<KWN_GROUPITEM> found;
    for (const KWN_GROUPITEM &g : groups_) {
        // A group of zero length overlaps a range that holds its begin.
        const uint64_t end = std::max(g.item.endUs, g.item.beginUs + 1);
        if (end <= query.beginUs) continue;
        if (query.endUs != 0 && g.item.beginUs >= query.endUs) continue;
        if (query.channelMask != 0 && !(g.item.channelMask & query.channelMask)) continue;
        found.push_back(g);
    }
    return found;
}

uint32_t CCameraGroups::DaysWithGroups(int year, int month) const {
    uint32_t mask = 0;
    for (const KWN_GROUPITEM &g : groups_) {
        const time_t seconds = time_t(g.item.beginUs / 1000000);
        std::tm tm{};
        if (!::gmtime_r(&seconds, &tm)) continue;
        if (tm.tm_year + 1900 == year && tm.tm_mon + 1 == month) mask |= 1u << (tm.tm_mday - 1);
    }
    return mask;
}

}  // namespace folix
