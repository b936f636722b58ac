// trimel info: what a host can learn of recordings through the library: the plugin that reads
// each one, its times, picture size, frame rate, codecs, recorder information, I/O names, first
// GPS position and whether its frames carry watermarks; as text or, with --json, as one JSON
// document for scripts. Runs on the main thread.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "input_file.h"
#include "library_session.h"
#include "json_writer.h"
#include "motion_samples.h"
#include "open_params.h"
#include "option_table.h"
#include "output_file.h"
#include "playback_handle.h"
#include "recording_groups.h"
#include "plugin_library.h"
#include "trimel.h"
#include "utc_time.h"

namespace {

// Used with calls that take the library as a const reference as well; the type comes from the
// declaration in the header and the symbol from the spelled-out name.
#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// The I/O name buffer's layout is the plugin's; ours write an int32 count and 32-byte names.
// The buffer is far larger than any of them writes, and the count is checked against it.
constexpr size_t kIoBufferSize = 64 * 1024;
constexpr size_t kIoNameSize = 32;
// Frame reads spent looking for the first GPS fix.
constexpr int32_t kGpsReads = 5000;

struct Camera {
    int32_t channel = 0;
    int32_t width = 0, height = 0;  // 0: unknown
};

// known tells whether the plugin answered at all. HasSound then separates a recording without
// sound from one with a format to show.
struct Audio {
    bool known = false;
    int32_t codec = 0, param = 0;
    uint32_t rate = 0;
    uint16_t channels = 0;
};

struct Facts {
    std::string file, plugin, error;
    TRIMEL_FILEINFO info{};
    int32_t videoCodec = 0;  // the file information's codec byte, or the plugin's answer
    std::vector<Camera> cameras;
    bool terminalKnown = false;
    TRIMEL_TERMINALINFO terminal{};
    bool ioKnown = false;
    std::vector<std::string> ioNames;
    bool gpsKnown = false;
    TRIMEL_GPSRECORD gps{};
    Audio audio;
    CMotionSamples motion;  // read for --json only
    bool grouped = false;   // the file is one camera of a camera group
    KWN_GROUPITEM group{};
    uint32_t groupIndex = 0;  // this file's entry in group.files
};

std::string FixedText(const char *field, size_t size) {
    // strnlen stops at the end of the field, so a name that fills it without a closing zero is
    // still read within bounds.
    return std::string(field, strnlen(field, size));
}

std::vector<std::string> ParseIoNames(const std::vector<uint8_t> &buffer) {
    int32_t count = 0;
    // The count is copied out instead of read through a cast pointer, which avoids assumptions
    // about alignment and aliasing.
    std::memcpy(&count, buffer.data(), sizeof count);
    std::vector<std::string> names;
    // For the 64 KiB buffer this is (65536 - 4) / 32 = 2047 whole names. A count of 5000 is
    // therefore cut to 2047 instead of reading past the end.
    const size_t room = (buffer.size() - sizeof count) / kIoNameSize;
    // This test must come before the cast to size_t below, which would turn a negative count into
    // a huge one.
    if (count <= 0) return names;
    // Name i starts at byte 4 + 32 * i, so the third one, i = 2, is at 68.
    for (size_t i = 0; i < static_cast<size_t>(count) && i < room; ++i)
        names.push_back(FixedText(
            reinterpret_cast<const char *>(buffer.data() + sizeof count + i * kIoNameSize),
            kIoNameSize));
    return names;
}

// Cameras after the first: each further in-file channel the plugin opens is one.
void ProbeCameras(const HostLibrary &lib, Facts &f) {
    for (int32_t channel = 1; channel < TRIMEL_MAX_CHANNELS; ++channel) {
        CPlaybackHandle camera(lib);
        // The first channel that does not open ends the search, so the numbers in the list have no
        // gaps.
        if (camera.Open(f.plugin, f.file, channel) != 0) break;
        Camera c;
        c.channel = channel;
        // A camera whose first picture cannot be shown is still listed; its size stays 0, which
        // the printers show as unknown.
        if (camera.ShowFirstPicture()) camera.VideoSize(c.width, c.height);
        f.cameras.push_back(c);
    }
}

// Everything the library's exports tell; false with f.error set when the file cannot be read.
bool ReadThroughLibrary(const HostLibrary &lib, const std::string &pluginOption, Facts &f) {
    struct stat st {};
    if (::stat(f.file.c_str(), &st) != 0) {
        f.error = std::strerror(errno);
        return false;
    }
    f.error = CInputFile::KindError(st.st_mode);
    if (!f.error.empty()) return false;
    if (f.file.size() >= TRIMEL_PATH_SIZE) {
        f.error = "path too long";
        return false;
    }
    f.plugin = pluginOption;
    if (f.plugin.empty()) {
        char name[TRIMEL_PATH_SIZE] = {};
        if (EXPORT(lib, TRIMEL_CheckFileName)(f.file.c_str(), name) != 0) {
            f.error = "not a recording any plugin reads";
            return false;
        }
        f.plugin = name;
    }
    CPlaybackHandle handle(lib);
    const int opened = handle.Open(f.plugin, f.file, 0);
    if (opened != 0) {
        f.error = "not a recording " + f.plugin + " reads";
        return false;
    }
    const TRIMEL_HANDLE h = handle.Get();
    EXPORT(lib, TRIMEL_GetFileInfo)(h, &f.info);
    f.videoCodec = f.info.videoCodec;
    f.terminalKnown = EXPORT(lib, TRIMEL_GetTerminalInfo)(h, &f.terminal) == 0;
    std::vector<uint8_t> io(kIoBufferSize, 0);
    f.ioKnown = EXPORT(lib, TRIMEL_GetIOName)(h, io.data()) == 0;
    if (f.ioKnown) f.ioNames = ParseIoNames(io);
    f.gpsKnown = EXPORT(lib, TRIMEL_ReadFirstGPSInfo)(h, 0, kGpsReads, &f.gps) == 0;
    Camera first;
    if (handle.ShowFirstPicture()) handle.VideoSize(first.width, first.height);
    f.cameras.push_back(first);
    handle.Close();
    ProbeCameras(lib, f);
    return true;
}

// The sound format and, when the file information leaves it open, the video codec: the host
// interface passes neither on, so they are asked of the plugin itself (after the library let
// its plugins go).
void ReadThroughPlugin(Facts &f) {
    std::unique_ptr<PluginLibrary> plugin;
    for (const std::string &path : PluginLibrary::Installed()) {
        const size_t slash = path.rfind('/');
        if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, f.plugin))
            continue;
        auto candidate = std::make_unique<PluginLibrary>();
        if (candidate->Load(path)) plugin = std::move(candidate);
        break;
    }
    if (!plugin || !plugin->FEOpenFile) return;
    FOLIX_HANDLE file = 0;
    if (plugin->FEOpenFile(f.file.c_str(), 0, COpenParams::Records(), COpenParams::Count(), 0,
                           &file) != 0) {
        if (plugin->FECloseFile) plugin->FECloseFile(file);
        return;
    }
    FOLIX_WAVEFORMATEX wave{};
    uint32_t extra = 0;
    if (plugin->FEGetWaveFormat &&
        plugin->FEGetWaveFormat(file, &wave, &extra, &f.audio.codec, &f.audio.param) == 0) {
        f.audio.known = true;
        f.audio.rate = wave.nSamplesPerSec;
        f.audio.channels = wave.nChannels;
    }
    if (f.videoCodec == FOLIX_VCODEC_ASK) {
        int32_t codec = 0;
        if (plugin->FEGetVideoDecode && plugin->FEGetVideoDecode(file, &codec) == 0)
            f.videoCodec = codec;
    }
    if (plugin->FECloseFile) plugin->FECloseFile(file);
}

