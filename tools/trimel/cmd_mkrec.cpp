// trimel mkrec: builds a .grec recording from camera files, a GPS track and status data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_encoder.h"
#include "arg_reader.h"
#include "command_table.h"
#include "gps_track.h"
#include "recording_builder.h"

namespace {

void Usage(FILE *to) {
    std::fprintf(
        to,
        "usage: trimel mkrec -o OUT.grec [--begin TIME] [--audio alaw|ulaw|aac|pcm|g726-32|adpcm]\n"
        "                    [--gps TRACK.nmea|TRACK.gpx] [--status STATUS.csv]\n"
        "                    [--watermark-key-file F] [--hevc-kit] [--device NAME]\n"
        "                    IN0 [IN1 ... IN9]\n"
        "\n"
        "Builds a recording from 1-10 camera files (H.264 or H.265 video; their sound\n"
        "re-encoded as asked, none without --audio).\n"
        "  --begin TIME   UTC begin time: 2026-12-15T06:00:00Z or seconds since 1970\n"
        "                 (default: the first GPS time, else now)\n"
        "  --gps          NMEA log or GPX track, written as info frames\n"
        "  --status       CSV lines seconds,slot,kind,source,value,state\n"
        "  --watermark-key-file  key (hex text or raw bytes) for keyed frame marks\n"
        "  --hevc-kit     mark H.265 video for the H.265 decoder kit\n");
}

int RunMkrec(int argc, char **argv) {
    CRecordingBuilder::Options o;
    CArgReader args("mkrec", argc, argv);
    bool help = false;
    std::string begin, audio;
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help = true;
        } else if (args.Flag("--hevc-kit")) {
            o.hevcKit = true;
        } else if (args.Option("--begin", nullptr, begin)) {
            if (!args.Failed() && !CGpsTrack::ParseUtc(begin, o.beginUs))
                args.Fail("bad --begin time " + begin);
            o.hasBegin = true;
        } else if (args.Option("--audio", nullptr, audio)) {
            if (!args.Failed() && !CAudioEncoder::CodecFromName(audio, o.audio))
                args.Fail("--audio takes alaw, ulaw, aac, pcm, g726-32 or adpcm");
        } else if (args.Option("-o", "--output", o.output) ||
                   args.Option("--gps", nullptr, o.gpsPath) ||
                   args.Option("--status", nullptr, o.statusPath) ||
                   args.Option("--watermark-key-file", nullptr, o.keyFile) ||
                   args.Option("--device", nullptr, o.deviceName)) {
        } else if (!args.Operand(o.inputs)) {
            args.Unknown();
        }
    }
    if (help && !args.Failed()) {
        Usage(stdout);
        return 0;
    }
    if (!args.Failed() && o.output.empty()) args.Fail("no output file given (-o OUT.grec)");
    if (!args.Failed() && (o.inputs.empty() || o.inputs.size() > 10))
        args.Fail("give 1 to 10 camera files");
    if (args.Failed()) return 2;
    // FFmpeg's own lines (encoder statistics, demuxer complaints) only for debugging: a failure
    // is reported below as one line.
    av_log_set_level(std::getenv("TRIMEL_DEBUG") ? AV_LOG_WARNING : AV_LOG_QUIET);
    CRecordingBuilder builder;
    if (!builder.Build(o)) {
        std::fprintf(stderr, "trimel mkrec: %s\n", builder.Error().c_str());
        return 1;
    }
    std::printf("%s: %zu camera(s), %llu frame records\n", o.output.c_str(), o.inputs.size(),
                static_cast<unsigned long long>(builder.FramesWritten()));
    return 0;
}

TrimelCommand reg("mkrec", "build a .grec recording from camera files, GPS and status data",
                  RunMkrec);

}  // namespace
