#include "plugins/mp4/mp4_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "plugins/mp4/blackvue_gps.h"
#include "plugins/mp4/gpmf_track.h"
#include "plugins/mp4/text_track_gps.h"

namespace folix {
namespace {

void CopyText(char *dst, size_t size, const std::string &text) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

}  // namespace

int CMp4File::Open(const char *path, int channel, std::shared_ptr<CPluginFile> &file,
                   std::optional<int> utcOffsetMinutes) {
    std::shared_ptr<CMp4File> self(new CMp4File());
    self->demux_ = std::make_unique<CMp4Demuxer>();
    const int rc = self->demux_->Open(path, channel);
    if (rc != 0) return rc;
    const CMp4Demuxer &demux = *self->demux_;
    self->gps_.Load(path);
    CBlackVueGps::Embedded blackVue = CBlackVueGps::ReadEmbedded(path);
    if (blackVue.accel.empty()) blackVue.accel = CBlackVueGps::ReadBesideAccel(path);
    self->gps_.Add(CBlackVueGps::InfoFrames(blackVue.gps));
    self->path_ = path;

    CRecordingInfo &info = self->info_;
    info.videoCodec = demux.VideoCodec();
    info.frameRate = demux.FrameRate();
    info.durationUs = static_cast<uint64_t>(demux.DurationUs());
    // Begin: the GPS time of the recording's own telemetry (UTC, where cameras often write
    // their local time as the creation time), else the container's creation time, else the
    // first fix of the log beside it, else the file's time.
    if (!CGpmfTrack::ReadUtcBegin(demux, path, info.beginUs) &&
        !CTextTrackGps::ReadUtcBegin(demux, path, info.beginUs)) {
        info.beginUs = demux.CreationTimeUs();
        // Local time = UTC + offset.
        const int64_t offsetUs = int64_t(utcOffsetMinutes.value_or(0)) * 60000000;
        if (info.beginUs != 0 && int64_t(info.beginUs) > offsetUs)
            info.beginUs = uint64_t(int64_t(info.beginUs) - offsetUs);
    }
    if (info.beginUs == 0) info.beginUs = self->gps_.FirstFixTime();
    if (info.beginUs == 0) {
        struct stat st {};
        if (stat(path, &st) == 0)
            info.beginUs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000ull +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec / 1000);
    }
    self->gps_.Add(CBlackVueGps::MotionFrames(blackVue.accel, info.beginUs));
    CopyText(self->terminal_.deviceName, sizeof self->terminal_.deviceName, demux.Make());
    CopyText(self->terminal_.model, sizeof self->terminal_.model, demux.Model());
    file = std::move(self);
    return 0;
}

uint64_t CMp4File::Absolute(int64_t timeUs) const {
    // A damaged file's times may reach the int64 limits: the sum stops at them.
    int64_t t;
    if (__builtin_add_overflow(static_cast<int64_t>(info_.beginUs), timeUs, &t))
        t = timeUs > 0 ? INT64_MAX : 0;
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

bool CMp4File::LoadTelemetryChunk(TelemetryFeed &feed) {
    if (feed.done) return false;
    std::vector<CMp4Demuxer::MetadataSample> samples;
    size_t last = feed.next;
    demux_->ForEachMetadataSampleFrom(
        path_, feed.tag, feed.next, [&](size_t index, CMp4Demuxer::MetadataSample &&sample) {
            if (feed.bytes + sample.data.size() > CMp4Demuxer::kMaxMetadataBytes) return false;
            feed.bytes += sample.data.size();
            const int64_t end = sample.timeUs + std::max<int64_t>(0, sample.durationUs);
            feed.loadedUntil = std::max(feed.loadedUntil, Absolute(end));
            samples.push_back(std::move(sample));
            last = index;
            return samples.size() < kTelemetryChunk;
        });
    if (samples.empty()) {
        feed.done = true;
        return false;
    }
    feed.next = last + 1;
    std::vector<CGpsSidecar::InfoFrame> frames;
    if (std::strcmp(feed.tag, "gpmd") == 0) {
        CGpmfTrack track;
        track.LoadSamples(samples);
        frames = track.InfoFrames(info_.beginUs);
    } else {
        CTextTrackGps track;
        track.LoadSamples(samples);
        frames = track.InfoFrames(info_.beginUs);
    }
    // Frames earlier than one already handed out (a track whose times go back, in a damaged
    // file) would land behind the reading position: they are left out.
    const auto &held = gps_.Frames();
    const uint64_t passed = infoNext_ > 0 ? held[infoNext_ - 1].utcMicros : 0;
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [passed](const auto &f) { return f.utcMicros < passed; }),
                 frames.end());
    gps_.Add(std::move(frames));
    return true;
}