// A plugin that answered with a sample rate of 0 counts as having no sound, which is not the same
// as unknown.
bool HasSound(const Audio &a) { return a.known && a.codec >= -1 && a.rate > 0; }

// Short names for JSON, longer ones for people.
std::string VideoCodecName(int32_t codec, bool forJson) {
    // Scripts get "h265" for both H.265 values, while the text output keeps the decoder kit apart.
    // Any value other than these two reads as H.264.
    if (codec == FOLIX_VCODEC_HEVC_KIT) return forJson ? "h265" : "H.265 (decoder kit)";
    if (codec == FOLIX_VCODEC_HEVC_AV) return forJson ? "h265" : "H.265";
    return forJson ? "h264" : "H.264";
}

std::string AudioCodecName(const Audio &a, bool forJson) {
    switch (a.codec) {
        case FOLIX_ACODEC_AAC:
            return forJson ? "aac" : "AAC";
        case FOLIX_ACODEC_G711_ULAW:
            return forJson ? "g711-ulaw" : "G.711 u-law";
        case FOLIX_ACODEC_G711_ALAW:
            return forJson ? "g711-alaw" : "G.711 A-law";
        case FOLIX_ACODEC_NONE:
            return forJson ? "pcm" : "16-bit PCM";
        default:
            // A codec without a case above is shown by its numbers, so nothing is lost: codec 7
            // with parameter 2 would become "voice-7-2" in JSON and "voice codec 7 parameter 2" in
            // text.
            return (forJson ? "voice-" : "voice codec ") + std::to_string(a.codec) +
                   (forJson ? "-" : " parameter ") + std::to_string(a.param);
    }
}

