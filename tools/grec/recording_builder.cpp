#include "recording_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "audio_encoder.h"
#include "camera_input.h"
#include "frame_mark.h"
#include "gps_track.h"
#include "grec_writer.h"
#include "info_frame.h"
#include "status_script.h"

namespace {

// Sound read ahead of a camera's next video frame is bounded so that an input whose sound
// stops early cannot make the writer hold its whole video in memory.
constexpr int kMaxPumpsAhead = 256;

struct TimedPayload {
    uint64_t timeUs;
    std::vector<uint8_t> data;
};

struct Camera {
    CCameraInput input;
    CAudioEncoder audio;
    bool hasPending = false;
    CCameraInput::VideoFrame pending;
    std::vector<CAudioEncoder::Frame> sound;  // encoded, in time order
    size_t soundAt = 0;
    bool audioFinished = false;
};

// Info frames at each GPS point and each status change: the latest position and the status
// sub-records as they stand at that time.
std::vector<TimedPayload> BuildInfoFrames(uint64_t beginUs,
                                          const std::vector<CGpsTrack::Point> &track,
                                          const std::vector<CStatusScript::Change> &changes,
                                          bool withStatus) {
    std::vector<uint64_t> times;
    for (const auto &p : track)
        if (p.utcUs >= beginUs) times.push_back(p.utcUs);
    for (const auto &c : changes) times.push_back(beginUs + c.offsetUs);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    std::vector<TimedPayload> frames;
    CInfoFrame info;
    info.hasStatus = withStatus;
    size_t gps = 0, change = 0;
    for (uint64_t t : times) {
        while (gps < track.size() && track[gps].utcUs <= t) {
            info.gps = track[gps++].record;
            info.hasGps = true;
        }
        while (change < changes.size() && beginUs + changes[change].offsetUs <= t) {
            const auto &c = changes[change++];
            std::memcpy(info.status[c.slot].words, c.words, sizeof(c.words));
        }
        frames.push_back({t, info.Encode()});
    }
    return frames;
}

void FillTerminal(grec::Header &h, const std::string &device, bool marked) {
    FOLIX_TERMINALINFO t{};
    std::snprintf(t.deviceName, sizeof(t.deviceName), "%s", device.c_str());
    std::snprintf(t.model, sizeof(t.model), "%s", "GREC-10");
    std::snprintf(t.serial, sizeof(t.serial), "%s", "0000000001");
    t.watermark = marked ? 1 : 0;
    static_assert(sizeof(t) == grec::kTerminalInfoSize);
    std::memcpy(h.terminalInfo, &t, sizeof(t));
    for (size_t i = 0; i < grec::kIoNameCount; ++i)
        std::snprintf(h.ioNames[i], grec::kIoNameSize, i < 8 ? "ALARM IN %zu" : "OUTPUT %zu",
                      i % 8 + 1);
}

uint64_t At(uint64_t beginUs, int64_t offsetUs) {
    return offsetUs < 0 ? beginUs : beginUs + uint64_t(offsetUs);
}

using Options = CRecordingBuilder::Options;
using Cameras = std::vector<std::unique_ptr<Camera>>;

// What a build reads before it writes anything.
struct BuildInputs {
    CFrameMark mark;
    std::vector<CGpsTrack::Point> track;
    std::vector<CStatusScript::Change> changes;
    Cameras cams;
    bool hevc = false;
};

// Reads the key file, the GPS track, the status script and opens the cameras; false with
// error set when one of them cannot be used.
bool LoadInputs(const Options &o, BuildInputs &in, std::string &error) {
    if (o.inputs.empty() || o.inputs.size() > size_t(grec::kMaxChannels)) {
        error = "give 1 to 10 camera inputs";
        return false;
    }
    if (!o.keyFile.empty() && !in.mark.LoadKeyFile(o.keyFile)) {
        error = "cannot use the watermark key file (16-64 bytes, or 32-128 hex digits)";
        return false;
    }
    if (!o.gpsPath.empty() && !CGpsTrack::Load(o.gpsPath, in.track, error)) return false;
    if (!o.statusPath.empty() && !CStatusScript::Load(o.statusPath, in.changes, error))
        return false;
    const int rate = CAudioEncoder::SampleRateOf(o.audio);
    for (const auto &path : o.inputs) {
        auto cam = std::make_unique<Camera>();
        if (!cam->input.Open(path, rate, o.fps)) {
            error = cam->input.Error();
            return false;
        }
        if (o.audio != grec::AudioCodec::None && !cam->audio.Open(o.audio)) {
            error = cam->audio.Error();
            return false;
        }
        if (!in.cams.empty() && cam->input.IsHevc() != in.cams.front()->input.IsHevc()) {
            error = "all cameras must use the same video codec";
            return false;
        }
        in.cams.push_back(std::move(cam));
    }
    in.hevc = in.cams.front()->input.IsHevc();
    return true;
}

grec::Header MakeHeader(const Options &o, const BuildInputs &in) {
    grec::Header header;
    header.channels = uint8_t(in.cams.size());
    header.videoCodec = !in.hevc
                            ? grec::VideoCodec::H264
                            : (o.hevcKit ? grec::VideoCodec::HevcKit : grec::VideoCodec::HevcAv);
    header.frameRate = uint8_t(in.cams.front()->input.FrameRate());
    header.audioCodec = o.audio;
    header.sampleRate = uint32_t(CAudioEncoder::SampleRateOf(o.audio));
    header.audioChannels = o.audio == grec::AudioCodec::None ? 0 : 1;
    header.flags = in.mark.HasKey() ? grec::kFlagMarked : 0;
    if (o.hasBegin) {
        header.beginUs = o.beginUs;
    } else if (!in.track.empty()) {
        header.beginUs = in.track.front().utcUs;
    } else {
        using namespace std::chrono;
        header.beginUs =
            uint64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()) *
            1000000;
    }
    FillTerminal(header, o.deviceName, in.mark.HasKey());
    return header;
}

