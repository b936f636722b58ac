// trimel mkrec: builds a .grec recording from camera files, a GPS track and status data.
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_encoder.h"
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(o.output)) break;
        } else if (arg == "--begin") {
            if (!value(v) || !CGpsTrack::ParseUtc(v, o.beginUs)) {
                std::fprintf(stderr, "mkrec: bad --begin time\n");
                return 2;
            }
            o.hasBegin = true;
        } else if (arg == "--audio") {
            if (!value(v) || !CAudioEncoder::CodecFromName(v, o.audio)) {
                std::fprintf(stderr,
                             "mkrec: --audio takes alaw, ulaw, aac, pcm, g726-32 or adpcm\n");
                return 2;
            }
        } else if (arg == "--gps") {
            if (!value(o.gpsPath)) break;
        } else if (arg == "--status") {
            if (!value(o.statusPath)) break;
        } else if (arg == "--watermark-key-file") {
            if (!value(o.keyFile)) break;
        } else if (arg == "--device") {
            if (!value(o.deviceName)) break;
        } else if (arg == "--hevc-kit") {
            o.hevcKit = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "mkrec: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        } else {
            o.inputs.push_back(arg);
        }
    }
    if (o.output.empty() || o.inputs.empty() || o.inputs.size() > 10) {
        Usage(stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not for the user
    CRecordingBuilder builder;
    if (!builder.Build(o)) {
        std::fprintf(stderr, "mkrec: %s\n", builder.Error().c_str());
        return 1;
    }
    std::printf("%s: %zu camera(s), %llu frame records\n", o.output.c_str(), o.inputs.size(),
                static_cast<unsigned long long>(builder.FramesWritten()));
    return 0;
}

TrimelCommand reg("mkrec", "build a .grec recording from camera files, GPS and status data",
                  RunMkrec);

}  // namespace
