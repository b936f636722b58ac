// CCameraName: what a camera's file name says about the file: the moment it begins (the
// camera's clock, read as UTC), which camera wrote it and which files of other cameras belong
// with it. Knows the layouts of cameras that write one file per camera (docs/plugins-media.md,
// "Camera groups"). Pure functions of the path; any thread may call.
#ifndef FOLIX_MP4_CAMERA_NAME_H
#define FOLIX_MP4_CAMERA_NAME_H

#include <cstdint>
#include <optional>
#include <string>

namespace folix {

class CCameraName {
  public:
    struct Parsed {
        uint64_t beginUs = 0;  // from the name, µs since 1970 (the camera's clock)
        uint32_t slot = 0;     // camera slot 0..9 within the layout
        std::string camera;    // "front", "rear", "left repeater", ...
        // Files of one group share this key (folder, layout and recording kind) and begin
        // within the group window of each other.
        std::string groupKey;
    };

    // The layout's reading of path, or nothing when the name follows none of them.
    static std::optional<Parsed> Parse(const std::string &path);
    // True for a folder name that holds one camera's files (Front, Back, Interior, ...).
    static bool CameraFolder(const std::string &name);
    // True for the container extensions the plugin reads (.mp4, .mov, .mkv, .ts; any case).
    static bool MediaExtension(const std::string &name);
    // The first date and time written in text as YYYYMMDD[_-]HHMMSS, YYYYMMDDHHMMSS or
    // YYYY-MM-DD_HH-MM-SS; nothing when there is none or it is not a valid moment.
    static std::optional<uint64_t> TimeIn(const std::string &text);
};

}  // namespace folix

#endif
