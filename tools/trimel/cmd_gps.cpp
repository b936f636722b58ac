// trimel gps: the GPS track of a recording through a separation handle, written as GPX 1.1,
// NMEA, CSV or GeoJSON. The separation's callbacks arrive on the library's worker thread; the
// command's thread waits for the end message and draws the progress bar meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "arg_reader.h"
#include "command_table.h"
#include "gps_track_writer.h"
#include "grec_format.h"
#include "host_library.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: trimel gps FILE [-o OUT] [--format gpx|nmea|csv|geojson|records]\n"
                 "                  [--plugin NAME] [--channel N]\n"
                 "\n"
                 "Writes the GPS track of a recording (standard output without -o).\n"
                 "  -o OUT       output file, written under a temporary name and renamed\n"
                 "  --format     gpx (default: GPX 1.1, speed and course in extensions),\n"
                 "               nmea (the $GPRMC sentences as recorded), csv, geojson,\n"
                 "               records (one line per info text record, also without a fix)\n"
                 "  --plugin     plugin library to read with (default: each in turn)\n"
                 "  --channel N  camera of a multi-camera recording (default 0)\n");
}

struct Options {
    std::string file, output, plugin;
    CGpsTrackWriter::Format format = CGpsTrackWriter::Format::Gpx;
    int32_t channel = 0;
};

// 0 when parsed, 2 for a usage error, -1 when help was asked for.
int Parse(int argc, char **argv, Options &o) {
    CArgReader args("gps", argc, argv);
    std::vector<std::string> files;
    bool help = false;
    std::string format;
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help = true;
        } else if (args.Option("-o", "--output", o.output) ||
                   args.Option("--plugin", nullptr, o.plugin) ||
                   args.Option("--channel", nullptr, o.channel, 0, 9)) {
        } else if (args.Option("--format", nullptr, format)) {
            if (!CGpsTrackWriter::FormatFromName(format, o.format))
                args.Fail("--format takes gpx, nmea, csv, geojson or records");
        } else if (!args.Operand(files)) {
            args.Unknown();
        }
    }
    if (help && !args.Failed()) return -1;
    if (!args.Failed() && files.size() != 1)
        args.Fail(files.empty() ? "no recording given" : "one recording at a time");
    if (args.Failed()) return 2;
    o.file = files.front();
    return 0;
}

// What the separation thread hands over to the command's thread.
struct Separation {
    CGpsTrackWriter track;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;

    static void OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                        TRIMEL_USER user) {
        if (type == TRIMEL_FRAME_INFO)
            reinterpret_cast<Separation *>(user)->track.Add(data, length, timestamp);
    }
    static void OnMessage(int32_t, int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Separation *>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->done = true;
        self->ended.notify_all();
    }
};

// Begin and end time of a .grec recording from its header (the bar's scale); false for
// other recordings, which get a counter instead.
bool RecordingSpan(const std::string &file, uint64_t &beginUs, uint64_t &endUs) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t raw[grec::kHeaderSize];
    const bool read = ::pread(fd, raw, sizeof raw, 0) == static_cast<ssize_t>(sizeof raw);
    ::close(fd);
    grec::Header header;
    if (!read || !grec::DecodeHeader(raw, header) || header.endUs <= header.beginUs) return false;
    beginUs = header.beginUs;
    endUs = header.endUs;
    return true;
}

class CProgress {
  public:
    CProgress(bool shown, const std::string &file)
        : shown_(shown), scaled_(shown && RecordingSpan(file, begin_, end_)) {}
    // complete: the whole recording was read (its last GPS time may lie before its end).
    void Draw(uint64_t lastUs, size_t fixes, bool complete = false) {
        if (!shown_) return;
        if (scaled_) {
            const uint64_t at = complete ? end_ - begin_ : lastUs > begin_ ? lastUs - begin_ : 0;
            const int percent =
                static_cast<int>(std::min<uint64_t>(100, at * 100 / (end_ - begin_)));
            char bar[41];
            std::memset(bar, ' ', 40);
            std::memset(bar, '#', static_cast<size_t>(percent * 40 / 100));
            bar[40] = '\0';
            std::fprintf(stderr, "\r[%s] %3d%%  %zu fixes", bar, percent, fixes);
        } else {
            std::fprintf(stderr, "\rreading... %zu fixes", fixes);
        }
        std::fflush(stderr);
    }
    void Finish() {
        if (shown_) std::fprintf(stderr, "\n");
    }

