#include "plugins/mp4/mp4_demuxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

#include "plugins/common/regular_file.h"

namespace folix {
namespace {

// libavformat and libavcodec write their complaints about damaged files to standard error;
// like the library's own debug lines, they reach it only when TRIMEL_DEBUG is set. (The level
// is the process's; the library's decoders apply the same rule.)
void QuietFfmpegLog() {
    // The level is set at the first open only, so later opens do not undo a level chosen elsewhere
    // in the process.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(std::getenv("TRIMEL_DEBUG") ? AV_LOG_WARNING : AV_LOG_QUIET);
    });
}

// Times of a damaged file can be anything up to the int64 limits: sums and differences of them
// stop at the limits instead of overflowing.
int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can only overflow in the direction of b: INT64_MAX + 5 stops at INT64_MAX, INT64_MIN +
    // -5 at INT64_MIN.
    return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatedSub(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Subtracting a negative number raises the result, so here a negative b means the upper limit.
    return b < 0 ? INT64_MAX : INT64_MIN;
}

// libavformat's names of the containers this reader handles.
constexpr const char *kMovName = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char *kMkvName = "matroska,webm";
constexpr const char *kTsName = "mpegts";
constexpr const char *kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpegts";
constexpr AVRational kMicros{1, 1000000};
constexpr size_t kProbeSize = 64 * 1024;

// Compares whole names: libavformat gives one demuxer the full comma-separated list, so "mp4"
// alone would not match.
bool IsOurFormat(const char *name) {
    return name && (!std::strcmp(name, kMovName) || !std::strcmp(name, kMkvName) ||
                    !std::strcmp(name, kTsName));
}

// Checks the 12 sync bits and the two layer bits, which must be zero. The mask 0xF6 leaves out the
// MPEG version and CRC bits, so a second byte of F0, F1, F8 or F9 passes. Seven bytes is the
// shortest ADTS header.
bool IsAdtsFrame(const uint8_t *data, int size) {
    return size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// Keys are tried in the order given; an entry with empty text counts as missing, and the next key
// gets its turn.
std::string MetadataValue(const AVDictionary *metadata, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
        if (entry && entry->value && *entry->value) return entry->value;
    }
    return std::string();
}

}  // namespace

CMp4Demuxer::CMp4Demuxer() = default;

// Works after an Open that stopped halfway as well: FFmpeg's free functions accept pointers that
// are still null. Open relies on this and leaves its partial state behind when it fails.
CMp4Demuxer::~CMp4Demuxer() {
    av_packet_free(&packet_);
    av_bsf_free(&bsf_);
    avformat_close_input(&ctx_);
}

bool CMp4Demuxer::LooksLikeContainer(const std::string &path) {
    const int fd = folix::OpenRegularFile(path.c_str());
    if (fd < 0) return false;
    std::vector<uint8_t> buffer(kProbeSize + AVPROBE_PADDING_SIZE, 0);
    const ssize_t read = pread(fd, buffer.data(), kProbeSize, 0);
    close(fd);
    if (read <= 0) return false;
    const size_t got = static_cast<size_t>(read);
    // Decided by the content alone: the name's extension proves nothing.
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buffer.data();
    probe.buf_size = static_cast<int>(got);
    int score = 0;
    const AVInputFormat *format = av_probe_input_format3(&probe, 1, &score);
    return format && score > AVPROBE_SCORE_RETRY && IsOurFormat(format->name);
}

