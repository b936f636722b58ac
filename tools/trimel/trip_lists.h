// CTripLists: trips, the runs of consecutive recordings of one camera group (or of one .grec
// recorder folder) whose gaps are at most a setting, and the trip list files (trimel.h) that
// let the library play, convert or separate a trip as one recording: one list per camera,
// written into a private temporary folder that the object removes. Main thread of a
// subcommand, with the library initialised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folix_kwn.h"
#include "host_library.h"

class CTripLists {
  public:
    // Recordings follow each other in a trip when the next begins at most this long after
    // the one before ends (and not more than this long before it).
    static constexpr uint64_t kDefaultGapUs = 2000000;

    struct Trip {
        uint64_t beginUs = 0, endUs = 0;
        std::vector<size_t> recordings;    // indexes into the search's records, by begin
        std::vector<std::string> cameras;  // by slot; "" for a slot no recording has
        uint32_t mask = 0;                 // slots present in some recording
        size_t files = 0;
    };

    // The trips of a search's records (by begin time): a recording joins the trip whose last
    // recording ends within gapUs of its begin and has the same folders.
    static std::vector<Trip> Build(const std::vector<KWN_GROUPITEM> &found, uint64_t gapUs);

    CTripLists() = default;
    ~CTripLists();
    CTripLists(const CTripLists &) = delete;
    CTripLists &operator=(const CTripLists &) = delete;

    // Finds the trip holding file and writes its lists: one per camera (a group's cameras by
    // slot, in-file channel 0), or for multi-camera files one list read with each of their
    // channels. 0, or 1 with error set.
    int WriteFor(const HostLibrary &lib, const std::string &file, uint64_t gapUs,
                 std::string &error);

    // The lists to open, their in-file channels and camera names, the trip found.
    const std::vector<std::string> &Lists() const { return lists_; }
    const std::vector<int32_t> &Channels() const { return channels_; }
    const std::vector<std::string> &Names() const { return names_; }
    const Trip &Found() const { return trip_; }
    // The trip's files no plugin can read (damaged): the trip plays on without them, with a
    // gap where each was.
    const std::vector<std::string> &Unreadable() const { return unreadable_; }
    // Tells of each unreadable file on standard error, as "trimel COMMAND: ...".
    void ReportUnreadable(const char *command) const;

  private:
    int WriteList(const std::string &name, const std::vector<std::string> &paths,
                  std::string &error);

    std::string folder_;  // the temporary folder, "" before one is made
    std::vector<std::string> lists_, names_, unreadable_;
    std::vector<int32_t> channels_;
    Trip trip_;
};
