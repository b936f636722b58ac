// CRecordingGroups: the recordings of a folder as groups of files, one file per camera, through
// the plugins' searches (folix_kwn.h records passed through the library): the group records of
// a plugin that has them, else its plain records as groups of one multi-camera file. Also finds
// the group a given file belongs to. Main thread of a subcommand, with the library initialised.
#pragma once

#include <string>
#include <vector>

#include "folix_kwn.h"
#include "host_library.h"

class CRecordingGroups {
  public:
    // The recordings of root that the plugin finds for the query (folder set here): 0, or the
    // plugin's search result.
    static int Search(const HostLibrary &lib, const std::string &root, const std::string &plugin,
                      bool alarms, KWN_SEARCH &query, std::vector<KWN_GROUPITEM> &found);
    // The camera group holding file (searched in its folder, then in the folder above, where
    // cameras with a folder per camera keep their folders); false when it is in none.
    static bool GroupOf(const HostLibrary &lib, const std::string &file, KWN_GROUPITEM &group,
                        uint32_t &index);
    // The recordings of the folder holding file (its folder, or the folders above it, up to
    // two) and which of them holds it: group records, or with plain also a plugin's plain
    // records (a .grec file in ROOT/DAY/). False when no search finds the file.
    static bool FolderOf(const HostLibrary &lib, const std::string &file, bool plain,
                         std::vector<KWN_GROUPITEM> &found, size_t &holding);
    // The real path of a file (the path itself when it cannot be resolved).
    static std::string RealPath(const std::string &path);
};