int CMp4Demuxer::Open(const std::string &path, int channel) {
    QuietFfmpegLog();
    if (!LooksLikeContainer(path)) return 1;
    ctx_ = avformat_alloc_context();
    if (!ctx_) return 2;
    // Only our containers, and only the plain file: the path must not be taken for a URL
    // or a protocol chain, nor lead libavformat to other files or the network.
    ctx_->format_whitelist = av_strdup(kFormatWhitelist);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path;
    const int rc = avformat_open_input(&ctx_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return 2;  // ctx_ was freed and cleared
    if (!IsOurFormat(ctx_->iformat->name)) return 1;
    isMov_ = !std::strcmp(ctx_->iformat->name, kMovName);
    isTs_ = !std::strcmp(ctx_->iformat->name, kTsName);
    for (unsigned i = 0; i < ctx_->nb_streams; ++i)
        headerSizes_.emplace_back(ctx_->streams[i]->codecpar->width,
                                  ctx_->streams[i]->codecpar->height);
    if (avformat_find_stream_info(ctx_, nullptr) < 0) return 2;

    const int selected = SelectStreams(channel);
    if (selected != 0) return selected;
    ReadMetadata();
    packet_ = av_packet_alloc();
    if (!packet_ || !OpenBitstreamFilter()) return 2;
    const bool indexed = isMov_ ? BuildKeyIndexFromContainer() : BuildKeyIndexByScan();
    if (!indexed) return 2;
    // A scan read the file through: back to its start. Otherwise nothing was read yet.
    if (scanned_ && !SeekToStart()) return 2;
    return 0;
}

// channel counts the real video streams only. With the streams audio, video, cover picture, video,
// channel 1 is the fourth stream. Returns 2 when there is no usable video and 1 when the channel
// is out of range.
int CMp4Demuxer::SelectStreams(int channel) {
    std::vector<AVStream *> videos;
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
        AVStream *st = ctx_->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            videos.push_back(st);
    }
    if (videos.empty()) return 2;
    if (channel < 0 || static_cast<size_t>(channel) >= videos.size()) return 1;
    video_ = videos[static_cast<size_t>(channel)];
    switch (video_->codecpar->codec_id) {
        case AV_CODEC_ID_H264:
            videoCodec_ = FOLIX_VCODEC_H264;
            paramSets_ = std::make_unique<CParamSetCache>(folix::VideoCodec::H264);
            break;
        case AV_CODEC_ID_HEVC:
            videoCodec_ = FOLIX_VCODEC_HEVC_AV;
            paramSets_ = std::make_unique<CParamSetCache>(folix::VideoCodec::H265);
            break;
        default:
            return 2;
    }
    // A decoder delay means that pictures are stored out of display order. Presentation times
    // would then jump back and forth from packet to packet, so the time line follows the decode
    // times.
    decodeTimes_ = video_->codecpar->video_delay > 0;
    double rate = av_q2d(video_->avg_frame_rate);
    // Written as a negated range so that NaN, which 0/0 gives for an unknown rate, fails as well.
    // The fallbacks are the stream's r_frame_rate and then 25.
    if (!(rate >= 1.0 && rate <= 1000.0)) rate = av_q2d(video_->r_frame_rate);
    frameRate_ = rate >= 1.0 && rate <= 1000.0 ? rate : 25.0;

    // Naming the video stream makes libavformat prefer sound from the same program, which matters
    // in a transport stream with several programs.
    const int audio = av_find_best_stream(ctx_, AVMEDIA_TYPE_AUDIO, -1, video_->index, nullptr, 0);
    if (audio >= 0) {
        audio_ = ctx_->streams[audio];
        switch (audio_->codecpar->codec_id) {
            case AV_CODEC_ID_AAC:
                audioKind_ = AudioKind::Aac;
                adts_.Open(
                    audio_->codecpar);  // without a configuration the frames must be ADTS already
                break;
            case AV_CODEC_ID_PCM_ALAW:
                audioKind_ = AudioKind::Alaw;
                break;
            case AV_CODEC_ID_PCM_MULAW:
                audioKind_ = AudioKind::Ulaw;
                break;
            case AV_CODEC_ID_PCM_S16LE:
                audioKind_ = AudioKind::Pcm16le;
                break;
            case AV_CODEC_ID_PCM_S16BE:
                audioKind_ = AudioKind::Pcm16be;
                break;
            default:
                audioKind_ = AudioKind::None;
                break;
        }
        // GetWaveFormat builds its result from these two numbers, so sound without them is treated
        // as no sound.
        if (audio_->codecpar->ch_layout.nb_channels <= 0 || audio_->codecpar->sample_rate <= 0)
            audioKind_ = AudioKind::None;
        if (audioKind_ == AudioKind::None) audio_ = nullptr;  // its frames would be of no use
    }
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
        AVStream *st = ctx_->streams[i];
        // Discarded streams are dropped inside libavformat. It comes after the audio choice,
        // because audio_ may have been set back to null above.
        st->discard = (st == video_ || st == audio_) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return 0;
}