  private:
    bool shown_;
    uint64_t begin_ = 0, end_ = 0;
    bool scaled_;
};

// Writes to a temporary file beside out and renames it into place when complete, so out never
// holds half a track; an existing out stays as it was when anything fails.
bool WriteFileAtomically(const std::string &out, const CGpsTrackWriter &track,
                         CGpsTrackWriter::Format format, const std::string &name,
                         std::string &error) {
    std::string temp = out + ".partXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    FILE *file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        error = "cannot write " + temp;
        return false;
    }
    bool ok = track.Write(file, format, name) && ::fsync(fd) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (ok && ::rename(temp.c_str(), out.c_str()) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + out + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunGps(int argc, char **argv) {
    Options o;
    const int parsed = Parse(argc, argv, o);
    if (parsed == -1) {
        Usage(stdout);
        return 0;
    }
    if (parsed != 0) return 2;
    struct stat st {};
    if (::stat(o.file.c_str(), &st) != 0) {
        std::fprintf(stderr, "trimel gps: %s: %s\n", o.file.c_str(), std::strerror(errno));
        return 1;
    }
    HostLibrary lib;
    if (!lib.Load()) {
        std::fprintf(stderr, "trimel gps: cannot load the library: %s\n", lib.Error().c_str());
        return 1;
    }
    EXPORT(lib, TRIMEL_Initialize)();
    Separation separation;
    TRIMEL_HANDLE handle = nullptr;
    const int opened = EXPORT(lib, TRIMEL_OpenGPSDataSeparation)(
        o.plugin.empty() ? nullptr : o.plugin.c_str(), o.file.c_str(), o.channel, nullptr, &handle);
    if (opened != 0 || handle == nullptr) {
        std::fprintf(stderr, "trimel gps: %s: not a recording that can be read (error %d)\n",
                     o.file.c_str(), opened);
        EXPORT(lib, TRIMEL_UnInitialize)();
        return 1;
    }
    const TRIMEL_USER user = reinterpret_cast<TRIMEL_USER>(&separation);
    EXPORT(lib, TRIMEL_SetGPSDataFrameCallBack)(handle, user, &Separation::OnFrame);
    EXPORT(lib, TRIMEL_SetGPSDataMsgCallBack)(handle, user, &Separation::OnMessage);
    CProgress progress(::isatty(STDERR_FILENO) != 0, o.file);
    if (EXPORT(lib, TRIMEL_StartSeparation)(handle) == 0) {
        std::unique_lock<std::mutex> guard(separation.lock);
        while (!separation.ended.wait_for(guard, std::chrono::milliseconds(100),
                                          [&] { return separation.done; }))
            progress.Draw(separation.track.LastTimestamp(), separation.track.Fixes());
    }
    progress.Draw(separation.track.LastTimestamp(), separation.track.Fixes(), separation.done);
    progress.Finish();
    EXPORT(lib, TRIMEL_CloseSeparation)(handle);
    EXPORT(lib, TRIMEL_UnInitialize)();

    if (separation.track.Fixes() == 0 && o.format != CGpsTrackWriter::Format::Records) {
        std::fprintf(stderr, "trimel gps: %s: the recording holds no GPS fix\n", o.file.c_str());
        return 1;
    }
    const std::string name = BaseName(o.file);
    if (o.output.empty() || o.output == "-") {
        if (!separation.track.Write(stdout, o.format, name)) {
            std::fprintf(stderr, "trimel gps: cannot write the track\n");
            return 1;
        }
        return 0;
    }
    std::string error;
    if (!WriteFileAtomically(o.output, separation.track, o.format, name, error)) {
        std::fprintf(stderr, "trimel gps: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

TrimelCommand reg("gps", "write the GPS track of a recording (GPX, NMEA, CSV, GeoJSON)", RunGps);

}  // namespace