void CMp4File::LoadTelemetryUntil(uint64_t utc) {
    for (TelemetryFeed &feed : feeds_)
        while (!feed.done && feed.loadedUntil <= utc && LoadTelemetryChunk(feed)) {
        }
}

void CMp4File::ClearQueues() {
    video_.clear();
    audio_.clear();
    queuedBytes_ = 0;
    demuxEnd_ = false;
    dropVideoBeforeKey_ = false;
}

// Reads ahead until each stream has a frame waiting (or has ended), so the earliest can
// be chosen; a stream that stays silent cannot make the read-ahead grow without bound.
void CMp4File::Fill() {
    const bool wantAudio = demux_->HasAudio() && audioWanted_;
    while (!demuxEnd_ && ((videoWanted_ && video_.empty()) || (wantAudio && audio_.empty())) &&
           video_.size() + audio_.size() < kMaxQueuedFrames && queuedBytes_ < kMaxQueuedBytes) {
        CMp4Demuxer::Frame frame;
        if (!demux_->Read(frame)) {
            demuxEnd_ = true;
            break;
        }
        if (dropVideoBeforeKey_ && frame.type != FOLIX_FRAME_AUDIO) {
            if (frame.type != FOLIX_FRAME_KEY) continue;  // undecodable without a key before
            dropVideoBeforeKey_ = false;
        }
        Pending pending;
        pending.timestamp = Absolute(frame.timeUs);
        pending.type = frame.type;
        pending.data = std::move(frame.data);
        queuedBytes_ += pending.data.size();
        (pending.type == FOLIX_FRAME_AUDIO ? audio_ : video_).push_back(std::move(pending));
    }
}

CMp4File::Source CMp4File::NextSource() {
    Fill();
    // The telemetry up to the earliest waiting frame (all of it once the streams end).
    uint64_t upTo = UINT64_MAX;
    if (!video_.empty()) upTo = std::min(upTo, video_.front().timestamp);
    if (!audio_.empty()) upTo = std::min(upTo, audio_.front().timestamp);
    LoadTelemetryUntil(upTo);
    Source best = Source::None;
    uint64_t bestTime = 0;
    auto consider = [&](Source source, uint64_t time) {
        if (best == Source::None || time < bestTime) {
            best = source;
            bestTime = time;
        }
    };
    // On equal times: video, then info, then audio.
    if (!video_.empty()) consider(Source::Video, video_.front().timestamp);
    const auto &info = gps_.Frames();
    if (infoNext_ < info.size()) consider(Source::Info, info[infoNext_].utcMicros);
    if (!audio_.empty()) consider(Source::Audio, audio_.front().timestamp);
    return best;
}

CMp4File::Pending CMp4File::Take(Source source) {
    Pending pending;
    if (source == Source::Info) {
        const CGpsSidecar::InfoFrame &f = gps_.Frames()[infoNext_++];
        pending.timestamp = f.utcMicros;
        pending.type = FOLIX_FRAME_INFO;
        pending.data.assign(f.payload.begin(), f.payload.end());
        return pending;
    }
    std::deque<Pending> &queue = source == Source::Video ? video_ : audio_;
    pending = std::move(queue.front());
    queue.pop_front();
    queuedBytes_ -= pending.data.size();
    return pending;
}

void CMp4File::Deliver(Pending &&pending, int slot, FOLIX_FRAME &frame) {
    out_[slot] = std::move(pending);
    frame.timestamp = out_[slot].timestamp;
    frame.data = out_[slot].data.data();
    frame.length = static_cast<uint32_t>(out_[slot].data.size());
    frame.type = out_[slot].type;
}

void CMp4File::NoteVideo(const Pending &pending) {
    if (pending.type != FOLIX_FRAME_KEY && pending.type != FOLIX_FRAME_VIDEO) return;
    lastVideoUs_ = static_cast<int64_t>(pending.timestamp - info_.beginUs);
    lastVideoKey_ = pending.type == FOLIX_FRAME_KEY;
    backValid_ = false;
}

int CMp4File::ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME &second, uint32_t request) {
    if (request == FOLIX_REQUEST_INFO_ONLY) {
        // Only the GPS log is wanted: the video and audio data are not touched. The tracks
        // are read up to the next frame's time, so their frames come in time order with it.
        for (;;) {
            if (infoNext_ < gps_.Frames().size()) {
                LoadTelemetryUntil(gps_.Frames()[infoNext_].utcMicros);
                break;
            }
            bool more = false;
            for (TelemetryFeed &feed : feeds_) more = LoadTelemetryChunk(feed) || more;
            if (!more) return 1;
        }
        Deliver(Take(Source::Info), 0, first);
        return 0;
    }
    Pending pending;
    do {  // frames queued before SetFrameTypes may be of types no longer wanted
        const Source source = NextSource();
        if (source == Source::None) return 1;
        pending = Take(source);
    } while (!Wanted(pending.type));
    NoteVideo(pending);
    Deliver(std::move(pending), 0, first);
    // The second record carries the next frame when that is sound. Without pictures nothing
    // is paired: readers take the second record first (for the picture to stay in the first),
    // which would turn two sound frames around.
    if (videoWanted_ && audioWanted_ && NextSource() == Source::Audio)
        Deliver(Take(Source::Audio), 1, second);
    return 0;
}