// The container's creation time wins over the video stream's. A time that cannot be parsed, or one
// not after 1970, leaves creationUs_ untouched.
void CMp4Demuxer::ReadMetadata() {
    std::string created = MetadataValue(ctx_->metadata, {"creation_time"});
    if (created.empty()) created = MetadataValue(video_->metadata, {"creation_time"});
    int64_t us = 0;
    // libavformat writes it as ISO 8601 in UTC ("...Z"), which av_parse_time reads as UTC.
    if (!created.empty() && av_parse_time(&us, created.c_str(), 0) == 0 && us > 0)
        creationUs_ = static_cast<uint64_t>(us);
    make_ = MetadataValue(ctx_->metadata, {"com.apple.quicktime.make", "make"});
    model_ = MetadataValue(ctx_->metadata, {"com.apple.quicktime.model", "model"});
}

bool CMp4Demuxer::OpenBitstreamFilter() {
    const char *name = videoCodec_ == FOLIX_VCODEC_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
    const AVBitStreamFilter *filter = av_bsf_get_by_name(name);
    if (!filter || av_bsf_alloc(filter, &bsf_) < 0) return false;
    if (avcodec_parameters_copy(bsf_->par_in, video_->codecpar) < 0) return false;
    bsf_->time_base_in = video_->time_base;
    if (av_bsf_init(bsf_) < 0) return false;
    // avcC and hvcC configurations give the size of the units' length fields (their first
    // byte is 1; an Annex-B configuration starts with a start code).
    const AVCodecParameters *in = video_->codecpar;
    unitLengthSize_ = 0;
    if (in->extradata && in->extradata[0] == 1) {
        const int at = videoCodec_ == FOLIX_VCODEC_H264 ? 4 : 21;
        if (in->extradata_size > at) unitLengthSize_ = (in->extradata[at] & 3) + 1;
    }
    // The filter's output configuration is Annex-B: the stream's parameter sets.
    if (bsf_->par_out->extradata_size > 0)
        paramSets_->Observe(bsf_->par_out->extradata,
                            static_cast<size_t>(bsf_->par_out->extradata_size));
    if (bsf_->par_out->extradata_size > 0) {
        // The container's size crops the stream only when its configuration's SPS needs it,
        // so other files are not scanned for parameter sets frame by frame.
        int width = video_->codecpar->width, height = video_->codecpar->height;
        const size_t index = static_cast<size_t>(video_->index);
        if (index < headerSizes_.size() && headerSizes_[index].first > 0 &&
            headerSizes_[index].second > 0)
            std::tie(width, height) = headerSizes_[index];
        spsCrop_.Configure(
            videoCodec_ == FOLIX_VCODEC_H264 ? CSpsCrop::Codec::kH264 : CSpsCrop::Codec::kH265,
            width, height);
        const uint8_t *config = bsf_->par_out->extradata;
        std::vector<uint8_t> probe(config, config + bsf_->par_out->extradata_size);
        spsCrop_.Rewrite(probe);
        if (std::equal(probe.begin(), probe.end(), config, config + bsf_->par_out->extradata_size))
            spsCrop_.Configure(CSpsCrop::Codec::kH264, 0, 0);
    }
    return true;
}

// Picks the stamp that places a packet, in stream units. With reordered video this is the decode
// time moved by dtsShift_, so that the first packet falls on the start time: first dts 0 and start
// 80 give a shift of 80, and dts 40 becomes 120. The result is AV_NOPTS_VALUE only if both stamps
// are missing.
int64_t CMp4Demuxer::TimeOf(int64_t dts, int64_t pts) const {
    if (decodeTimes_ || pts == AV_NOPTS_VALUE)
        return dts != AV_NOPTS_VALUE ? SaturatedAdd(dts, dtsShift_) : pts;
    return pts;
}

void CMp4Demuxer::ForEachMetadataSample(const std::string &path, const char *tag,
                                        const std::function<bool(MetadataSample &&)> &sink) const {
    ForEachMetadataSampleFrom(
        path, tag, 0, [&sink](size_t, MetadataSample &&sample) { return sink(std::move(sample)); });
}

