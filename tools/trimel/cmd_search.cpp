// trimel search: the recordings of a recorder folder, found through the search functions of
// the plugin that accepts the folder: those of a day, of a time range, or the days of a month
// that have recordings. The values and records passed through the library are the recorder
// folder searches of folix_kwn.h. Runs on the main thread.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "folix_kwn.h"
#include "host_library.h"
#include "json_writer.h"
#include "trimel.h"
#include "utc_time.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

constexpr uint64_t kDayUs = 86400ull * 1000000;

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: trimel search ROOT --day YYYYMMDD [--camera N]... [--alarms] [--json]\n"
                 "       trimel search ROOT --files FROM TO [--camera N]... [--alarms] [--json]\n"
                 "       trimel search ROOT --month YYYYMM [--json]\n"
                 "\n"
                 "Lists the recordings of a recorder folder (ROOT/YYYYMMDD/*.grec) through the\n"
                 "search functions of the plugin that accepts the folder. Times are UTC.\n"
                 "  --day D        recordings of that day (those overlapping it)\n"
                 "  --files F T    recordings overlapping F up to T (T not included); F and T as\n"
                 "                 YYYYMMDD, YYYYMMDDHHMM, YYYYMMDDHHMMSS or 2026-12-15T06:00:00Z\n"
                 "  --month M      the days of that month with recordings\n"
                 "  --camera N     only recordings with camera N (0-9); may be repeated\n"
                 "  --alarms       only recordings in which a status (alarm input, motion,\n"
                 "                 over-speed, ...) was active\n"
                 "  --json         one JSON object instead of lines (docs/cli.md)\n"
                 "  --plugin NAME  plugin library to search with (default: the one that\n"
                 "                 accepts the folder)\n");
}

struct Query {
    std::string root, plugin;
    std::string day, month, from, to;
    uint32_t cameras = 0;
    bool alarms = false, json = false;
};

// 0 when parsed, 2 for a usage error, -1 when help was asked for.
int Parse(int argc, char **argv, Query &q, KWN_SEARCH &search, int &year, int &month) {
    CArgReader args("search", argc, argv);
    std::vector<std::string> operands;
    bool help = false, files = false;
    int32_t camera = 0;
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help = true;
        } else if (args.Flag("--json")) {
            q.json = true;
        } else if (args.Flag("--alarms")) {
            q.alarms = true;
        } else if (args.Flag("--files")) {
            // FROM and TO are the two arguments after it.
            files = true;
            std::vector<std::string> range;
            for (int i = 0; i < 2 && args.Next(); ++i)
                if (!args.Operand(range)) break;
            if (range.size() != 2) {
                args.Fail("--files needs FROM and TO");
                break;
            }
            q.from = range[0];
            q.to = range[1];
        } else if (args.Option("--camera", nullptr, camera, 0, TRIMEL_MAX_CHANNELS - 1)) {
            q.cameras |= 1u << camera;
        } else if (args.Option("--day", nullptr, q.day) ||
                   args.Option("--month", nullptr, q.month) ||
                   args.Option("--plugin", nullptr, q.plugin)) {
        } else if (!args.Operand(operands)) {
            args.Unknown();
        }
    }
    if (help && !args.Failed()) return -1;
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
    if (!args.Failed() && files) {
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
    if (!args.Failed() && q.month.empty() == false && (q.cameras || q.alarms))
        args.Fail("--camera and --alarms go with --day or --files");
    if (args.Failed()) return 2;
    q.root = operands.front();
    search.channelMask = q.cameras;
    return 0;
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "trimel search: %s\n", message.c_str());
    return 1;
}

std::string SearchError(int rc, const Query &q) {
    if (rc == 2) return q.root + ": not a recorder folder";
    return q.root + ": " + q.plugin + " refused the search (" + std::to_string(rc) + ")";
}

std::string CameraList(uint32_t mask) {
    std::string list;
    for (int c = 0; c < 32; ++c)
        if (mask & (1u << c)) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list.empty() ? "-" : list;
}

