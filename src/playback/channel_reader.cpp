#include "playback/channel_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "access/recording_file.h"
#include "common/debug_trace.h"

namespace {

bool IsVideo(uint32_t type) { return type == FOLIX_FRAME_KEY || type == FOLIX_FRAME_VIDEO; }
bool IsKey(uint32_t type) { return type == FOLIX_FRAME_KEY; }
bool IsKeyOrInfo(uint32_t type) { return type == FOLIX_FRAME_KEY || type == FOLIX_FRAME_INFO; }
bool IsAnyFrame(uint32_t) { return true; }

// True when either record of a read holds a frame of a type that test accepts.
bool HasFrame(const FOLIX_FRAME &first, const FOLIX_FRAME &second, bool (*test)(uint32_t)) {
    return (first.length > 0 && test(first.type)) || (second.length > 0 && test(second.type));
}

FrameHeader HeaderOf(const FOLIX_FRAME &frame) {
    FrameHeader header;
    header.type = static_cast<int32_t>(frame.type);
    header.length = static_cast<int32_t>(frame.length);
    header.timestamp = frame.timestamp;
    return header;
}

// A voice-engine frame starts with 00 01; its third byte gives the payload in 16-bit words.
bool IsSubFrameRun(const uint8_t *data, int32_t length) {
    return length >= 4 && data[0] == 0x00 && data[1] == 0x01;
}

}  // namespace

CChannelReader::CChannelReader(CFrameRing &video, CFrameRing &audio)
    : videoRing_(video), audioRing_(audio) {
    work_.reset(new (std::nothrow) uint8_t[kInitialWorkBuffer]);
    if (work_) workCapacity_ = kInitialWorkBuffer;
}

void CChannelReader::SetRecording(CFolix *recording, uint64_t fileStart, bool noAudioDecoder) {
    recording_ = recording;
    fileStart_ = fileStart;
    noAudioDecoder_ = noAudioDecoder;
    endOfFile_ = 0;
}

void CChannelReader::Reset(uint64_t soundFrom) {
    DropHeld();
    endOfFile_ = 0;
    soundFrom_ = soundFrom;
}

void CChannelReader::DropHeld() {
    heldFrames_.clear();
    held_ = 0;
}

void CChannelReader::ReadAhead(uint32_t request) {
    // Bounded in frames and in bytes, so that large frames never fill the ring to refusal.
    const int32_t byteLimit =
        static_cast<int32_t>(int64_t{videoRing_.CapacityBytes()} * kPrefetchBytesHalves / 2);
    if (videoRing_.Count() >= kVideoPrefetch) return;
    if (videoRing_.CapacityBytes() - videoRing_.FreeBytes() >= byteLimit) return;
    ReadFrames(1, ReadFilter::kEvery, request);
}

bool CChannelReader::ReadPair(FOLIX_FRAME *first, FOLIX_FRAME *second, uint32_t request) {
    std::memset(first, 0, sizeof *first);
    std::memset(second, 0, sizeof *second);
    second->type = request;
    if (!recording_ || recording_->ReadFrame(first, second) != 0) {
        endOfFile_ = 1;
        return false;
    }
    return true;
}

void CChannelReader::ReadFrames(int32_t n, ReadFilter filter, uint32_t request) {
    bool waiting = filter == ReadFilter::kFromKey;
    int32_t count = 0;
    while (count < n) {
        FOLIX_FRAME first, second;
        if (!ReadPair(&first, &second, request)) return;
        const uint32_t needed = std::max(first.length, second.length);
        if (needed > static_cast<uint32_t>(kMaxFrameBytes) ||
            !GrowFrameBuffer(static_cast<int32_t>(needed)))
            continue;
        // Plugins pair a video frame with the audio or info frame before it, so either
        // record may hold the frame looked for.
        if (filter == ReadFilter::kKeysAndInfo) {
            if (!HasFrame(first, second, IsKeyOrInfo)) continue;
            ++count;
            for (const FOLIX_FRAME *f : {&first, &second})
                if (IsKeyOrInfo(f->type)) InputFrame(*f);
            endOfFile_ = 0;
            continue;
        }
        if (waiting) {
            if (!HasFrame(first, second, IsKey)) continue;
            waiting = false;
            ++count;
        } else if (HasFrame(first, second, IsVideo)) {
            ++count;
        }
        QueuePair(first, second);
        endOfFile_ = 0;
        // A frame the ring refused waits for room: nothing is read past it meanwhile.
        if (held_ != 0) return;
    }
}

int CChannelReader::ReadKeyFrame(ReadUpTo upTo) {
    for (;;) {
        FOLIX_FRAME first, second;
        if (!ReadPair(&first, &second, FOLIX_REQUEST_PLAIN)) return 0;
        // Either record may carry the frame asked for.
        if (!HasFrame(first, second,
                      upTo == ReadUpTo::kKey     ? IsKey
                      : upTo == ReadUpTo::kVideo ? IsVideo
                                                 : IsAnyFrame))
            continue;
        const uint32_t needed = std::max(first.length, second.length);
        if (needed > static_cast<uint32_t>(kMaxFrameBytes) ||
            !GrowFrameBuffer(static_cast<int32_t>(needed)))
            continue;
        QueuePair(first, second);
        endOfFile_ = 0;
        return 1;
    }
}

