#include "plugins/pemu/pemu_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugins/common/param_set_cache.h"
#include "plugins/common/regular_file.h"

namespace folix {
namespace {

constexpr size_t kReadChunk = 1 << 20;

// Only the characters of s are folded to lower case, so the suffix must be given in lower case:
// "CLIP.H264" matches ".h264".
bool EndsWithNoCase(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != suffix[i]) return false;
    }
    return true;
}

// The codec an extension names; false for other extensions.
bool CodecFromExtension(const std::string &path, VideoCodec &codec) {
    if (EndsWithNoCase(path, ".h264") || EndsWithNoCase(path, ".264")) {
        codec = VideoCodec::H264;
        return true;
    }
    if (EndsWithNoCase(path, ".h265") || EndsWithNoCase(path, ".265")) {
        codec = VideoCodec::H265;
        return true;
    }
    return false;
}

// Succeeds only when all the bytes are there: short reads are continued, and the end of the file
// before size bytes counts as failure, with out partly written.
bool ReadAt(int fd, uint64_t offset, size_t size, uint8_t *out) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Frame rate from the timing information of the parameter sets, through FFmpeg's parser;
// 0 when the stream carries none.
double ParserFrameRate(VideoCodec codec, const std::vector<uint8_t> &data) {
    const AVCodecID id = codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    AVCodecParserContext *parser = av_parser_init(id);
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    double rate = 0;
    if (parser && ctx) {
        ctx->codec_id = id;
        ctx->ticks_per_frame = codec == VideoCodec::H264 ? 2 : 1;  // H.264 ticks are fields
        std::vector<uint8_t> padded(data);
        // libavcodec parsers may read past the end of their input, so zeroed padding follows the
        // data; left still counts only the real bytes.
        padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const uint8_t *p = padded.data();
        int left = static_cast<int>(data.size());
        uint8_t *out = nullptr;
        int outSize = 0;
        while (left > 0) {
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, p, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            // Without progress the loop would never end, so it stops and keeps whatever the parser
            // has found so far.
            if (used <= 0) break;
            p += used;
            left -= used;
        }
        // An empty input tells the parser that the stream has ended, so it also handles the last
        // unit, which no following start code closes.
        av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                         0);
        if (ctx->framerate.num > 0 && ctx->framerate.den > 0) rate = av_q2d(ctx->framerate);
    }
    // Both calls accept a null pointer, so this also cleans up when only one of the two
    // allocations worked.
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return rate;
}

}  // namespace

CPemuFile::~CPemuFile() {
    if (fd_ >= 0) close(fd_);
}

// A path without one of the four known extensions is refused before any data is read. The named
// codec is probed first, so it wins if the head fits both; codec is written only on success.
bool CPemuFile::DetectCodec(const char *path, int fd, VideoCodec &codec) {
    VideoCodec named;
    if (!CodecFromExtension(path, named)) return false;
    uint8_t head[16];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got <= 0) return false;
    const size_t size = static_cast<size_t>(got);
    // The extension is a hint; the first unit tells the codec (a mislabelled file still plays).
    const VideoCodec other = named == VideoCodec::H264 ? VideoCodec::H265 : VideoCodec::H264;
    for (VideoCodec c : {named, other}) {
        if (CAnnexBSplitter::LooksLikeStream(c, head, size)) {
            codec = c;
            return true;
        }
    }
    return false;
}

int CPemuFile::Check(const char *path) {
    const int fd = folix::OpenRegularFile(path);
    if (fd < 0) return 1;
    VideoCodec codec;
    const bool ok = DetectCodec(path, fd, codec);
    close(fd);
    return ok ? 0 : 1;
}

int CPemuFile::Open(const char *path, const FOLIX_OPENPARAM *params, int paramCount,
                    std::shared_ptr<CPluginFile> &file) {
    std::shared_ptr<CPemuFile> self(new CPemuFile());
    self->fd_ = folix::OpenRegularFile(path);
    if (self->fd_ < 0) return 1;
    struct stat st {};
    if (fstat(self->fd_, &st) != 0) return 1;
    if (!DetectCodec(path, self->fd_, self->codec_)) return 1;

    const int rc = self->BuildIndex();
    if (rc != 0) return rc;
    self->DetectFrameRate();
    if (const auto rate = CRecordingInfo::FrameRateParam(params, paramCount))
        self->info_.frameRate = *rate;

    CRecordingInfo &info = self->info_;
    info.videoCodec = self->codec_ == VideoCodec::H264 ? FOLIX_VCODEC_H264 : FOLIX_VCODEC_HEVC_AV;
    info.durationUs =
        static_cast<uint64_t>(std::llround(self->units_.size() * 1e6 / info.frameRate));
    // A recorder closes the file when the recording ends: the file's time is its end.
    const uint64_t mtimeUs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000ull +
                             static_cast<uint64_t>(st.st_mtim.tv_nsec / 1000);
    info.beginUs = mtimeUs > info.durationUs ? mtimeUs - info.durationUs : 0;
    // A GPS log beside the stream gives the only real time a raw stream has: its first fix
    // is the begin (a recorder starts both together).
    self->gps_.Load(path);
    if (const uint64_t firstFix = self->gps_.FirstFixTime()) info.beginUs = firstFix;
    file = std::move(self);
    return 0;
}