// A rate of 0 means not given and is replaced by 25. Both printers mark the substitute, the text
// with "(not given)" and JSON with frame_rate_given set to false.
uint8_t FrameRate(const TRIMEL_FILEINFO &info) { return info.frameRate ? info.frameRate : 25; }

// The record holds hundredths: 5432 becomes 54.32 in the unit SpeedUnitOf names.
double SpeedOf(const TRIMEL_GPSRECORD &g) { return g.speed100 / 100.0; }
const char *SpeedUnitOf(const TRIMEL_GPSRECORD &g) { return g.speedUnit == 2 ? "mph" : "km/h"; }

void PrintText(FILE *out, const Facts &f) {
    std::fprintf(out, "%s\n", f.file.c_str());
    const TRIMEL_FILEINFO &i = f.info;
    std::fprintf(out, "  plugin        %s\n", f.plugin.c_str());
    std::fprintf(out, "  begin         %s\n", CUtcTime::Text(i.beginTimestamp).c_str());
    std::fprintf(out, "  end           %s\n", CUtcTime::Text(i.endTimestamp).c_str());
    std::fprintf(out, "  duration      %.3f s\n", i.durationMs / 1000.0);
    std::fprintf(out, "  cameras       %zu:", f.cameras.size());
    for (const Camera &c : f.cameras) {
        if (c.width > 0)
            std::fprintf(out, " %d %dx%d%s", c.channel, c.width, c.height,
                         &c == &f.cameras.back() ? "" : ",");
        else
            std::fprintf(out, " %d size unknown%s", c.channel, &c == &f.cameras.back() ? "" : ",");
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "  frame rate    %u fps%s\n", FrameRate(i),
                 i.frameRate ? "" : " (not given)");
    std::fprintf(out, "  video         %s\n", VideoCodecName(f.videoCodec, false).c_str());
    if (!f.audio.known)
        std::fprintf(out, "  audio         unknown\n");
    else if (!HasSound(f.audio))
        std::fprintf(out, "  audio         none\n");
    else
        std::fprintf(out, "  audio         %s, %u Hz, %u channel%s\n",
                     AudioCodecName(f.audio, false).c_str(), f.audio.rate, f.audio.channels,
                     f.audio.channels == 1 ? "" : "s");
    if (f.terminalKnown) {
        const TRIMEL_TERMINALINFO &t = f.terminal;
        const std::string device = FixedText(t.deviceName, sizeof t.deviceName),
                          model = FixedText(t.model, sizeof t.model),
                          serial = FixedText(t.serial, sizeof t.serial);
        std::fprintf(out, "  recorder      %s, model %s, serial %s\n",
                     device.empty() ? "(no name)" : device.c_str(),
                     model.empty() ? "(none)" : model.c_str(),
                     serial.empty() ? "(none)" : serial.c_str());
        std::fprintf(out, "  watermarks    %s\n",
                     t.watermark ? "yes, the frames carry marks" : "no, the frames carry no marks");
    } else {
        std::fprintf(out, "  recorder      unknown\n  watermarks    unknown\n");
    }
    if (!f.ioKnown) {
        std::fprintf(out, "  I/O names     unknown\n");
    } else if (f.ioNames.empty()) {
        std::fprintf(out, "  I/O names     none\n");
    } else {
        std::fprintf(out, "  I/O names    ");
        for (size_t n = 0; n < f.ioNames.size(); ++n)
            std::fprintf(out, " %s%s", f.ioNames[n].empty() ? "-" : f.ioNames[n].c_str(),
                         n + 1 < f.ioNames.size() ? "," : "");
        std::fprintf(out, "\n");
    }
    if (!f.gpsKnown)
        std::fprintf(out, "  first GPS     none found\n");
    else if (!f.gps.fix)
        std::fprintf(out, "  first GPS     no valid position\n");
    else
        std::fprintf(out, "  first GPS     %.6f, %.6f, %.2f %s, course %u\n", f.gps.latitude,
                     f.gps.longitude, SpeedOf(f.gps), SpeedUnitOf(f.gps), f.gps.course);
    if (f.grouped) {
        std::fprintf(
            out, "  group         %s, %u camera%s:", CUtcTime::Iso(f.group.item.beginUs).c_str(),
            f.group.fileCount, f.group.fileCount == 1 ? "" : "s");
        for (uint32_t n = 0; n < f.group.fileCount; ++n)
            std::fprintf(out, " %s%s%s", f.group.files[n].camera,
                         n == f.groupIndex ? " (this file)" : "",
                         n + 1 < f.group.fileCount ? "," : "");
        std::fprintf(out, "\n");
        for (uint32_t n = 0; n < f.group.fileCount; ++n)
            if (n != f.groupIndex)
                std::fprintf(out, "                %s: %s\n", f.group.files[n].camera,
                             f.group.files[n].path);
    }
    std::fprintf(out, "  plugin values %" PRIu32 ", %" PRIu32 "\n", i.value20, i.value24);
}