int CChannelReader::ReadPrevKeyFrame() {
    if (!recording_) return 0;
    for (;;) {
        FOLIX_FRAME first{}, second{};
        if (recording_->ForwardIFrame(&first, &second) != 0) return 0;
        if (first.type != FOLIX_FRAME_KEY) continue;
        const uint32_t needed = std::max(first.length, second.length);
        if (needed > static_cast<uint32_t>(kMaxFrameBytes) ||
            !GrowFrameBuffer(static_cast<int32_t>(needed)))
            continue;
        QueuePair(first, second);
        endOfFile_ = first.timestamp <= fileStart_ ? 1 : 0;
        return 1;
    }
}

int CChannelReader::ReadKeyBefore(uint64_t before, uint64_t *keyTime) {
    // Positioned by time, not through FOLIX_FEForwardIFrame: what that call gives first after
    // a repositioning differs between plugins (the key frame landed on, or the one before).
    if (!recording_ || before == 0 || recording_->SeekIFrame(before - 1) != 0) {
        endOfFile_ = 1;
        return 0;
    }
    for (;;) {
        FOLIX_FRAME first, second;
        if (!ReadPair(&first, &second, FOLIX_REQUEST_PLAIN)) return 0;
        const FOLIX_FRAME *key = first.length > 0 && IsKey(first.type)     ? &first
                                 : second.length > 0 && IsKey(second.type) ? &second
                                                                           : nullptr;
        if (key == nullptr) continue;
        if (key->timestamp >= before) {
            // Landed on the picture itself or later: nothing before it.
            endOfFile_ = 1;
            return 0;
        }
        const uint32_t needed = std::max(first.length, second.length);
        if (needed > static_cast<uint32_t>(kMaxFrameBytes) ||
            !GrowFrameBuffer(static_cast<int32_t>(needed)))
            continue;
        QueuePair(first, second);
        endOfFile_ = key->timestamp <= fileStart_ ? 1 : 0;
        *keyTime = key->timestamp;
        return 1;
    }
}

void CChannelReader::QueuePair(const FOLIX_FRAME &first, const FOLIX_FRAME &second) {
    InputFrame(first);
    InputFrame(second);
}

void CChannelReader::InputFrame(const FOLIX_FRAME &frame) {
    if (frame.length == 0 || frame.data == nullptr) return;
    if (frame.length > static_cast<uint32_t>(kMaxFrameBytes)) return;
    const FrameHeader header = HeaderOf(frame);
    if (frame.type != FOLIX_FRAME_AUDIO) {
        // A frame the ring cannot take now is kept, in order, until it fits: never dropped.
        if (heldFrames_.empty() && PushVideo(header, frame.data)) return;
        HeldFrame kept;
        kept.header = header;
        kept.data.assign(frame.data, frame.data + frame.length);
        heldFrames_.push_back(std::move(kept));
        held_ = static_cast<int32_t>(heldFrames_.size());
        return;
    }
    if (frame.timestamp < soundFrom_) return;  // before the position: never played
    QueueAudio(header, frame.data);
}

bool CChannelReader::PushVideo(const FrameHeader &header, const uint8_t *data) {
    const int32_t capacity = videoRing_.CapacityBytes();
    if (header.length > capacity) {
        // Larger than the whole ring: the ring grows to twice the frame, keeping its entries.
        const int64_t grown = std::min<int64_t>(int64_t{header.length} * 2, INT32_MAX);
        videoRing_.Resize(kVideoRingEntries, static_cast<int32_t>(grown));
    }
    return videoRing_.Push(header, data) != 0;
}

bool CChannelReader::QueueHeldFrames() {
    while (!heldFrames_.empty()) {
        const HeldFrame &front = heldFrames_.front();
        if (!PushVideo(front.header, front.data.data())) break;
        heldFrames_.pop_front();
    }
    held_ = static_cast<int32_t>(heldFrames_.size());
    return heldFrames_.empty();
}

void CChannelReader::QueueAudio(const FrameHeader &header, const uint8_t *data) {
    if (noAudioDecoder_) {
        PushAudioTrimmed(header, data, false);
        return;
    }
    if (!IsSubFrameRun(data, header.length)) {
        PushAudioTrimmed(header, data, true);
        return;
    }
    // A run of voice-engine sub-frames: each is queued as an entry of its own.
    int32_t offset = 0;
    while (offset + 4 <= header.length) {
        const int32_t size = data[offset + 2] * 2 + 4;
        if (offset + size > header.length) break;
        FrameHeader sub = header;
        sub.length = size;
        PushAudioTrimmed(sub, data + offset, true);
        offset += size;
    }
}

void CChannelReader::PushAudioTrimmed(const FrameHeader &header, const uint8_t *data, bool report) {
    if (audioRing_.Push(header, data)) return;
    if (report)
        DebugTrace("CAudioPlayer InputAudioData WriteFrame Failed(%d,%d)", audioRing_.Count(),
                   audioRing_.FreeBytes());
    audioRing_.DropTo(kAudioKeepOnOverflow);
    audioRing_.Push(header, data);
}

int CChannelReader::GrowFrameBuffer(int32_t needed) {
    if (needed <= workCapacity_) return 1;
    if (needed > kMaxFrameBytes) return 0;
    int32_t capacity, ringBytes;
    if (needed < 819200) {
        capacity = 819200;
        ringBytes = 5120000;
    } else if (needed < 2097152) {
        capacity = 2097152;
        ringBytes = 12800000;
    } else {
        capacity = kMaxFrameBytes;
        ringBytes = 25600000;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) return 0;
    // A ring grown already for one very large frame keeps its size.
    videoRing_.Resize(kVideoRingEntries, std::max(ringBytes, videoRing_.CapacityBytes()));
    work_ = std::move(buffer);
    workCapacity_ = capacity;
    return 1;
}