// Fills units_, keys_ and keySets_ in one pass. The first sink remembers where the last two
// parameter sets of each kind lie, the second turns access units into index entries. A read error
// gives 2 even when units were already found.
int CPemuFile::BuildIndex() {
    CAnnexBSplitter splitter(codec_);
    Range latest[3] = {}, previous[3] = {};
    bool seen[3] = {}, seenBefore[3] = {};
    bool full = false;
    auto kindIndex = [](uint8_t kind) { return kind == kParamVps ? 0 : kind == kParamSps ? 1 : 2; };

    splitter.SetNalSink([&](const CAnnexBSplitter::NalUnit &nal) {
        if (!nal.paramSet) return;
        const int k = kindIndex(nal.paramSet);
        previous[k] = latest[k];
        seenBefore[k] = seen[k];
        latest[k] = Range{nal.offset, nal.size};
        seen[k] = true;
    });
    splitter.SetUnitSink([&](const CAnnexBSplitter::AccessUnit &u) {
        // Skipped units take no number, so they take no time on the time line either: the next
        // accepted unit gets the number they would have had.
        if (full || !u.hasSlice || u.size > kMaxUnitSize) return;
        // At the limit the file stays usable with the units indexed so far; the flag also ends the
        // read loop below.
        if (units_.size() >= kMaxUnits) {
            full = true;
            return;
        }
        units_.push_back(Unit{u.offset, static_cast<uint32_t>(u.size), u.key});
        if (!u.key) return;
        keys_.push_back(units_.size() - 1);
        // Parameter sets the key frame lacks: the last ones before it in the stream. The
        // splitter may already have reported a set of the next unit, hence "previous".
        std::vector<Range> sets;
        for (uint8_t kind : {kParamVps, kParamSps, kParamPps}) {
            const int k = kindIndex(kind);
            if (u.paramSets & kind) continue;
            // Offsets decide which set applies. For a key frame at 5000 with sets of one kind at
            // 100 and 9000, the latest lies behind the frame, so the one at 100 is taken.
            if (seen[k] && latest[k].offset < u.offset) {
                sets.push_back(latest[k]);
            } else if (seenBefore[k] && previous[k].offset < u.offset) {
                sets.push_back(previous[k]);
            }
        }
        // Pushed even when empty: keySets_ must stay parallel to keys_, since LoadUnit uses one
        // index for both.
        keySets_.push_back(std::move(sets));
    });

    std::vector<uint8_t> chunk(kReadChunk);
    uint64_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 2;
        if (got == 0 || full) break;
        splitter.Feed(chunk.data(), static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    splitter.Finish();
    return units_.empty() ? 2 : 0;
}

void CPemuFile::DetectFrameRate() {
    // The first key frame with its parameter sets, and the unit after it.
    std::vector<uint8_t> sample, unit;
    const size_t first = keys_.empty() ? 0 : keys_.front();
    for (size_t i = first; i < units_.size() && i < first + 2; ++i) {
        if (!LoadUnit(i, unit)) break;
        sample.insert(sample.end(), unit.begin(), unit.end());
    }
    const double rate = ParserFrameRate(codec_, sample);
    // The range check catches both the 0 of a stream without timing and absurd values, and keeps
    // the later divisions by the rate sound.
    info_.frameRate = rate >= 1.0 && rate <= 1000.0 ? rate : kDefaultFrameRate;
}

// Reads one unit and, for a key frame, adds the parameter sets it lacks. scratch_ holds each set
// in turn and then the completed frame, so out must be a different buffer. After a failure the
// contents of out are not usable.
bool CPemuFile::LoadUnit(size_t index, std::vector<uint8_t> &out) {
    const Unit &u = units_[index];
    out.resize(u.size);
    if (!ReadAt(fd_, u.offset, u.size, out.data())) return false;
    if (!u.key) return true;
    // The search finds the exact entry because index is itself a key: with keys at units 0, 50 and
    // 100, unit 50 gives 1.
    const size_t keyIndex =
        static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), index) - keys_.begin());
    const std::vector<Range> &sets = keySets_[keyIndex];
    if (sets.empty()) return true;
    CParamSetCache cache(codec_);
    for (const Range &r : sets) {
        scratch_.resize(r.size);
        if (!ReadAt(fd_, r.offset, r.size, scratch_.data())) return false;
        cache.Observe(scratch_.data(), scratch_.size());
    }
    if (cache.Complete(out.data(), out.size(), scratch_)) out.swap(scratch_);
    return true;
}

// Computed from the unit number rather than by adding rounded steps, so errors do not build up: at
// 30 frames per second unit 1 is at 33333 µs and unit 3 at exactly 100000.
uint64_t CPemuFile::Timestamp(size_t index) const {
    return info_.beginUs + static_cast<uint64_t>(std::llround(index * 1e6 / info_.frameRate));
}