void PrintGroupJson(CJsonWriter &json, const Facts &f) {
    json.Key("group");
    if (!f.grouped) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("camera");
    json.String(f.group.files[f.groupIndex].camera);
    CUtcTime::WriteJsonRange(json, f.group.item.beginUs, f.group.item.endUs);
    json.Key("files");
    json.BeginArray();
    for (uint32_t n = 0; n < f.group.fileCount; ++n) {
        json.BeginObject();
        json.Key("camera");
        json.String(f.group.files[n].camera);
        json.Key("slot");
        json.Number(static_cast<int64_t>(f.group.files[n].slot));
        json.Key("path");
        json.String(f.group.files[n].path);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

// "cameras": each camera's channel and picture size.
void JsonCameras(CJsonWriter &json, const Facts &f) {
    json.Key("cameras");
    json.BeginArray();
    for (const Camera &c : f.cameras) {
        json.BeginObject();
        json.Key("channel");
        json.Number(static_cast<int64_t>(c.channel));
        json.Key("width");
        c.width > 0 ? json.Number(static_cast<int64_t>(c.width)) : json.Null();
        json.Key("height");
        c.height > 0 ? json.Number(static_cast<int64_t>(c.height)) : json.Null();
        json.EndObject();
    }
    json.EndArray();
}

// "has_audio" and "audio".
void JsonAudio(CJsonWriter &json, const Facts &f) {
    // Each key keeps one type (or null): whether there is sound is has_audio (null when the
    // plugin does not tell), and audio describes the sound, null when there is none to describe.
    json.Key("has_audio");
    f.audio.known ? json.Bool(HasSound(f.audio)) : json.Null();
    json.Key("audio");
    if (!f.audio.known || !HasSound(f.audio)) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("codec");
        json.String(AudioCodecName(f.audio, true));
        json.Key("sample_rate");
        json.Number(static_cast<int64_t>(f.audio.rate));
        json.Key("channels");
        json.Number(static_cast<int64_t>(f.audio.channels));
        json.EndObject();
    }
}

// "recorder" and "watermarked" (null when the plugin does not tell).
void JsonRecorder(CJsonWriter &json, const Facts &f) {
    json.Key("recorder");
    if (f.terminalKnown) {
        const TRIMEL_TERMINALINFO &t = f.terminal;
        json.BeginObject();
        json.Key("device");
        json.String(FixedText(t.deviceName, sizeof t.deviceName));
        json.Key("model");
        json.String(FixedText(t.model, sizeof t.model));
        json.Key("serial");
        json.String(FixedText(t.serial, sizeof t.serial));
        json.EndObject();
    } else {
        json.Null();
    }
    json.Key("watermarked");
    f.terminalKnown ? json.Bool(f.terminal.watermark != 0) : json.Null();
}

// "io_names", null when the plugin does not tell.
void JsonIoNames(CJsonWriter &json, const Facts &f) {
    json.Key("io_names");
    if (f.ioKnown) {
        json.BeginArray();
        for (const std::string &name : f.ioNames) json.String(name);
        json.EndArray();
    } else {
        json.Null();
    }
}

// "first_gps", null when none was found.
void JsonFirstGps(CJsonWriter &json, const Facts &f) {
    json.Key("first_gps");
    if (f.gpsKnown) {
        json.BeginObject();
        json.Key("valid");
        json.Bool(f.gps.fix != 0);
        json.Key("latitude");
        json.Number(f.gps.latitude, 6);
        json.Key("longitude");
        json.Number(f.gps.longitude, 6);
        json.Key("speed");
        json.Number(SpeedOf(f.gps), 2);
        json.Key("speed_unit");
        json.String(SpeedUnitOf(f.gps));
        json.Key("course");
        json.Number(static_cast<int64_t>(f.gps.course));
        json.EndObject();
    } else {
        json.Null();
    }
}

// "motion": the counts and the first motion sample, null without one.
void JsonMotion(CJsonWriter &json, const Facts &f) {
    json.Key("motion");
    const std::vector<CMotionSamples::Sample> &motion = f.motion.Samples();
    if (motion.empty()) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("accelerometer");
        json.Number(static_cast<uint64_t>(f.motion.Count(TRIMEL_MOTION_ACCEL)));
        json.Key("gyroscope");
        json.Number(static_cast<uint64_t>(f.motion.Count(TRIMEL_MOTION_GYRO)));
        json.Key("accelerometer_camera_unit");
        json.Number(static_cast<uint64_t>(f.motion.Count(TRIMEL_MOTION_ACCEL_CAMERA)));
        json.Key("first");
        json.BeginObject();
        json.Key("time");
        json.String(CUtcTime::Iso(motion.front().timeUs));
        json.Key("kind");
        json.String(CMotionSamples::KindName(motion.front().kind));
        for (const auto &[name, value] :
             {std::pair{"x", motion.front().x}, std::pair{"y", motion.front().y},
              std::pair{"z", motion.front().z}}) {
            json.Key(name);
            json.Number(double(value), 4);
        }
        json.EndObject();
        json.EndObject();
    }
}

