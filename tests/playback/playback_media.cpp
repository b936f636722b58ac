/*
 * Builds the recordings that playback tests open and computes the hashes their pictures are
 * checked against. The clip and recording makers turn a name into a path in one scratch folder,
 * return a file that is already there, and otherwise run ffmpeg or the trimel program; an empty
 * path reports a failed run. MakeGrec gets its two cameras from MakeMp4. FrameMd5 and PictureMd5
 * must cover the same bytes in the same order, because tests compare the result of one with the
 * other.
 */
#include "playback/playback_media.h"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "common/hooks.h"
#include "support/run_program.h"
#include "support/test_scratch.h"
#include "trimel.h"

namespace trimel_test {

namespace {

std::string Scratch(const std::string &name) {
    return (trimel_test::ScratchFolder("playback") / name).string();
}

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

// Inverse of UtcUs for whole seconds; a fraction is cut off, so 1500000 gives
// 1970-01-01T00:00:01Z.
std::string IsoAt(uint64_t us) {
    const time_t seconds = static_cast<time_t>(us / 1000000);
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

void InitLibrary() {
    static bool done = false;
    // The flag has no lock, so calls must come from one thread; only the first one has an effect.
    if (done) return;
    done = true;
    trimel::hooks::SetLibraryFile(std::string(TRIMEL_LIB_DIR) + "/libtrimel.so");
    TRIMEL_Initialize();
}

uint64_t UtcUs(const std::string &iso) {
    struct tm parts = {};
    // timegm reads the parts as UTC whatever the machine's time zone. Text that does not match
    // gives 0, the same value as the start of 1970.
    if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts)) return 0;
    return static_cast<uint64_t>(timegm(&parts)) * 1000000;
}

std::string MakeMp4(const ClipSpec &spec) {
    const std::string path = Scratch(spec.name);
    // The name alone decides reuse: a second spec with the same name gets the first clip back, so
    // clips that differ need different names.
    if (Exists(path)) return path;
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const std::string source =
        spec.noise
            ? "color=c=gray:size=" + size + ":rate=25:duration=" + std::to_string(spec.seconds) +
                  ",noise=alls=100:allf=t+u"
            : "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(spec.seconds);
    // ffmpeg applies options to the file that follows them, so the inputs come first, then the
    // encoding options, and the output path last.
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    if (spec.sound) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(spec.toneHz) +
                                     ":sample_rate=8000:duration=" + std::to_string(spec.seconds)});
    }
    args.insert(args.end(),
                {"-c:v", spec.codec, "-preset", "veryfast", "-bf", std::to_string(spec.bframes),
                 "-g", std::to_string(spec.gop), "-pix_fmt", "yuv420p"});
    if (spec.codec == "libx265")
        args.insert(args.end(),
                    {"-x265-params", "log-level=error:keyint=" + std::to_string(spec.gop) +
                                         ":bframes=" + std::to_string(spec.bframes)});
    // With libx264 a quantiser of 0 is lossless, so the noise hardly shrinks and the frames stay
    // large.
    if (spec.noise) args.insert(args.end(), {"-qp", "0"});
    if (spec.sound) args.insert(args.end(), {"-c:a", "aac", "-ac", "1"});
    if (!spec.creationTime.empty())
        args.insert(args.end(), {"-metadata", "creation_time=" + spec.creationTime});
    args.push_back(path);
    return trimel_test::Ffmpeg(args) ? path : std::string();
}

