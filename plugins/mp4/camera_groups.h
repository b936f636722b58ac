// CCameraGroups: the camera groups of a folder: the files that cameras writing one file per
// camera made for one moment, found by their names (CCameraName), one group per moment with
// one file per camera. The folder's own files count, and those of its camera folders (Front/,
// Back/, Interior/, ...); other subfolders are recorder folders of their own, as a card's
// TeslaCam/RecentClips/ and each event folder of TeslaCam/SavedClips/ are. Each object is one
// listing of the folder, made at construction and then only read; any thread may make one.
#ifndef FOLIX_MP4_CAMERA_GROUPS_H
#define FOLIX_MP4_CAMERA_GROUPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/kwn/folix_kwn.h"

namespace folix {

class CCameraGroups {
  public:
    // Files of one group begin at most this long after the group's first file.
    static constexpr uint64_t kGroupWindowUs = 2000000;
    explicit CCameraGroups(const std::string &root);

    // True when some file of the folder or of its camera folders follows a layout (without
    // listing them all).
    static bool HasGroups(const std::string &root);

    // The groups overlapping the query's range with a camera in its mask, by begin time.
    std::vector<KWN_GROUPITEM> Find(const KWN_SEARCH &query) const;
    // Bit d - 1 for each day d of the month on which a group begins.
    uint32_t DaysWithGroups(int year, int month) const;

  private:
    struct File {
        std::string path, camera, key;
        uint32_t slot = 0;
        uint64_t beginUs = 0, endUs = 0, size = 0;
    };
    void Collect(const std::string &folder, bool cameraFolders, std::vector<File> &out);
    void Build(std::vector<File> files);

    std::vector<KWN_GROUPITEM> groups_;
};

}  // namespace folix

#endif