void PrintJson(CJsonWriter &json, const Facts &f) {
    json.BeginObject();
    json.Key("file");
    json.String(f.file);
    if (!f.error.empty()) {
        json.Key("error");
        json.String(f.error);
        json.EndObject();
        return;
    }
    const TRIMEL_FILEINFO &i = f.info;
    json.Key("plugin");
    json.String(f.plugin);
    CUtcTime::WriteJsonRange(json, i.beginTimestamp, i.endTimestamp);
    json.Key("duration_ms");
    json.Number(static_cast<int64_t>(i.durationMs));
    json.Key("frame_rate");
    json.Number(static_cast<int64_t>(FrameRate(i)));
    json.Key("frame_rate_given");
    json.Bool(i.frameRate != 0);
    const Camera &first = f.cameras.front();
    json.Key("width");
    first.width > 0 ? json.Number(static_cast<int64_t>(first.width)) : json.Null();
    json.Key("height");
    first.height > 0 ? json.Number(static_cast<int64_t>(first.height)) : json.Null();
    JsonCameras(json, f);
    json.Key("video_codec");
    json.String(VideoCodecName(f.videoCodec, true));
    JsonAudio(json, f);
    JsonRecorder(json, f);
    JsonIoNames(json, f);
    JsonFirstGps(json, f);
    JsonMotion(json, f);
    PrintGroupJson(json, f);
    json.Key("plugin_values");
    json.BeginArray();
    json.Number(static_cast<uint64_t>(i.value20));
    json.Number(static_cast<uint64_t>(i.value24));
    json.EndArray();
    json.EndObject();
}