void CMp4Demuxer::ForEachMetadataSampleFrom(
    const std::string &path, const char *tag, size_t first,
    const std::function<bool(size_t index, MetadataSample &&)> &sink) const {
    if (ctx_ == nullptr || tag == nullptr || std::strlen(tag) != 4) return;
    const uint32_t wanted = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    const AVStream *track = nullptr;
    for (unsigned i = 0; i < ctx_->nb_streams && track == nullptr; ++i) {
        const AVStream *st = ctx_->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_DATA || type == AVMEDIA_TYPE_SUBTITLE) &&
            st->codecpar->codec_tag == wanted)
            track = st;
    }
    if (track == nullptr) return;
    AVStream *indexed = const_cast<AVStream *>(track);  // the index getters take no const
    const int count = avformat_index_get_entries_count(indexed);
    if (count <= 0) return;
    const int fd = folix::OpenRegularFile(path.c_str());
    if (fd < 0) return;
    size_t total = 0;
    for (int i = int(std::min<size_t>(first, size_t(count))); i < count; ++i) {
        const AVIndexEntry *e = avformat_index_get_entry(indexed, i);
        if (e == nullptr || e->pos < 0 || e->size <= 0) continue;
        const size_t size = static_cast<size_t>(e->size);
        if (size > kMaxMetadataSample) continue;
        if (total + size > kMaxMetadataBytes) break;
        MetadataSample sample;
        sample.timeUs = ToTimeLine(e->timestamp, track);
        // A sample lasts until the next one; the last one as long as the one before it (the
        // track's duration may be the movie's), or the track's duration when it is alone.
        int64_t end = AV_NOPTS_VALUE;
        if (const AVIndexEntry *next = avformat_index_get_entry(indexed, i + 1))
            end = next->timestamp;
        else if (const AVIndexEntry *before = avformat_index_get_entry(indexed, i - 1))
            end = e->timestamp + (e->timestamp - before->timestamp);
        else if (track->duration != AV_NOPTS_VALUE && track->duration > 0)
            end = (track->start_time != AV_NOPTS_VALUE ? track->start_time : 0) + track->duration;
        if (end != AV_NOPTS_VALUE && end > e->timestamp)
            sample.durationUs = ToTimeLine(end, track) - sample.timeUs;
        sample.data.resize(size);
        const ssize_t got = pread(fd, sample.data.data(), size, e->pos);
        if (got != static_cast<ssize_t>(size)) continue;  // cut off: the file ends before it
        total += size;
        if (!sink(size_t(i), std::move(sample))) break;
    }
    close(fd);
}

// With a 1/90000 time base and an origin of 1,500,000, stamp 180000 is 2,000,000 microseconds and
// lands at 500,000. The stamp must be a real one; callers test for AV_NOPTS_VALUE first.
int64_t CMp4Demuxer::ToTimeLine(int64_t ts, const AVStream *stream) const {
    return SaturatedSub(av_rescale_q(ts, stream->time_base, kMicros), originUs_);
}

// Must run before any call of TimeOf or ToTimeLine, as it sets the shift and the origin they use.
// Within it, the duration comes last because it is itself converted with the new origin.
void CMp4Demuxer::SetTimeLine(int64_t firstDts, int64_t videoEndTs) {
    firstDts_ = firstDts;
    const int64_t startPts = video_->start_time != AV_NOPTS_VALUE ? video_->start_time : firstDts;
    dtsShift_ = firstDts != AV_NOPTS_VALUE && startPts != AV_NOPTS_VALUE
                    ? SaturatedSub(startPts, firstDts)
                    : 0;
    originUs_ = startPts != AV_NOPTS_VALUE ? av_rescale_q(startPts, video_->time_base, kMicros) : 0;
    // Zero is where the earlier of picture and sound starts. With video from 0.10 s and audio from
    // 0.04 s the origin is 40,000, and the first picture stands at 60,000.
    if (audio_ && audio_->start_time != AV_NOPTS_VALUE)
        originUs_ =
            std::min(originUs_, av_rescale_q(audio_->start_time, audio_->time_base, kMicros));
    durationUs_ =
        videoEndTs != AV_NOPTS_VALUE ? std::max<int64_t>(0, ToTimeLine(videoEndTs, video_)) : 0;
}

