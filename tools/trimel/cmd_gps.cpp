// trimel gps: the GPS track of a recording through a separation handle, written as GPX 1.1,
// NMEA, CSV or GeoJSON; with --motion the motion samples of its info frames as CSV. The
// separation's callbacks arrive on the library's worker thread; the command's thread waits for the
// end message and draws the progress bar meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"
#include "gps_track_writer.h"
#include "grec_format.h"
#include "library_session.h"
#include "input_file.h"
#include "motion_samples.h"
#include "open_params.h"
#include "option_table.h"
#include "trip_lists.h"
#include "output_file.h"
#include "src/common/auto_lock.h"
#include "trimel.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

struct Options {
    std::string file, output, plugin;
    CGpsTrackWriter::Format format = CGpsTrackWriter::Format::Gpx;
    int32_t channel = 0;
    int32_t gapMs = int32_t(CTripLists::kDefaultGapUs / 1000);
    bool replace = false;
    bool motion = false;
    bool trip = false;
};

// The format an output's extension names; false for an extension without one.
bool FormatOfExtension(const std::string &path, CGpsTrackWriter::Format &format) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "json") ext = "geojson";
    if (ext == "txt") ext = "records";
    return CGpsTrackWriter::FormatFromName(ext, format);
}

// 0 when parsed, 2 for a usage error, COptionTable::kHelped when help was printed.
int Parse(int argc, char **argv, Options &o) {
    std::string format;
    COptionTable table("gps", "FILE",
                       "Writes the GPS track of a recording: to OUT, or to standard output\n"
                       "without -o and with -o -.");
    table
        .Output(o.output, COptionTable::kStream,
                "output file; its extension gives the format: .gpx, .nmea,\n"
                ".csv, .geojson (or .json), .txt (records); - is standard output")
        .Replace(o.replace)
        .Text("--format", "FMT", format,
              "gpx (GPX 1.1, speed and course in extensions), nmea (the\n"
              "$GPRMC sentences as recorded), csv, geojson, records (one line\n"
              "per info text record, also without a fix); overrides the\n"
              "extension (default gpx)")
        .Plugin(o.plugin)
        .UtcOffset()
        .Number("--channel", "N", o.channel, 0, 9, "camera of a multi-camera recording (default 0)")
        .Flag("--trip", o.trip,
              "the track of the trip FILE belongs to (its camera group's or\n"
              "recorder folder's consecutive recordings), one track; --channel\n"
              "then counts the trip's cameras")
        .Number("--gap", "MS", o.gapMs, 0, 3600000,
                "with --trip: the longest gap between two recordings of a trip\n"
                "(default 2000)")
        .Flag("--motion", o.motion,
              "the motion samples (accelerometer, gyroscope) the recording\n"
              "carries instead of the track, as CSV: time,kind,x,y,z");
    std::vector<std::string> files;
    const int parsed = table.Parse(argc, argv, files);
    if (parsed != 0) return parsed;
    if (files.size() != 1)
        return table.Mistake(files.empty() ? "no recording given" : "one recording at a time");
    o.file = files.front();
    if (o.motion && !format.empty())
        return table.Mistake("--motion writes CSV; it takes no --format");
    if (!format.empty() && !CGpsTrackWriter::FormatFromName(format, o.format))
        return table.Mistake("--format takes gpx, nmea, csv, geojson or records");
    const bool toFile = !o.output.empty() && o.output != "-";
    // An output that is the input is told as such, whatever its extension.
    if (toFile) {
        if (const int rc = COutputFile("gps", o.output).Check({o.file}, o.replace)) return rc;
    }
    if (format.empty() && toFile && !o.motion && !FormatOfExtension(o.output, o.format))
        return table.Mistake("the format of " + o.output +
                             " is not told by its extension (.gpx, .nmea, .csv, .geojson, "
                             ".txt); give --format");
    return 0;
}

// What the separation thread hands over to the command's thread.
struct Separation {
    CGpsTrackWriter track;
    CMutexLock lock;
    std::condition_variable_any ended;
    bool done TRIMEL_GUARDED_BY(lock) = false;

