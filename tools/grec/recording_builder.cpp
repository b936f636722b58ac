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
    if (o.inputs.empty() || o.inputs.size() > size_t(grec::kMaxChannels))
        return Fail("give 1 to 10 camera inputs");

    CFrameMark mark;
    if (!o.keyFile.empty() && !mark.LoadKeyFile(o.keyFile))
        return Fail("cannot use the watermark key file (16-64 bytes, or 32-128 hex digits)");

    std::vector<CGpsTrack::Point> track;
    if (!o.gpsPath.empty() && !CGpsTrack::Load(o.gpsPath, track, error_)) return false;
    std::vector<CStatusScript::Change> changes;
    if (!o.statusPath.empty() && !CStatusScript::Load(o.statusPath, changes, error_)) return false;

    const int rate = CAudioEncoder::SampleRateOf(o.audio);
    std::vector<std::unique_ptr<Camera>> cams;
    for (const auto &path : o.inputs) {
        auto cam = std::make_unique<Camera>();
        if (!cam->input.Open(path, rate, o.fps)) return Fail(cam->input.Error());
        if (o.audio != grec::AudioCodec::None && !cam->audio.Open(o.audio))
            return Fail(cam->audio.Error());
        if (!cams.empty() && cam->input.IsHevc() != cams.front()->input.IsHevc())
            return Fail("all cameras must use the same video codec");
        cams.push_back(std::move(cam));
    }
    const bool hevc = cams.front()->input.IsHevc();

    grec::Header header;
    header.channels = uint8_t(cams.size());
    header.videoCodec = !hevc ? grec::VideoCodec::H264
                              : (o.hevcKit ? grec::VideoCodec::HevcKit : grec::VideoCodec::HevcAv);
    header.frameRate = uint8_t(cams.front()->input.FrameRate());
    header.audioCodec = o.audio;
    header.sampleRate = uint32_t(rate);
    header.audioChannels = o.audio == grec::AudioCodec::None ? 0 : 1;
    header.flags = mark.HasKey() ? grec::kFlagMarked : 0;
    if (o.hasBegin) {
        header.beginUs = o.beginUs;
    } else if (!track.empty()) {
        header.beginUs = track.front().utcUs;
    } else {
        using namespace std::chrono;
        header.beginUs =
            uint64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()) *
            1000000;
    }
    FillTerminal(header, o.deviceName, mark.HasKey());

    const auto info = BuildInfoFrames(header.beginUs, track, changes, !o.statusPath.empty());
    size_t infoAt = 0;

    CGrecWriter writer;
    if (!writer.Open(o.output, header)) return Fail(writer.Error());

    for (;;) {
        // Bring every camera to its next video frame, with its sound up to that time.
        for (auto &cam : cams) {
            auto &in = cam->input;
            for (int pumps = 0;; ++pumps) {
                if (!cam->hasPending) cam->hasPending = in.PopVideo(cam->pending);
                std::vector<int16_t> pcm;
                int64_t pcmUs;
                in.TakeAudio(pcm, pcmUs);
                if (!pcm.empty()) cam->audio.Push(pcm.data(), pcm.size(), pcmUs);
                if (in.AtEnd() && !cam->audioFinished && o.audio != grec::AudioCodec::None) {
                    cam->audio.Finish();
                    cam->audioFinished = true;
                }
                for (CAudioEncoder::Frame f; cam->audio.Pop(f);) cam->sound.push_back(std::move(f));
                const bool soundAhead =
                    !in.HasAudio() ||
                    (!cam->sound.empty() && cam->sound.back().timeUs >= cam->pending.timeUs);
                if (in.AtEnd() || (cam->hasPending && (soundAhead || pumps >= kMaxPumpsAhead)))
                    break;
                in.Pump();
            }
            if (!in.Error().empty()) return Fail(in.Error());
        }
        // Write the earliest of all waiting frames.
        int best = -1;
        uint64_t bestUs = UINT64_MAX;
        uint8_t bestType = 0;
        bool anyVideo = false;
        for (size_t i = 0; i < cams.size(); ++i) {
            auto &cam = *cams[i];
            if (cam.hasPending) {
                anyVideo = true;
                const uint64_t t = At(header.beginUs, cam.pending.timeUs);
                if (t < bestUs) best = int(i), bestUs = t, bestType = grec::kVideo;
            }
            if (cam.soundAt < cam.sound.size()) {
                const uint64_t t = At(header.beginUs, cam.sound[cam.soundAt].timeUs);
                if (t < bestUs) best = int(i), bestUs = t, bestType = grec::kAudio;
            }
        }
        // Info frames beyond the last video frame are left out.
        if (anyVideo && infoAt < info.size() && info[infoAt].timeUs <= bestUs) {
            const auto &f = info[infoAt++];
            if (!writer.WriteFrame(grec::kAllChannels, grec::kInfo, f.timeUs, f.data.data(),
                                   f.data.size()))
                return Fail(writer.Error());
            continue;
        }
        if (best < 0) break;
        auto &cam = *cams[size_t(best)];
        bool ok;
        if (bestType == grec::kVideo) {
            const auto &v = cam.pending;
            const uint8_t type = v.key ? grec::kKey : grec::kVideo;
            if (mark.HasKey()) {
                const auto marked = mark.Mark(v.data.data(), v.data.size(), hevc);
                ok = writer.WriteFrame(uint8_t(best), type, bestUs, marked.data(), marked.size());
            } else {
                ok = writer.WriteFrame(uint8_t(best), type, bestUs, v.data.data(), v.data.size());
            }
            cam.hasPending = false;
        } else {
            const auto &a = cam.sound[cam.soundAt++];
            ok = writer.WriteFrame(uint8_t(best), grec::kAudio, bestUs, a.data.data(),
                                   a.data.size());
            if (cam.soundAt == cam.sound.size()) {
                cam.sound.clear();
                cam.soundAt = 0;
            }
        }
        if (!ok) return Fail(writer.Error());
    }
    if (!writer.Finish()) return Fail(writer.Error());
    frames_ = writer.FrameCount();
    return true;
}
