// trimel search: the recordings of a recorder folder, found through the search functions of
// the plugin that accepts the folder: those of a day, of a time range, or the days of a month
// that have recordings. The values and records passed through the library are the recorder
// folder searches of folix_kwn.h. Runs on the main thread.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "folix_kwn.h"
#include "library_session.h"
#include "option_table.h"
#include "output_file.h"
#include "recording_groups.h"
#include "trip_lists.h"
#include "json_writer.h"
#include "trimel.h"
#include "utc_time.h"

namespace {

// Takes the function's type from its declaration in the header and its symbol name from the same
// word, so the two cannot drift apart.
#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// Times are in microseconds: 86400 s times 1000000 gives 86,400,000,000, which needs 64 bits.
constexpr uint64_t kDayUs = 86400ull * 1000000;

struct Query {
    std::string root, plugin;
    std::string day, month, from, to;
    uint32_t cameras = 0;
    bool alarms = false, json = false, replace = false, trips = false;
    int32_t gapMs = int32_t(CTripLists::kDefaultGapUs / 1000);
    std::string output;
};

// 0 when parsed, 2 for a usage error, COptionTable::kHelped when help was printed.
int Parse(int argc, char **argv, Query &q, KWN_SEARCH &search, int &year, int &month) {
    std::vector<std::string> operands;
    bool files = false;
    COptionTable table("search", "ROOT",
                       "Lists the recordings of a recorder folder (ROOT/YYYYMMDD/*.grec, or the\n"
                       "files of cameras that write one file per camera, listed as one recording\n"
                       "per moment with its cameras' files) through the search functions of the\n"
                       "plugin that accepts the folder: those of a day (--day), all or those of a\n"
                       "time range (--files) or the days of a month that have recordings\n"
                       "(--month); give one of the three. Times are UTC.");
    table.Text("--day", "YYYYMMDD", q.day, "recordings of that day (those overlapping it)")
        .CustomOptional(
            "--files", "[FROM TO]", 2,
            [&](const std::vector<std::string> &v, std::string &) {
                files = true;
                if (v.size() == 2) {
                    q.from = v[0];
                    q.to = v[1];
                }
                return true;
            },
            "every recording, or those overlapping FROM up to TO (TO not\n"
            "included); as YYYYMMDD, YYYYMMDDHHMM, YYYYMMDDHHMMSS or\n"
            "2026-12-15T06:00:00Z")
        .Text("--month", "YYYYMM", q.month, "the days of that month with recordings")
        .Flag("--trips", q.trips,
              "trips instead of recordings: runs of consecutive recordings of one\n"
              "camera group or recorder folder (with --day or --files)")
        .Number("--gap", "MS", q.gapMs, 0, 3600000,
                "the longest gap between two recordings of a trip (default 2000)")
        .Custom(
            "--camera", "N", 1, true,
            [&](const std::vector<std::string> &v, std::string &error) {
                int64_t camera = 0;
                if (!CArgReader::ParseNumber(v[0], 0, TRIMEL_MAX_CHANNELS - 1, camera)) {
                    error = "--camera takes a whole number from 0 to 9, not '" + v[0] + "'";
                    return false;
                }
                q.cameras |= 1u << camera;
                return true;
            },
            "only recordings with camera N (0-9); may be repeated")
        .Flag("--alarms", q.alarms,
              "only recordings in which a status (alarm input, motion,\n"
              "over-speed, ...) was active")
        .Flag("--json", q.json, "one JSON object instead of lines (docs/cli.md)")
        .Output(q.output, COptionTable::kStream, "output file (default and -: standard output)")
        .Replace(q.replace)
        .Plugin(q.plugin);
    const int parsed = table.Parse(argc, argv, operands);
    if (parsed != 0) return parsed;
    CArgReader args("search", 0, nullptr);
    if (!args.Failed() && operands.size() != 1)
        args.Fail(operands.empty() ? "no recorder folder given" : "one recorder folder at a time");
    const int modes = !q.day.empty() + files + !q.month.empty();
    if (!args.Failed() && modes != 1) args.Fail("give one of --day, --files or --month");
    search = KWN_SEARCH{};
    if (!args.Failed() && !q.day.empty()) {
        if (!CUtcTime::ParseDay(q.day, search.beginUs))
            args.Fail("--day takes a date as YYYYMMDD, not '" + q.day + "'");
        search.endUs = search.beginUs + kDayUs;
    }
    if (!args.Failed() && files && !q.from.empty()) {
        if (!CUtcTime::Parse(q.from, search.beginUs))
            args.Fail("bad time '" + q.from + "' (YYYYMMDD[HHMM[SS]] or ISO 8601, UTC)");
        else if (!CUtcTime::Parse(q.to, search.endUs))
            args.Fail("bad time '" + q.to + "' (YYYYMMDD[HHMM[SS]] or ISO 8601, UTC)");
        else if (search.endUs <= search.beginUs)
            args.Fail("the range ends before it begins");
    }
    if (!args.Failed() && !q.month.empty()) {
        int64_t value = 0;
        if (q.month.size() != 6 || !CArgReader::ParseNumber(q.month, 197001, 999912, value) ||
            value % 100 < 1 || value % 100 > 12)
            args.Fail("--month takes YYYYMM, not '" + q.month + "'");
        year = static_cast<int>(value / 100);
        month = static_cast<int>(value % 100);
    }
    if (!args.Failed() && q.month.empty() == false && (q.cameras || q.alarms || q.trips))
        args.Fail("--camera, --alarms and --trips go with --day or --files");
    if (args.Failed()) return 2;
    q.root = operands.front();
    search.channelMask = q.cameras;
    return 0;
}

// Returns the exit code 1 along with the message, so callers can report and leave in one
// statement. Usage errors found in Parse() give 2 instead.
int Fail(const std::string &message) {
    std::fprintf(stderr, "trimel search: %s\n", message.c_str());
    return 1;
}

// Code 2 is put down to the folder; other codes are shown with the plugin's name, so q.plugin must
// be settled before this is called.
std::string SearchError(int rc, const Query &q) {
    if (rc == 2) return q.root + ": not a recorder folder";
    return q.root + ": " + q.plugin + " refused the search (" + std::to_string(rc) + ")";
}

// Mask 5 (bits 0 and 2) gives "0,2", and an empty mask gives "-" so that the column is never
// blank. It walks 32 bits, more than --camera can set, because the masks printed come from the
// plugin.
std::string CameraList(uint32_t mask) {
    std::string list;
    for (int c = 0; c < 32; ++c)
        if (mask & (1u << c)) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list.empty() ? "-" : list;
}

// "front,rear" for a group; the camera numbers for a multi-camera file.
std::string CameraNames(const KWN_GROUPITEM &g) {
    if (g.fileCount == 0) return CameraList(g.item.channelMask);
    std::string list;
    for (uint32_t f = 0; f < g.fileCount; ++f)
        list += (f ? "," : "") + std::string(g.files[f].camera);
    return list;
}

// Opens the JSON answer of a search with what was searched: the folder and its plugin.
void BeginJsonAnswer(CJsonWriter &json, const Query &q) {
    json.BeginObject();
    json.Key("root");
    json.String(q.root);
    json.Key("plugin");
    json.String(q.plugin);
}
void PrintFiles(FILE *out, const Query &q, const KWN_SEARCH &search,
                const std::vector<KWN_GROUPITEM> &found) {
    if (!q.json) {
        if (found.empty()) std::fprintf(out, "no recordings found\n");
        for (const auto &g : found) {
            const KWN_FILEITEM &f = g.item;
            std::fprintf(out, "%s  %s  cameras %-7s %12" PRIu64, CUtcTime::Iso(f.beginUs).c_str(),
                         CUtcTime::Iso(f.endUs).c_str(), CameraNames(g).c_str(), f.size);
            if (g.fileCount == 0) std::fprintf(out, "  %s", f.path);
            for (uint32_t i = 0; i < g.fileCount; ++i)
                std::fprintf(out, "  %s=%s", g.files[i].camera, g.files[i].path);
            std::fprintf(out, "\n");
        }
        return;
    }
    CJsonWriter json(out);
    BeginJsonAnswer(json, q);
    if (search.beginUs != 0 || search.endUs != 0) {
        json.Key("from");
        json.String(CUtcTime::Iso(search.beginUs));
        json.Key("to");
        json.String(CUtcTime::Iso(search.endUs));
    }
    json.Key("recordings");
    json.BeginArray();
    for (const auto &g : found) {
        const KWN_FILEITEM &f = g.item;
        json.BeginObject();
        json.Key("path");
        json.String(f.path);
        CUtcTime::WriteJsonRange(json, f.beginUs, f.endUs);
        json.Key("cameras");
        json.BeginArray();
        for (int c = 0; c < 32; ++c)
            if (f.channelMask & (1u << c)) json.Number(static_cast<int64_t>(c));
        json.EndArray();
        json.Key("size");
        json.Number(static_cast<uint64_t>(f.size));
        // One entry per file: a group's cameras with their names, or the one file holding
        // every camera (camera "").
        json.Key("files");
        json.BeginArray();
        for (uint32_t i = 0; i < std::max<uint32_t>(g.fileCount, 1); ++i) {
            const bool group = g.fileCount != 0;
            json.BeginObject();
            json.Key("camera");
            json.String(group ? g.files[i].camera : "");
            json.Key("slot");
            json.Number(static_cast<int64_t>(group ? g.files[i].slot : 0));
            json.Key("path");
            json.String(group ? g.files[i].path : f.path);
            CUtcTime::WriteJsonRange(json, group ? g.files[i].beginUs : f.beginUs,
                                     group ? g.files[i].endUs : f.endUs);
            json.Key("size");
            json.Number(static_cast<uint64_t>(group ? g.files[i].size : f.size));
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

// Whether the first recording of a trip has a GPS fix (its first file, its first camera).
bool HasGps(const HostLibrary &lib, const std::string &plugin, const KWN_GROUPITEM &g) {
    const char *path = g.fileCount ? g.files[0].path : g.item.path;
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", path);
    const int32_t channel = 0;
    const TRIMEL_WINDOW window = 0;
    TRIMEL_HANDLE handle = nullptr;
    if (EXPORT(lib, TRIMEL_OpenFile)(plugin.c_str(), names, &channel, &window, 1, nullptr, 0, 0,
                                     &handle) != 0)
        return false;
    TRIMEL_GPSRECORD gps{};
    const bool found = EXPORT(lib, TRIMEL_ReadFirstGPSInfo)(handle, 0, 5000, &gps) == 0;
    EXPORT(lib, TRIMEL_CloseFile)(handle);
    return found;
}

void PrintTrips(FILE *out, const HostLibrary &lib, const Query &q,
                const std::vector<KWN_GROUPITEM> &found) {
    const auto trips = CTripLists::Build(found, uint64_t(q.gapMs) * 1000);
    std::vector<bool> gps;
    for (const auto &t : trips) gps.push_back(HasGps(lib, q.plugin, found[t.recordings.front()]));
    auto cameraText = [](const CTripLists::Trip &t) {
        std::string text;
        for (const std::string &name : t.cameras)
            if (!name.empty()) text += (text.empty() ? "" : ",") + name;
        return text.empty() ? CameraList(t.mask) : text;
    };
    if (!q.json) {
        if (trips.empty()) std::fprintf(out, "no trips found\n");
        for (size_t i = 0; i < trips.size(); ++i) {
            const auto &t = trips[i];
            std::fprintf(out, "%s  %s  %8.1f s  cameras %s  %zu recording%s, %zu file%s  GPS %s\n",
                         CUtcTime::Iso(t.beginUs).c_str(), CUtcTime::Iso(t.endUs).c_str(),
                         double(t.endUs - t.beginUs) / 1e6, cameraText(t).c_str(),
                         t.recordings.size(), t.recordings.size() == 1 ? "" : "s", t.files,
                         t.files == 1 ? "" : "s", gps[i] ? "yes" : "no");
        }
        return;
    }
    CJsonWriter json(out);
    BeginJsonAnswer(json, q);
    json.Key("gap_ms");
    json.Number(static_cast<int64_t>(q.gapMs));
    json.Key("trips");
    json.BeginArray();
    for (size_t i = 0; i < trips.size(); ++i) {
        const auto &t = trips[i];
        json.BeginObject();
        CUtcTime::WriteJsonRange(json, t.beginUs, t.endUs);
        json.Key("duration_ms");
        json.Number(static_cast<int64_t>((t.endUs - t.beginUs) / 1000));
        json.Key("cameras");
        json.BeginArray();
        for (int c = 0; c < 32; ++c)
            if (t.mask & (1u << c)) json.Number(static_cast<int64_t>(c));
        json.EndArray();
        json.Key("camera_names");
        json.BeginArray();
        for (const std::string &name : t.cameras)
            if (!name.empty()) json.String(name);
        json.EndArray();
        json.Key("gps");
        json.Bool(gps[i]);
        json.Key("recordings");
        json.BeginArray();
        for (const size_t r : t.recordings) json.String(found[r].item.path);
        json.EndArray();
        json.Key("files");
        json.Number(static_cast<int64_t>(t.files));
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

// Bit d - 1 of the mask stands for day d: 0x4001 has bits 0 and 14 set and lists days 1 and 15.
void PrintDays(FILE *out, const Query &q, int year, int month, uint32_t mask) {
    if (q.json) {
        CJsonWriter json(out);
        BeginJsonAnswer(json, q);
        json.Key("month");
        json.String(q.month);
        json.Key("days");
        json.BeginArray();
        for (int d = 1; d <= 31; ++d)
            if (mask & (1u << (d - 1))) json.Number(static_cast<int64_t>(d));
        json.EndArray();
        json.EndObject();
        json.Finish();
        return;
    }
    if (mask == 0) std::fprintf(out, "no recordings found\n");
    for (int d = 1; d <= 31; ++d)
        if (mask & (1u << (d - 1))) std::fprintf(out, "%04d-%02d-%02d\n", year, month, d);
}

int RunSearch(int argc, char **argv) {
    Query q;
    KWN_SEARCH search{};
    int year = 0, month = 0;
    const int parsed = Parse(argc, argv, q, search, year, month);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    const bool toFile = !q.output.empty() && q.output != "-";
    COutputFile out("search", q.output);
    if (toFile) {
        if (const int rc = out.Check({}, q.replace)) return rc;
    }
    struct stat st {};
    if (::stat(q.root.c_str(), &st) != 0) return Fail(q.root + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Fail(q.root + ": not a folder");
    if (q.root.size() >= KWN_PATH_MAX) return Fail(q.root + ": path too long");
    if (toFile) {
        if (const int rc = out.Create()) return rc;
    }
    FILE *to = toFile ? out.Stream() : stdout;

    CLibrarySession session("search");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    int result = 0;
    if (q.plugin.empty()) {
        char name[TRIMEL_PATH_SIZE] = {};
        const int rc = EXPORT(lib, TRIMEL_CheckFolder)(reinterpret_cast<uintptr_t>(q.root.c_str()),
                                                       0, 0, 0, name, 0, 0);
        if (rc == 0 || rc == 3)
            q.plugin = name;
        else
            result = Fail(q.root + ": not a recorder folder any plugin reads");
    }
    if (result == 0 && !q.month.empty()) {
        uint32_t mask = 0;
        const int rc = EXPORT(lib, TRIMEL_SearchDay)(
            reinterpret_cast<uintptr_t>(q.root.c_str()), q.plugin.c_str(),
            static_cast<uintptr_t>(year * 100 + month), reinterpret_cast<uintptr_t>(&mask));
        if (rc != 0)
            result = Fail(SearchError(rc, q));
        else
            PrintDays(to, q, year, month, mask);
    } else if (result == 0) {
        std::vector<KWN_GROUPITEM> found;
        const int rc = CRecordingGroups::Search(lib, q.root, q.plugin, q.alarms, search, found);
        if (rc != 0)
            result = Fail(SearchError(rc, q));
        else if (q.trips)
            PrintTrips(to, lib, q, found);
        else
            PrintFiles(to, q, search, found);
    }
    session.End();
    if (result != 0) return result;
    if (toFile) return out.Commit();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    return 0;
}

// Constructing this object is what registers the subcommand.
const TrimelCommand kSearch("search", "list the recordings of a recorder folder by day or time",
                            RunSearch);

}  // namespace