// Expects the unit already loaded into frame_. The caller gets a pointer into that buffer, so the
// data holds only until the next frame is loaded.
void CPemuFile::Deliver(size_t index, FOLIX_FRAME &frame) {
    frame.timestamp = Timestamp(index);
    frame.data = frame_.data();
    frame.length = static_cast<uint32_t>(frame_.size());
    frame.type = units_[index].key ? FOLIX_FRAME_KEY : FOLIX_FRAME_VIDEO;
}

// The result is a position in keys_, not a unit number: with keys at units 0, 50 and 100, unit 99
// gives 1. It is -1 when no key comes that early.
int64_t CPemuFile::LastKeyAtOrBefore(size_t unit) const {
    const auto it = std::upper_bound(keys_.begin(), keys_.end(), unit);
    return static_cast<int64_t>(it - keys_.begin()) - 1;
}

int CPemuFile::GetFileInfo(FOLIX_FILEINFO &info) const {
    info_.FillFileInfo(info);
    return 0;
}

int CPemuFile::GetTerminalInfo(FOLIX_TERMINALINFO &info) const {
    std::memset(&info, 0, sizeof info);  // a raw stream names no recorder
    return 0;
}

int CPemuFile::GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                             int32_t &param) const {
    // A raw video stream has no sound.
    std::memset(&format, 0, sizeof format);
    extra = 0;
    codec = -2;
    param = 0;
    return 0;
}

int CPemuFile::GetVideoCodec(int32_t &codec) const {
    codec = info_.videoCodec;
    return 0;
}

int CPemuFile::SeekBegin() {
    pos_ = 0;
    infoNext_ = 0;
    lastVideo_ = -1;
    backValid_ = false;
    return 0;
}

int CPemuFile::SeekIFrame(uint64_t timestamp) {
    if (keys_.empty()) return 1;
    // Last key frame whose time is not after the wanted one; the first one for earlier times.
    const auto it =
        std::upper_bound(keys_.begin(), keys_.end(), timestamp,
                         [this](uint64_t t, size_t unit) { return t < Timestamp(unit); });
    pos_ = it == keys_.begin() ? keys_.front() : *(it - 1);
    // Fixes resume at the key frame's time; from the start, those logged before it count too.
    infoNext_ = pos_ == keys_.front() ? 0 : gps_.FirstAtOrAfter(Timestamp(pos_));
    lastVideo_ = -1;
    backValid_ = false;
    return 0;
}

bool CPemuFile::DeliverInfo(FOLIX_FRAME &frame) {
    const auto &frames = gps_.Frames();
    if (infoNext_ >= frames.size()) return false;
    const CGpsSidecar::InfoFrame &info = frames[infoNext_++];
    infoFrame_ = info.payload;
    frame.timestamp = info.utcMicros;
    frame.data = infoFrame_.data();
    frame.length = static_cast<uint32_t>(infoFrame_.size());
    frame.type = FOLIX_FRAME_INFO;
    return true;
}

int CPemuFile::SetFrameTypes(uint32_t types) {
    constexpr uint32_t kVideo = 1u << FOLIX_FRAME_KEY | 1u << FOLIX_FRAME_VIDEO;
    videoWanted_ = types == 0 || (types & kVideo) != 0;
    // The log's info frames always come: a wish without them is not met.
    return types == 0 || (types & 1u << FOLIX_FRAME_INFO) != 0 ? 0 : 1;
}

int CPemuFile::ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME & /*second*/, uint32_t request) {
    // Info frames of the log beside the stream, merged by time (equal times: video first).
    if (request == FOLIX_REQUEST_INFO_ONLY || !videoWanted_) return DeliverInfo(first) ? 0 : 1;
    const auto &log = gps_.Frames();
    const bool videoLeft = pos_ < units_.size();
    if (infoNext_ < log.size() && (!videoLeft || log[infoNext_].utcMicros < Timestamp(pos_)))
        return DeliverInfo(first) ? 0 : 1;
    if (!videoLeft) return 1;
    if (!LoadUnit(pos_, frame_)) return 1;
    Deliver(pos_, first);
    lastVideo_ = static_cast<int64_t>(pos_);
    backValid_ = false;
    ++pos_;
    return 0;
}

int CPemuFile::ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME & /*second*/) {
    if (!backValid_) {
        // First backward step: the key frame before the frame handed out last, or, right
        // after a repositioning, the key frame reading would start from.
        if (lastVideo_ > 0) {
            backKey_ = LastKeyAtOrBefore(static_cast<size_t>(lastVideo_ - 1));
        } else if (lastVideo_ == 0) {
            backKey_ = -1;
        } else {
            backKey_ = LastKeyAtOrBefore(pos_);
        }
        backValid_ = true;
    }
    if (backKey_ < 0) return 1;
    const size_t unit = keys_[static_cast<size_t>(backKey_)];
    if (!LoadUnit(unit, frame_)) return 1;
    Deliver(unit, first);
    --backKey_;
    pos_ = unit + 1;
    // Reading on continues after that key frame: so do the fixes.
    infoNext_ = gps_.FirstAtOrAfter(Timestamp(unit) + 1);
    lastVideo_ = static_cast<int64_t>(unit);
    return 0;
}

}  // namespace folix
