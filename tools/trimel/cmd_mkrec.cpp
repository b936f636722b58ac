// trimel mkrec: builds a .grec recording from camera files, a GPS track and status data.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_encoder.h"
#include "command_table.h"
#include "input_file.h"
#include "option_table.h"
#include "output_file.h"
#include "gps_track.h"
#include "recording_builder.h"

namespace {

// One run of the subcommand: Parse reads the options, Validate checks them and the inputs and
// makes the output, Run builds the recording into it.
class CMkrecCommand {
  public:
    CMkrecCommand();
    // 0 when read, COptionTable::kHelped after the help, or the exit code of a mistake.
    int Parse(int argc, char **argv) { return table_.Parse(argc, argv, o_.inputs); }
    // 0, or the exit code after the one-line error.
    int Validate();
    // 0, or 1 when the recording could not be built.
    int Run();

  private:
    COptionTable table_;
    CRecordingBuilder::Options o_;
    bool replace_ = false;
    std::optional<COutputFile> out_;  // made by Validate
};

CMkrecCommand::CMkrecCommand()
    : table_("mkrec", "IN0 [IN1 ... IN9]",
             "Builds a recording from 1-10 camera files (H.264 or H.265 video; their sound\n"
             "re-encoded as asked, none without --audio).") {
    CRecordingBuilder::Options &o = o_;
    table_.Output(o.output, COptionTable::kFileOnly, "the .grec recording to write")
        .Required()
        .Replace(replace_)
        .Custom(
            "--begin", "TIME", 1, false,
            [&o](const std::vector<std::string> &v, std::string &error) {
                o.hasBegin = CGpsTrack::ParseUtc(v[0], o.beginUs);
                if (!o.hasBegin) error = "bad --begin time " + v[0];
                return o.hasBegin;
            },
            "UTC begin time: 2026-12-15T06:00:00Z or seconds since 1970\n"
            "(default: the first GPS time, else now)")
        .Custom(
            "--audio", "CODEC", 1, false,
            [&o](const std::vector<std::string> &v, std::string &error) {
                if (CAudioEncoder::CodecFromName(v[0], o.audio)) return true;
                error = "--audio takes alaw, ulaw, aac, pcm, g726-32 or adpcm";
                return false;
            },
            "sound codec: alaw, ulaw, aac, pcm, g726-32 or adpcm")
        .Text("--gps", "TRACK", o.gpsPath, "NMEA log or GPX track, written as info frames")
        .Number("--fps", "N", o.fps, 1, 255,
                "frames per second of the inputs (default: what the streams say; raw\n"
                "streams without timestamps are timed at this rate)")
        .Text("--status", "STATUS.csv", o.statusPath,
              "CSV lines seconds,slot,kind,source,value,state")
        .Text("--watermark-key-file", "F", o.keyFile,
              "key (hex text or raw bytes) for keyed frame marks")
        .Flag("--hevc-kit", o.hevcKit, "mark H.265 video for the H.265 decoder kit")
        .Text("--device", "NAME", o.deviceName,
              "recorder name in the recording (default \"trimel recorder\")");
}

int CMkrecCommand::Validate() {
    if (o_.output.empty()) return table_.Mistake("no output file given (-o OUT.grec)");
    if (o_.inputs.empty() || o_.inputs.size() > 10)
        return table_.Mistake("give 1 to 10 camera files");
    std::vector<std::string> inputs = o_.inputs;
    for (const std::string *extra : {&o_.gpsPath, &o_.statusPath, &o_.keyFile})
        if (!extra->empty()) inputs.push_back(*extra);
    out_.emplace("mkrec", o_.output);
    if (const int rc = out_->Check(inputs, replace_)) return rc;
    // The camera files are probed and read by the demuxer, which would wait for ever on a
    // FIFO with no writer or read a device without end: regular files only. The text inputs
    // (track, status, key) may come through a pipe.
    for (const std::string &input : o_.inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return CInputFile::Fail("mkrec", input,
                                    CInputFile::KindError(st.st_mode, "a camera file"));
    }
    for (const std::string &input : inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0)
            return CInputFile::Fail("mkrec", input, std::strerror(errno));
        if (S_ISDIR(st.st_mode)) return CInputFile::Fail("mkrec", input, "is a folder");
    }
    return out_->Create();
}

int CMkrecCommand::Run() {
    // FFmpeg's own lines (encoder statistics, demuxer complaints) only for debugging: a failure
    // is reported below as one line.
    av_log_set_level(std::getenv("TRIMEL_DEBUG") ? AV_LOG_WARNING : AV_LOG_QUIET);
    CRecordingBuilder builder;
    CRecordingBuilder::Options into = o_;
    into.output = out_->TempPath();
    if (!builder.BuildInPlace(into)) {
        out_->Discard();
        std::fprintf(stderr, "trimel mkrec: %s\n", builder.Error().c_str());
        return 1;
    }
    if (const int rc = out_->Commit()) return rc;
    if (!COptionTable::Quiet())
        std::printf("%s: %zu camera(s), %llu frame records\n", o_.output.c_str(), o_.inputs.size(),
                    static_cast<unsigned long long>(builder.FramesWritten()));
    return 0;
}

TrimelCommand reg("mkrec", "build a .grec recording from camera files, GPS and status data",
                  RunSteps<CMkrecCommand>);

}  // namespace