bool CMp4Demuxer::BuildKeyIndexFromContainer() {
    const int count = avformat_index_get_entries_count(video_);
    // A fragmented file may index only its first fragment at open: scan it instead.
    const double expected = ctx_->duration > 0 ? ctx_->duration / 1e6 * frameRate_ : 0;
    // Half the expected number is the limit: 100 seconds at 25 frames per second should give 2500
    // entries, so fewer than 1250 lead to a scan.
    if (count <= 0 || count < expected / 2) return BuildKeyIndexByScan();
    int64_t firstDts = AV_NOPTS_VALUE, lastDts = AV_NOPTS_VALUE;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *e = avformat_index_get_entry(video_, i);
        // Entries marked as discarded, for example by an edit list, are not shown and must not
        // move the start or the end.
        if (!e || (e->flags & AVINDEX_DISCARD_FRAME)) continue;
        if (firstDts == AV_NOPTS_VALUE) firstDts = e->timestamp;
        lastDts = std::max(lastDts == AV_NOPTS_VALUE ? e->timestamp : lastDts, e->timestamp);
    }
    if (firstDts == AV_NOPTS_VALUE) return false;
    int64_t endTs = AV_NOPTS_VALUE;
    if (video_->duration > 0 && video_->start_time != AV_NOPTS_VALUE) {
        endTs = video_->start_time + video_->duration;
    } else {
        // Without a stated duration the end is the last sample plus one frame period. At 25 frames
        // per second and a time base of 1/12800 the period is 512 units.
        const int64_t period =
            av_rescale_q(1, av_inv_q(av_d2q(frameRate_, 100000)), video_->time_base);
        endTs = lastDts +
                (video_->start_time != AV_NOPTS_VALUE ? video_->start_time - firstDts : 0) + period;
    }
    // The key times below are converted with the shift and origin set here.
    SetTimeLine(firstDts, endTs);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *e = avformat_index_get_entry(video_, i);
        if (!e || !(e->flags & AVINDEX_KEYFRAME) || (e->flags & AVINDEX_DISCARD_FRAME)) continue;
        KeyFrame key;
        key.pos = e->pos;
        key.dts = e->timestamp;
        // The index holds decode times only. Matches can still find the packet by its file
        // position, and TimeOf falls back to the shifted decode time.
        key.pts = AV_NOPTS_VALUE;
        key.timeUs = ToTimeLine(TimeOf(key.dts, AV_NOPTS_VALUE), video_);
        keys_.push_back(key);
    }
    return true;
}

bool CMp4Demuxer::BuildKeyIndexByScan() {
    // One pass over the video packets only; their data are not kept, except the sound read
    // before the first picture (see KeepLeadingAudio).
    scanned_ = true;
    const bool keepLeading = audio_ && !isTs_;
    if (audio_ && !keepLeading) audio_->discard = AVDISCARD_ALL;
    int64_t firstDts = AV_NOPTS_VALUE, firstPts = AV_NOPTS_VALUE, endTs = AV_NOPTS_VALUE;
    size_t count = 0;
    std::vector<int64_t> allPts;
    while (av_read_frame(ctx_, packet_) >= 0) {
        if (count == 0 && keepLeading && packet_->stream_index == audio_->index)
            KeepLeadingAudio(packet_);
        if (packet_->stream_index == video_->index) {
            if (count++ == 0) {
                firstDts = packet_->dts;
                firstPts = packet_->pts;
                if (keepLeading) audio_->discard = AVDISCARD_ALL;
            }
            if (packet_->pts != AV_NOPTS_VALUE) allPts.push_back(packet_->pts);
            if (packet_->flags & AV_PKT_FLAG_KEY) {
                KeyFrame key;
                key.pos = packet_->pos;
                key.dts = packet_->dts;
                key.pts = packet_->pts;
                key.frameIndex = count - 1;
                keys_.push_back(key);
            }
            const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (t != AV_NOPTS_VALUE) {
                const int64_t end = t + std::max<int64_t>(packet_->duration, 0);
                endTs = endTs == AV_NOPTS_VALUE ? end : std::max(endTs, end);
            }
        }
        av_packet_unref(packet_);
    }
    if (audio_) audio_->discard = AVDISCARD_DEFAULT;
    if (count == 0) return false;
    // Decode times the container does not store are not guessed from a few frames.
    ptsOnly_ = decodeTimes_ && firstDts == AV_NOPTS_VALUE && allPts.size() == count;
    if (ptsOnly_) {
        std::sort(allPts.begin(), allPts.end());
        orderPts_ = std::move(allPts);
        firstDts = orderPts_.front();
    }
    if (firstDts == AV_NOPTS_VALUE) firstDts = firstPts;
    if (video_->start_time == AV_NOPTS_VALUE) video_->start_time = firstPts;
    SetTimeLine(firstDts, endTs);
    if (ptsOnly_) dtsShift_ = 0;
    for (KeyFrame &key : keys_) {
        key.timeUs = ptsOnly_ ? ToTimeLine(orderPts_[key.frameIndex], video_)
                              : ToTimeLine(TimeOf(key.dts, key.pts), video_);
    }
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const KeyFrame &a, const KeyFrame &b) { return a.timeUs < b.timeUs; });
    return true;
}