// One run of the subcommand: Parse reads the options, Validate checks them and makes the
// output, Run reads every recording through the library and writes what it found.
class CInfoCommand {
  public:
    CInfoCommand();
    // 0 when read, COptionTable::kHelped after the help, or the exit code of a mistake.
    int Parse(int argc, char **argv) { return table_.Parse(argc, argv, files_); }
    // 0, or the exit code after the one-line error.
    int Validate();
    // The exit status: 0, or 1 when a recording could not be read or the output written.
    int Run();

  private:
    // The facts of every recording; 0, or the exit code when the library cannot be loaded.
    int ReadAll(std::vector<Facts> &all) const;
    // Writes the facts as JSON or text: 0 or the exit code.
    int Write(const std::vector<Facts> &all);
    bool ToFile() const { return !output_.empty() && output_ != "-"; }

    COptionTable table_;
    bool asJson_ = false, replace_ = false;
    std::string plugin_, output_;
    std::vector<std::string> files_;
    std::optional<COutputFile> out_;  // made by Validate
};

CInfoCommand::CInfoCommand()
    : table_("info", "FILE...",
             "Shows what the library reads of each recording: plugin, begin, end and\n"
             "duration, cameras and picture size, frame rate, video and audio codec,\n"
             "recorder, I/O names, first GPS fix and whether the frames carry watermarks.\n"
             "Values a recording does not tell are shown as unknown (null in JSON).") {
    table_.Flag("--json", asJson_, "one JSON array with an object per FILE (docs/cli.md)")
        .Output(output_, COptionTable::kStream, "output file (default and -: standard output)")
        .Replace(replace_)
        .Plugin(plugin_)
        .UtcOffset();
}

int CInfoCommand::Validate() {
    if (files_.empty()) return table_.Mistake("no recording given");
    out_.emplace("info", output_);
    if (ToFile()) {
        if (const int rc = out_->Check(files_, replace_)) return rc;
        if (const int rc = out_->Create()) return rc;
    }
    return 0;
}

int CInfoCommand::ReadAll(std::vector<Facts> &all) const {
    CLibrarySession session("info");
    if (const int rc = session.Open()) return rc;
    const HostLibrary &lib = session.Library();
    all.resize(files_.size());
    for (size_t n = 0; n < files_.size(); ++n) {
        all[n].file = files_[n];
        // Motion samples ride in the info frames, all of which must be read for them: only
        // the JSON output, which scripts read, lists them.
        if (!ReadThroughLibrary(lib, plugin_, all[n])) continue;
        if (asJson_) all[n].motion.Read(lib, all[n].plugin, all[n].file, 0);
        all[n].grouped =
            CRecordingGroups::GroupOf(lib, all[n].file, all[n].group, all[n].groupIndex);
    }
    return 0;
}

int CInfoCommand::Write(const std::vector<Facts> &all) {
    FILE *to = ToFile() ? out_->Stream() : stdout;
    if (asJson_) {
        CJsonWriter json(to);
        json.BeginArray();
        for (const Facts &f : all) PrintJson(json, f);
        json.EndArray();
        if (!json.Finish()) return ToFile() ? out_->WriteFailed(std::strerror(errno)) : 1;
    } else {
        bool firstShown = true;
        for (const Facts &f : all) {
            if (!f.error.empty()) continue;
            if (!firstShown) std::fprintf(to, "\n");
            firstShown = false;
            PrintText(to, f);
        }
    }
    return 0;
}

int CInfoCommand::Run() {
    std::vector<Facts> all;
    if (const int rc = ReadAll(all)) return rc;
    int result = 0;
    for (Facts &f : all) {
        if (!f.error.empty()) {
            std::fprintf(stderr, "trimel info: %s: %s\n", f.file.c_str(), f.error.c_str());
            result = 1;
        } else {
            ReadThroughPlugin(f);
        }
    }
    if (const int rc = Write(all)) return rc;
    if (ToFile()) {
        // What could be read is kept even when another file failed (as on standard output);
        // the exit code tells of the failure.
        const int rc = out_->Commit();
        return rc ? rc : result;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "trimel info: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return result;
}

const TrimelCommand kInfo("info", "show what the library reads of recordings (--json for scripts)",
                          RunSteps<CInfoCommand>);

}  // namespace