    static void OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                        TRIMEL_USER user) {
        if (type == TRIMEL_FRAME_INFO)
            reinterpret_cast<Separation *>(user)->track.Add(data, length, timestamp);
    }
    static void OnMessage(int32_t, int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Separation *>(user);
        CAutoLock guard(&self->lock);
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

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --motion: the samples of every info frame, through a playback handle's info-frame callback.
int WriteMotion(const Options &o, const HostLibrary &lib, COutputFile &out, bool toFile) {
    std::string plugin = o.plugin;
    if (plugin.empty()) {
        char name[TRIMEL_PATH_SIZE] = {};
        if (EXPORT(lib, TRIMEL_CheckFileName)(o.file.c_str(), name) != 0)
            return CInputFile::Unreadable("gps", o.file, o.plugin);
        plugin = name;
    }
    CMotionSamples motion;
    if (!motion.Read(lib, plugin, o.file, o.channel)) {
        if (o.channel > 0)
            return CInputFile::Fail("gps", o.file,
                                    "no camera " + std::to_string(o.channel) + " to read");
        return CInputFile::Unreadable("gps", o.file, o.plugin);
    }
    if (motion.Samples().empty())
        return CInputFile::Fail("gps", o.file, "the recording holds no motion samples");
    if (!toFile) {
        if (!motion.WriteCsv(stdout)) {
            std::fprintf(stderr, "trimel gps: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (!motion.WriteCsv(out.Stream())) {
        const int error = errno;
        out.Discard();
        return out.WriteFailed(std::strerror(error ? error : EIO));
    }
    return out.Commit();
}

int RunGps(int argc, char **argv) {
    Options o;
    const int parsed = Parse(argc, argv, o);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    const bool toFile = !o.output.empty() && o.output != "-";
    COutputFile out("gps", o.output);
    if (const int rc = CInputFile::Check("gps", o.file)) return rc;
    // The output's folder is tried before the recording is read, not after.
    if (toFile) {
        if (const int rc = out.Create()) return rc;
    }
    CLibrarySession session("gps");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    // A trip is read through the list file of the camera asked for (trimel.h).
    CTripLists lists;
    if (o.trip) {
        std::string error;
        int rc = lists.WriteFor(lib, o.file, uint64_t(o.gapMs) * 1000, error);
        if (rc == 0 && size_t(o.channel) >= lists.Lists().size()) {
            error = "the trip has no camera " + std::to_string(o.channel);
            rc = 1;
        }
        lists.ReportUnreadable("gps");
        if (rc != 0) {
            std::fprintf(stderr, "trimel gps: %s\n", error.c_str());
            return 1;
        }
        o.file = lists.Lists()[size_t(o.channel)];
        o.channel = lists.Channels()[size_t(o.channel)];
    }
    if (o.motion) return WriteMotion(o, lib, out, toFile);
    Separation separation;
    TRIMEL_HANDLE handle = nullptr;
    const int opened = EXPORT(lib, TRIMEL_OpenGPSDataSeparation)(
        o.plugin.empty() ? nullptr : o.plugin.c_str(), o.file.c_str(), o.channel,
        COpenParams::Records(), &handle);
    if (opened != 0 || handle == nullptr) {
        session.End();
        if (o.channel > 0)
            return CInputFile::Fail("gps", o.file,
                                    "no camera " + std::to_string(o.channel) + " to read");
        return CInputFile::Unreadable("gps", o.file, o.plugin);
    }
    const TRIMEL_USER user = reinterpret_cast<TRIMEL_USER>(&separation);
    EXPORT(lib, TRIMEL_SetGPSDataFrameCallBack)(handle, user, &Separation::OnFrame);
    EXPORT(lib, TRIMEL_SetGPSDataMsgCallBack)(handle, user, &Separation::OnMessage);
    CProgress progress(::isatty(STDERR_FILENO) != 0 && !COptionTable::Quiet(), o.file);
    if (EXPORT(lib, TRIMEL_StartSeparation)(handle) == 0) {
        CAutoLock guard(&separation.lock);
        while (!separation.done) {
            if (separation.ended.wait_for(separation.lock, std::chrono::milliseconds(100)) ==
                    std::cv_status::timeout &&
                !separation.done)
                progress.Draw(separation.track.LastTimestamp(), separation.track.Fixes());
        }
    }
    bool done = false;
    {
        CAutoLock guard(&separation.lock);
        done = separation.done;
    }
    progress.Draw(separation.track.LastTimestamp(), separation.track.Fixes(), done);
    progress.Finish();
    EXPORT(lib, TRIMEL_CloseSeparation)(handle);
    session.End();

    if (separation.track.Fixes() == 0 && o.format != CGpsTrackWriter::Format::Records)
        return CInputFile::Fail("gps", o.file, "the recording holds no GPS fix");
    const std::string name = BaseName(o.file);
    if (!toFile) {
        if (!separation.track.Write(stdout, o.format, name)) {
            std::fprintf(stderr, "trimel gps: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (!separation.track.Write(out.Stream(), o.format, name)) {
        const int error = errno;
        out.Discard();
        return out.WriteFailed(std::strerror(error ? error : EIO));
    }
    return out.Commit();
}

TrimelCommand reg("gps", "write the GPS track of a recording (GPX, NMEA, CSV, GeoJSON)", RunGps);

}  // namespace