// The files the plugin finds: asks for the count first, then for that many. Files that
// appear between the two calls are found by the next search.
int SearchFiles(const HostLibrary &lib, const Query &q, KWN_SEARCH &search,
                std::vector<KWN_FILEITEM> &found) {
    search.folder = q.root.c_str();
    const auto query = reinterpret_cast<uintptr_t>(&search);
    auto call = [&](KWN_FILEITEM *items, uint32_t *count) {
        const auto out = reinterpret_cast<uintptr_t>(items);
        const auto n = reinterpret_cast<uintptr_t>(count);
        // Alarm search with kind mask 0: any status kind.
        return q.alarms ? EXPORT(lib, TRIMEL_SearchAlarmFile)(0, query, q.plugin.c_str(), out, n)
                        : EXPORT(lib, TRIMEL_SearchFile)(query, q.plugin.c_str(), out, n);
    };
    uint32_t count = 0;
    if (const int rc = call(nullptr, &count)) return rc;
    found.assign(count, KWN_FILEITEM{});
    uint32_t capacity = count;
    if (count == 0) return 0;
    if (const int rc = call(found.data(), &capacity)) return rc;
    if (capacity < found.size()) found.resize(capacity);
    for (auto &item : found) item.path[KWN_PATH_MAX - 1] = '\0';
    return 0;
}

// Opens the JSON answer of a search with what was searched: the folder and its plugin.
void BeginJsonAnswer(CJsonWriter &json, const Query &q) {
    json.BeginObject();
    json.Key("root");
    json.String(q.root);
    json.Key("plugin");
    json.String(q.plugin);
}
void PrintFiles(const Query &q, const KWN_SEARCH &search, const std::vector<KWN_FILEITEM> &found) {
    if (!q.json) {
        if (found.empty()) std::printf("no recordings found\n");
        for (const auto &f : found)
            std::printf("%s  %s  cameras %-7s %12" PRIu64 "  %s\n",
                        CUtcTime::Iso(f.beginUs).c_str(), CUtcTime::Iso(f.endUs).c_str(),
                        CameraList(f.channelMask).c_str(), f.size, f.path);
        return;
    }
    CJsonWriter json(stdout);
    BeginJsonAnswer(json, q);
    json.Key("from");
    json.String(CUtcTime::Iso(search.beginUs));
    json.Key("to");
    json.String(CUtcTime::Iso(search.endUs));
    json.Key("recordings");
    json.BeginArray();
    for (const auto &f : found) {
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
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

void PrintDays(const Query &q, int year, int month, uint32_t mask) {
    if (q.json) {
        CJsonWriter json(stdout);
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
    if (mask == 0) std::printf("no recordings found\n");
    for (int d = 1; d <= 31; ++d)
        if (mask & (1u << (d - 1))) std::printf("%04d-%02d-%02d\n", year, month, d);
}

int RunSearch(int argc, char **argv) {
    Query q;
    KWN_SEARCH search{};
    int year = 0, month = 0;
    const int parsed = Parse(argc, argv, q, search, year, month);
    if (parsed == -1) {
        Usage(stdout);
        return 0;
    }
    if (parsed != 0) return 2;
    struct stat st {};
    if (::stat(q.root.c_str(), &st) != 0) return Fail(q.root + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Fail(q.root + ": not a folder");
    if (q.root.size() >= KWN_PATH_MAX) return Fail(q.root + ": path too long");

    HostLibrary lib;
    if (!lib.Load()) return Fail("cannot load the library: " + lib.Error());
    EXPORT(lib, TRIMEL_Initialize)();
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
            PrintDays(q, year, month, mask);
    } else if (result == 0) {
        std::vector<KWN_FILEITEM> found;
        const int rc = SearchFiles(lib, q, search, found);
        if (rc != 0)
            result = Fail(SearchError(rc, q));
        else
            PrintFiles(q, search, found);
    }
    EXPORT(lib, TRIMEL_UnInitialize)();
    if (result == 0 && std::fflush(stdout) != 0) return Fail("cannot write the results");
    return result;
}

const TrimelCommand kSearch("search", "list the recordings of a recorder folder by day or time",
                            RunSearch);

}  // namespace