// Brings a camera to its next video frame, with its sound encoded up to that time; false when
// the input failed (its Error() says why).
bool BringToNextVideo(Camera &cam, bool withAudio) {
    auto &in = cam.input;
    for (int pumps = 0;; ++pumps) {
        if (!cam.hasPending) cam.hasPending = in.PopVideo(cam.pending);
        std::vector<int16_t> pcm;
        int64_t pcmUs;
        in.TakeAudio(pcm, pcmUs);
        if (!pcm.empty()) cam.audio.Push(pcm.data(), pcm.size(), pcmUs);
        if (in.AtEnd() && !cam.audioFinished && withAudio) {
            cam.audio.Finish();
            cam.audioFinished = true;
        }
        for (CAudioEncoder::Frame f; cam.audio.Pop(f);) cam.sound.push_back(std::move(f));
        const bool soundAhead =
            !in.HasAudio() || (!cam.sound.empty() && cam.sound.back().timeUs >= cam.pending.timeUs);
        if (in.AtEnd() || (cam.hasPending && (soundAhead || pumps >= kMaxPumpsAhead))) break;
        in.Pump();
    }
    return in.Error().empty();
}

// The earliest of all waiting camera frames (camera -1 when none waits).
struct NextFrame {
    int camera = -1;
    uint64_t timeUs = UINT64_MAX;
    uint8_t type = 0;
    bool anyVideo = false;
};

NextFrame Earliest(const Cameras &cams, uint64_t beginUs) {
    NextFrame next;
    for (size_t i = 0; i < cams.size(); ++i) {
        const Camera &cam = *cams[i];
        if (cam.hasPending) {
            next.anyVideo = true;
            const uint64_t t = At(beginUs, cam.pending.timeUs);
            if (t < next.timeUs) next = {int(i), t, grec::kVideo, true};
        }
        if (cam.soundAt < cam.sound.size()) {
            const uint64_t t = At(beginUs, cam.sound[cam.soundAt].timeUs);
            if (t < next.timeUs) next = {int(i), t, grec::kAudio, next.anyVideo};
        }
    }
    return next;
}