std::string MakeGrec(const std::string &name, int seconds, const std::string &begin, bool marked) {
    const std::string path = Scratch(name);
    if (Exists(path)) return path;
    std::vector<std::string> cams;
    for (int i = 0; i < 2; ++i) {
        ClipSpec spec;
        // Derived from the recording's name, so recordings do not share cameras: cut.grec uses
        // cut.grec.cam0.mp4 and cut.grec.cam1.mp4.
        spec.name = name + ".cam" + std::to_string(i) + ".mp4";
        spec.seconds = seconds;
        spec.width = 320;
        spec.height = 240;
        spec.sound = true;
        spec.toneHz = 440 + 220 * i;
        cams.push_back(MakeMp4(spec));
        if (cams.back().empty()) return {};
    }
    const std::string gpx = Scratch(name + ".gpx");
    {
        // The inner block closes this stream, so the file is fully written before the trimel
        // program reads it.
        std::ofstream out(gpx);
        out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
        const uint64_t start = UtcUs(begin);
        // Three seconds from 06:00:00 give fixes at 06:00:00, 06:00:01 and 06:00:02; the end
        // itself gets none.
        for (int s = 0; s < seconds; ++s)
            out << "<trkpt lat=\"22.5\" lon=\"" << 113.25 + s * 0.001 << "\"><time>"
                << IsoAt(start + uint64_t(s) * 1000000) << "</time></trkpt>\n";
        out << "</trkseg></trk></gpx>\n";
    }
    std::vector<std::string> args = {std::string(TRIMEL_BUILD_DIR) + "/bin/trimel",
                                     "mkrec",
                                     "-y",
                                     "-o",
                                     path,
                                     "--begin",
                                     begin,
                                     "--audio",
                                     "alaw",
                                     "--gps",
                                     gpx};
    if (marked) {
        const std::string key = Scratch(name + ".key");
        std::ofstream(key) << "00112233445566778899aabbccddeeff\n";
        args.insert(args.end(), {"--watermark-key-file", key});
    }
    args.insert(args.end(), {cams[0], cams[1]});
    return trimel_test::RunProgram(args) == 0 ? path : std::string();
}

std::map<int64_t, std::string> FrameMd5(const std::string &path) {
    // The list is kept beside the clip, so ffmpeg decodes a clip only when its list is not there
    // yet.
    const std::string out = path + ".framemd5";
    std::map<int64_t, std::string> md5;
    if (!Exists(out) &&
        !trimel_test::Ffmpeg({"-i", path, "-an", "-f", "framemd5", "-pix_fmt", "yuv420p", out}))
        return md5;
    std::ifstream in(out);
    std::string line;
    int64_t num = 1, den = 25;
    while (std::getline(in, line)) {
        if (line.rfind("#tb 0:", 0) == 0) {
            std::sscanf(line.c_str(), "#tb 0: %ld/%ld", &num, &den);
            continue;
        }
        // Other header lines start with '#'; the rest hold one frame each as comma-separated
        // fields.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string stream, dts, pts, duration, size, hash;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, hash, ',');
        hash.erase(0, hash.find_first_not_of(' '));
        // Keyed by presentation time, as decode times differ once there are B-frames. Multiplying
        // before dividing keeps the precision: pts 50 at 1/25 gives 50 * 1000000 * 1 / 25 =
        // 2000000.
        md5[std::stoll(pts) * 1000000 * num / den] = hash;
    }
    return md5;
}

std::string PictureMd5(const uint8_t *y, int yPitch, const uint8_t *u, const uint8_t *v,
                       int uvPitch, int width, int height) {
    AVMD5 *ctx = av_md5_alloc();
    av_md5_init(ctx);
    // Only width bytes of each row are hashed, so padding up to the pitch does not count. Rows of
    // Y, then U, then V match ffmpeg's packed yuv420p; width and height must be even, as the
    // chroma size is halved rounding down.
    for (int r = 0; r < height; ++r) av_md5_update(ctx, y + ptrdiff_t(r) * yPitch, width);
    for (const uint8_t *plane : {u, v})
        for (int r = 0; r < height / 2; ++r)
            av_md5_update(ctx, plane + ptrdiff_t(r) * uvPitch, width / 2);
    uint8_t digest[16];
    av_md5_final(ctx, digest);
    av_free(ctx);
    char text[33];
    // Each step writes two digits and a terminator that the next step overwrites; the last
    // terminator lands in text[32].
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace trimel_test