int CMp4File::SetFrameTypes(uint32_t types) {
    constexpr uint32_t kVideo = 1u << FOLIX_FRAME_KEY | 1u << FOLIX_FRAME_VIDEO;
    types_ = types;
    videoWanted_ = types == 0 || (types & kVideo) != 0;
    audioWanted_ = types == 0 || (types & 1u << FOLIX_FRAME_AUDIO) != 0;
    demux_->SetStreamsWanted(videoWanted_, audioWanted_);
    return 0;
}

bool CMp4File::PositionAtKey(size_t key) {
    ClearQueues();
    if (!demux_->SeekToKey(key)) {
        demuxEnd_ = true;
        return false;
    }
    const uint64_t keyTime = Absolute(demux_->Keys()[key].timeUs);
    infoNext_ = 0;  // nothing handed out before the key frame holds back what is read now
    LoadTelemetryUntil(keyTime);
    infoNext_ = gps_.FirstAtOrAfter(keyTime);
    positionedKey_ = static_cast<int64_t>(key);
    lastVideoUs_ = -1;
    backValid_ = false;
    return true;
}

int CMp4File::SeekIFrame(uint64_t timestamp) {
    const auto &keys = demux_->Keys();
    if (keys.empty()) return 1;
    const int64_t relative = static_cast<int64_t>(timestamp) - static_cast<int64_t>(info_.beginUs);
    const int64_t key = std::max<int64_t>(0, demux_->LastKeyAtOrBefore(relative));
    if (key == 0) return PositionAtStart() ? 0 : 1;
    return PositionAtKey(static_cast<size_t>(key)) ? 0 : 1;
}

// The moment of the first key frame is the start of the recording: sound and GPS frames from
// before it (an AAC priming frame, fixes logged before the picture starts) belong to it, so a
// seek there reads from the start, passing over only video frames before the key frame.
bool CMp4File::PositionAtStart() {
    if (SeekBegin() != 0) return false;
    dropVideoBeforeKey_ = true;
    return true;
}

int CMp4File::SeekBegin() {
    ClearQueues();
    infoNext_ = 0;
    positionedKey_ = 0;
    lastVideoUs_ = -1;
    backValid_ = false;
    if (!demux_->SeekToStart()) {
        demuxEnd_ = true;
        return 1;
    }
    return 0;
}

int CMp4File::ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME & /*second*/) {
    const auto &keys = demux_->Keys();
    if (!backValid_) {
        // First backward step: the key frame before the video frame handed out last, or,
        // right after a repositioning, the key frame it landed on.
        if (lastVideoUs_ < 0) {
            backKey_ = keys.empty() ? -1 : positionedKey_;
        } else {
            backKey_ = demux_->LastKeyAtOrBefore(lastVideoUs_);
            if (lastVideoKey_) --backKey_;
        }
        backValid_ = true;
    }
    if (backKey_ < 0) return 1;
    const size_t key = static_cast<size_t>(backKey_);
    if (!PositionAtKey(key)) return 1;
    // The key frame is the first video frame after the repositioning.
    Fill();
    while (!video_.empty() && video_.front().type != FOLIX_FRAME_KEY) Take(Source::Video);
    if (video_.empty()) return 1;
    Pending pending = Take(Source::Video);
    lastVideoUs_ = static_cast<int64_t>(pending.timestamp - info_.beginUs);
    lastVideoKey_ = true;
    Deliver(std::move(pending), 0, first);
    backKey_ = static_cast<int64_t>(key) - 1;
    backValid_ = true;
    return 0;
}

int CMp4File::GetFileInfo(FOLIX_FILEINFO &info) const {
    info_.FillFileInfo(info);
    return 0;
}

int CMp4File::GetTerminalInfo(FOLIX_TERMINALINFO &info) const {
    info = terminal_;  // names from the container; the frames carry no watermarks
    return 0;
}

int CMp4File::GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                            int32_t &param) const {
    demux_->GetWaveFormat(format, codec, param);
    extra = 0;
    return 0;
}

int CMp4File::GetVideoCodec(int32_t &codec) const {
    codec = info_.videoCodec;
    return 0;
}

}  // namespace folix