// Writes the camera's waiting frame that next names: its video frame (marked when there is a
// key) or its next sound frame.
bool WriteCameraFrame(CGrecWriter &writer, Camera &cam, const NextFrame &next,
                      const BuildInputs &in) {
    const uint8_t channel = uint8_t(next.camera);
    if (next.type == grec::kVideo) {
        const auto &v = cam.pending;
        const uint8_t type = v.key ? grec::kKey : grec::kVideo;
        bool ok;
        if (in.mark.HasKey()) {
            const auto marked = in.mark.Mark(v.data.data(), v.data.size(), in.hevc);
            ok = writer.WriteFrame(channel, type, next.timeUs, marked.data(), marked.size());
        } else {
            ok = writer.WriteFrame(channel, type, next.timeUs, v.data.data(), v.data.size());
        }
        cam.hasPending = false;
        return ok;
    }
    const auto &a = cam.sound[cam.soundAt++];
    const bool ok =
        writer.WriteFrame(channel, grec::kAudio, next.timeUs, a.data.data(), a.data.size());
    if (cam.soundAt == cam.sound.size()) {
        cam.sound.clear();
        cam.soundAt = 0;
    }
    return ok;
}

// Writes every camera's frames and the info frames in time order; false with error set.
bool WriteFrames(CGrecWriter &writer, BuildInputs &in, const std::vector<TimedPayload> &info,
                 uint64_t beginUs, bool withAudio, std::string &error) {
    size_t infoAt = 0;
    for (;;) {
        for (auto &cam : in.cams) {
            if (!BringToNextVideo(*cam, withAudio)) {
                error = cam->input.Error();
                return false;
            }
        }
        const NextFrame next = Earliest(in.cams, beginUs);
        // Info frames beyond the last video frame are left out.
        if (next.anyVideo && infoAt < info.size() && info[infoAt].timeUs <= next.timeUs) {
            const auto &f = info[infoAt++];
            if (!writer.WriteFrame(grec::kAllChannels, grec::kInfo, f.timeUs, f.data.data(),
                                   f.data.size())) {
                error = writer.Error();
                return false;
            }
            continue;
        }
        if (next.camera < 0) return true;
        if (!WriteCameraFrame(writer, *in.cams[size_t(next.camera)], next, in)) {
            error = writer.Error();
            return false;
        }
    }
}

}  // namespace

bool CRecordingBuilder::Build(const Options &options) {
    frames_ = 0;
    error_.clear();
    if (options.output.empty()) return Fail("no output file");
    // The recording grows under a temporary name beside the output and takes the output's
    // name only when complete, so a failed run neither leaves half a file nor harms an old one.
    std::string temp = options.output + ".partXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail("cannot create a file beside " + options.output);
    ::close(fd);
    Options o = options;
    o.output = temp;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (Run(o) && ::chmod(temp.c_str(), 0666 & ~mask) == 0 &&
        std::rename(temp.c_str(), options.output.c_str()) == 0)
        return true;
    if (error_.empty()) error_ = "cannot rename the recording to " + options.output;
    std::remove(temp.c_str());
    return false;
}

bool CRecordingBuilder::BuildInPlace(const Options &options) {
    frames_ = 0;
    error_.clear();
    if (options.output.empty()) return Fail("no output file");
    return Run(options);
}

bool CRecordingBuilder::Run(const Options &o) {
    BuildInputs in;
    if (!LoadInputs(o, in, error_)) return false;
    const grec::Header header = MakeHeader(o, in);
    const auto info = BuildInfoFrames(header.beginUs, in.track, in.changes, !o.statusPath.empty());
    CGrecWriter writer;
    if (!writer.Open(o.output, header)) return Fail(writer.Error());
    if (!WriteFrames(writer, in, info, header.beginUs, o.audio != grec::AudioCodec::None, error_))
        return false;
    if (!writer.Finish()) return Fail(writer.Error());
    frames_ = writer.FrameCount();
    return true;
}