void CMp4Demuxer::KeepLeadingAudio(const AVPacket *packet) {
    if (leadingAudio_.size() >= kMaxLeadingAudio) return;
    AVPacket *copy = av_packet_clone(packet);
    if (copy) leadingAudio_.emplace_back(copy);
}

void CMp4Demuxer::PacketFree::operator()(AVPacket *packet) const { av_packet_free(&packet); }

// To be called once per video packet, in file order, because it counts the packets. In ptsOnly_
// mode that count is the index into orderPts_, held at the last entry. Otherwise a packet without
// any stamp follows the previous one by a frame period, 40,000 microseconds at 25 frames per
// second.
int64_t CMp4Demuxer::VideoTimeUs(const AVPacket *packet) {
    const size_t number = frameNumber_++;
    if (ptsOnly_) {
        lastVideoUs_ = ToTimeLine(orderPts_[std::min(number, orderPts_.size() - 1)], video_);
        return lastVideoUs_;
    }
    const int64_t t = TimeOf(packet->dts, packet->pts);
    if (t == AV_NOPTS_VALUE) {
        lastVideoUs_ += static_cast<int64_t>(std::llround(1e6 / frameRate_));
    } else {
        lastVideoUs_ = ToTimeLine(t, video_);
    }
    return lastVideoUs_;
}

// A packet without a stamp repeats the time of the audio packet before it.
int64_t CMp4Demuxer::AudioTimeUs(const AVPacket *packet) {
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (t != AV_NOPTS_VALUE) lastAudioUs_ = ToTimeLine(t, audio_);
    return lastAudioUs_;
}

bool CMp4Demuxer::ReadPacket(AVPacket *packet) { return av_read_frame(ctx_, packet) >= 0; }

void CMp4Demuxer::Process(AVPacket *packet) {
    if (packet->stream_index == video_->index) {
        ProcessVideo(packet);
    } else if (audio_ && packet->stream_index == audio_->index) {
        ProcessAudio(packet);
    }
}

bool CMp4Demuxer::MayCarryParamSets(const AVPacket *packet, bool key) const {
    if (key || unitLengthSize_ == 0) return true;
    const bool h264 = videoCodec_ == FOLIX_VCODEC_H264;
    const size_t size = static_cast<size_t>(packet->size);
    size_t at = 0;
    while (at < size) {
        if (size - at < static_cast<size_t>(unitLengthSize_) + 1) return true;  // not as declared
        size_t length = 0;
        for (int i = 0; i < unitLengthSize_; ++i) length = length << 8 | packet->data[at + i];
        at += static_cast<size_t>(unitLengthSize_);
        if (length == 0 || length > size - at) return true;
        const uint8_t header = packet->data[at];
        const int type = h264 ? header & 0x1f : (header >> 1) & 0x3f;
        // H.264: IDR slice, SPS, PPS; H.265: the random-access pictures and VPS, SPS, PPS.
        if (h264 ? (type == 5 || type == 7 || type == 8)
                 : (type >= 16 && type <= 21) || (type >= 32 && type <= 34))
            return true;
        at += length;
    }
    return false;
}

void CMp4Demuxer::ProcessVideo(AVPacket *packet) {
    if (packet->size <= 0) return;  // an empty packet would end the filter's stream
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    const int64_t timeUs = VideoTimeUs(packet);
    // Scanning every picture for parameter sets would read each byte of the stream once more;
    // other pictures are taken as they are.
    const bool observe = MayCarryParamSets(packet, key);
    if (av_bsf_send_packet(bsf_, packet) < 0) return;
    AVPacket *out = av_packet_alloc();
    if (!out) return;
    while (av_bsf_receive_packet(bsf_, out) == 0) {
        Frame frame;
        frame.timeUs = timeUs;
        frame.type = key ? FOLIX_FRAME_KEY : FOLIX_FRAME_VIDEO;
        const size_t size = static_cast<size_t>(out->size);
        if (observe) paramSets_->Observe(out->data, size);
        if (!key || !paramSets_->Complete(out->data, size, frame.data))
            frame.data.assign(out->data, out->data + size);
        if (spsCrop_.Active()) spsCrop_.Rewrite(frame.data);
        ready_.push_back(std::move(frame));
        av_packet_unref(out);
    }
    av_packet_free(&out);
}

void CMp4Demuxer::ProcessAudio(const AVPacket *packet) {
    if (packet->size <= 0) return;
    Frame frame;
    frame.timeUs = AudioTimeUs(packet);
    frame.type = FOLIX_FRAME_AUDIO;
    const uint8_t *data = packet->data;
    const int size = packet->size;
    if (audioKind_ == AudioKind::Aac && !IsAdtsFrame(data, size)) {
        // Raw AAC gets an ADTS header; a frame the writer cannot wrap is dropped. Frames that
        // already have one, as is usual in a transport stream, are copied below.
        if (!adts_.Wrap(data, size, frame.data)) return;
    } else {
        frame.data.assign(data, data + size);
    }
    if (audioKind_ == AudioKind::Pcm16be) {
        // Swaps each pair of bytes to little-endian, 12 34 becoming 34 12. An odd byte at the end
        // stays as it is.
        for (size_t i = 0; i + 1 < frame.data.size(); i += 2)
            std::swap(frame.data[i], frame.data[i + 1]);
    }
    ready_.push_back(std::move(frame));
}

// One packet can yield no frame or several, so packets are read until the queue holds something.
// End of file and a read error both return false.
bool CMp4Demuxer::Read(Frame &frame) {
    while (ready_.empty()) {
        if (!ReadPacket(packet_)) return false;
        Process(packet_);
        av_packet_unref(packet_);
    }
    frame = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

// Every seek needs this first: queued frames and data held by the filter belong to the old
// position.
void CMp4Demuxer::ResetReading() {
    ready_.clear();
    if (bsf_) av_bsf_flush(bsf_);
}

bool CMp4Demuxer::SeekToStart() {
    ResetReading();
    frameNumber_ = 0;
    int rc = 0;
    if (isTs_) {
        rc = av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE);
    } else if (isMov_) {
        // Seeking one stream places the others at the same time: take the stream whose
        // first sample is earliest (sound often starts with a priming frame before the
        // picture), at that sample.
        AVStream *first = video_;
        int64_t firstTs = firstDts_;
        if (audio_ && avformat_index_get_entries_count(audio_) > 0) {
            const int64_t audioTs = avformat_index_get_entry(audio_, 0)->timestamp;
            if (av_compare_ts(audioTs, audio_->time_base, firstTs, video_->time_base) < 0) {
                first = audio_;
                firstTs = audioTs;
            }
        }
        rc = av_seek_frame(ctx_, first->index, firstTs, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    } else {
        // Matroska lands on the first picture's block and passes over the sound stamped
        // before it (an AAC stream's first frame): that sound was kept by the scan.
        rc = av_seek_frame(ctx_, video_->index, INT64_MIN / 2, AVSEEK_FLAG_BACKWARD);
        if (rc >= 0) {
            for (const auto &packet : leadingAudio_) ProcessAudio(packet.get());
        }
    }
    return rc >= 0;
}

// The file position identifies a packet where it is known. Otherwise both stamps have to agree.
bool CMp4Demuxer::Matches(const AVPacket *packet, const KeyFrame &key) const {
    if (packet->stream_index != video_->index) return false;
    if (key.pos >= 0) return packet->pos == key.pos;
    return packet->dts == key.dts && packet->pts == key.pts;
}

// True when a video packet lies after the key frame: the seek landed too late.
bool CMp4Demuxer::PassedKey(const AVPacket *packet, const KeyFrame &key) const {
    if (ptsOnly_)
        return packet->pts != AV_NOPTS_VALUE && key.pts != AV_NOPTS_VALUE && packet->pts > key.pts;
    const int64_t t = TimeOf(packet->dts, packet->pts);
    return t != AV_NOPTS_VALUE && ToTimeLine(t, video_) > key.timeUs;
}

bool CMp4Demuxer::ReadUpToKey(const KeyFrame &key, bool stopWhenPassed) {
    while (ReadPacket(packet_)) {
        const int index = packet_->stream_index;
        if (index == video_->index) {
            if (Matches(packet_, key)) {
                // The key frame goes first; audio kept on the way follows it, when it is
                // stamped at or after the key frame.
                std::deque<Frame> audio;
                audio.swap(ready_);
                frameNumber_ = key.frameIndex;
                ProcessVideo(packet_);
                av_packet_unref(packet_);
                for (Frame &f : audio) {
                    if (f.timeUs >= key.timeUs) ready_.push_back(std::move(f));
                }
                return true;
            }
            if (stopWhenPassed && PassedKey(packet_, key)) {
                av_packet_unref(packet_);
                return false;
            }
        } else if (audio_ && index == audio_->index) {
            const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            // Sound stamped at or after the key frame belongs to the position.
            if (t != AV_NOPTS_VALUE && ToTimeLine(t, audio_) >= key.timeUs) ProcessAudio(packet_);
        }
        av_packet_unref(packet_);
    }
    return false;
}

void CMp4Demuxer::SetStreamsWanted(bool video, bool audio) {
    if (video_) video_->discard = video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (audio_) audio_->discard = audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool CMp4Demuxer::SeekToKey(size_t index) {
    // The seek lands by reading up to the key frame, so the pictures are read meanwhile.
    const AVDiscard videoDiscard = video_->discard;
    video_->discard = AVDISCARD_DEFAULT;
    const bool landed = SeekToKeyReading(index);
    video_->discard = videoDiscard;
    return landed;
}

bool CMp4Demuxer::SeekToKeyReading(size_t index) {
    if (index >= keys_.size()) return false;
    const KeyFrame &key = keys_[index];
    ResetReading();
    int rc = 0;
    if (isTs_ && key.pos >= 0) {
        rc = av_seek_frame(ctx_, -1, key.pos, AVSEEK_FLAG_BYTE);
    } else {
        const int64_t ts = isMov_ || key.pts == AV_NOPTS_VALUE ? key.dts : key.pts;
        rc = av_seek_frame(ctx_, video_->index, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (rc >= 0 && ReadUpToKey(key, true)) return true;
    // The container could not land at or before the key frame: read up to it from the start.
    ResetReading();
    return SeekToStart() && ReadUpToKey(key, false);
}

// With keys at 0, 2,000,000 and 4,000,000, time 3,900,000 gives 1 and 2,000,000 also gives 1. The
// result is -1 for a time before the first key or an empty list, so callers must check it before
// using it with SeekToKey.
int64_t CMp4Demuxer::LastKeyAtOrBefore(int64_t timeUs) const {
    const auto it = std::upper_bound(keys_.begin(), keys_.end(), timeUs,
                                     [](int64_t t, const KeyFrame &k) { return t < k.timeUs; });
    return static_cast<int64_t>(it - keys_.begin()) - 1;
}

void CMp4Demuxer::GetWaveFormat(FOLIX_WAVEFORMATEX &format, int32_t &codec, int32_t &param) const {
    std::memset(&format, 0, sizeof format);
    // Stays -2 when there is no usable sound; the format is then all zeros.
    codec = -2;
    param = 0;
    if (!audio_ || audioKind_ == AudioKind::None) return;
    // The format of the sound as the library plays it: 16-bit PCM after decoding.
    const int channels = audio_->codecpar->ch_layout.nb_channels;
    const int rate = audio_->codecpar->sample_rate;
    format.wFormatTag = 1;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.wBitsPerSample = 16;
    // Set before the byte rate, which uses it: 48 kHz stereo has blocks of 4 bytes and 192,000
    // bytes per second.
    format.nBlockAlign = static_cast<uint16_t>(channels * 2);
    format.nAvgBytesPerSec = static_cast<uint32_t>(rate) * format.nBlockAlign;
    switch (audioKind_) {
        case AudioKind::Aac:
            codec = FOLIX_ACODEC_AAC;
            // The decoder's default rate for raw frames: 2 = 16 kHz, 4 = 24 kHz, else 8 kHz.
            param = rate == 16000 ? 2 : rate == 24000 ? 4 : 0;
            break;
        case AudioKind::Alaw:
            codec = FOLIX_ACODEC_G711_ALAW;
            break;
        case AudioKind::Ulaw:
            codec = FOLIX_ACODEC_G711_ULAW;
            break;
        // Covers both PCM kinds, as ProcessAudio has already turned big-endian samples round.
        default:
            codec = FOLIX_ACODEC_NONE;
            break;  // 16-bit PCM needs no decoder
    }
}

}  // namespace folix
