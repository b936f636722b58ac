// Trick play through the exports on a tick source the test moves by hand, over three kinds of
// stream (H.264 without B-frames, H.264 and H.265 with B-frames): steps back and forward,
// reverse play, forward by key frames, rate codes and seeks during each. Every picture the
// host gets is checked by content against ffmpeg's decoding of the clip, and the position
// after each control against the picture shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "playback/mul_play.h"
#include "playback/playback_media.h"
#include "playback/player.h"
#include "playback/tick_source.h"
#include "support/wait_for.h"
#include "trimel.h"

namespace {

using namespace trimel_test;

constexpr const char *kBegin = "2026-12-15T06:00:00Z";
constexpr int kClipSeconds = 6;  // key frames at 0, 1000, ... 5000 ms; frames every 40 ms
constexpr int kTickMs = 40;      // the test moves the clock in steps of this size
// A picture counts as on time when the position at its delivery is this close to it
// (B-frame pictures leave the decoder a few frames after their frame went in).
constexpr int kOnTimeMs = 200;

class ManualTicks : public CTickSource {
  public:
    uint32_t Now() const override { return now_.load(); }
    void Advance(uint32_t ms) { now_ += ms; }

  private:
    std::atomic<uint32_t> now_{5000};
};

struct Picture {
    int ms;           // timestamp from the clip's begin
    int positionMs;   // the handle's position when the picture reached the host
    std::string md5;  // of its pixels
};

struct Host {
    uint64_t begin = UtcUs(kBegin);
    TRIMEL_HANDLE handle = nullptr;
    std::mutex mutex;
    std::vector<Picture> pictures;
    int ends = 0;
    size_t picturesAtEnd = 0;

    static void OnPicture(int32_t, const uint8_t *y, int32_t yPitch, const uint8_t *u,
                          const uint8_t *v, int32_t uvPitch, int32_t width, int32_t height,
                          uint32_t low, uint32_t high, int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        int32_t position = -1;
        TRIMEL_GetPlayTime(self->handle, &position);
        Picture p{int(((uint64_t(high) << 32 | low) - self->begin) / 1000), position,
                  PictureMd5(y, yPitch, u, v, uvPitch, width, height)};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pictures.push_back(p);
    }
    static void OnEnd(int32_t, TRIMEL_USER user) {
        auto *self = reinterpret_cast<Host *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->ends;
        self->picturesAtEnd = self->pictures.size();
    }
    std::vector<Picture> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Picture> out;
        out.swap(pictures);
        picturesAtEnd = 0;
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures.size();
    }
};

constexpr int kShown = -2;

// One control and what must follow it.
struct Op {
    enum Kind { kSeek, kPlay, kPause, kResume, kStep, kMode, kRate, kRun } kind;
    int a = 0, b = 0;  // kSeek: ms; kStep: backward, keyOnly; kMode / kRate: value; kRun: ms
    // The pictures it must deliver, in order (checked exactly); with `loosely` only their
    // range [first, last] and direction are checked (frame-by-frame play).
    std::vector<int> pictures;
    // The position right after it: -1 not checked, kShown the last picture delivered before.
    int position = -1;
    bool loosely = false;
    bool ends = false;  // the run ends with the end callback, after its last picture
};

Op Seek(int ms, std::vector<int> pictures = {}, bool loosely = false) {
    return {Op::kSeek, ms, 0, std::move(pictures), ms, loosely};
}
Op Play(std::vector<int> pictures = {}) { return {Op::kPlay, 0, 0, std::move(pictures), -1, true}; }
Op Pause() { return {Op::kPause, 0, 0, {}}; }
Op Resume() { return {Op::kResume, 0, 0, {}, -1, true}; }
Op StepBack(int picture) { return {Op::kStep, 1, 0, {picture}, picture}; }
Op StepForward(int picture) { return {Op::kStep, 0, 0, {picture}, picture}; }
Op StepKey(int picture) { return {Op::kStep, 0, 1, {picture}, picture}; }
Op StepPicture(int picture) { return {Op::kStep, TRIMEL_STEP_BACK_PICTURE, 0, {picture}, picture}; }
Op Mode(int mode) { return {Op::kMode, mode, 0, {}, kShown, true}; }
Op Rate(int rate) { return {Op::kRate, rate, 0, {}}; }
Op Run(int ms, std::vector<int> pictures, bool loosely = false, bool ends = false) {
    return {Op::kRun, ms, 0, std::move(pictures), -1, loosely, ends};
}

struct Sequence {
    const char *name;
    std::vector<Op> ops;
};

struct Stream {
    const char *file;
    const char *codec;
    int bframes;
};

class PlaybackTrick : public ::testing::TestWithParam<Stream> {
  protected:
    static void SetUpTestSuite() { InitLibrary(); }

    void SetUp() override {
        const Stream &s = GetParam();
        ClipSpec spec{s.file, kClipSeconds, 160, 120, 25, kBegin};
        spec.codec = s.codec;
        spec.bframes = s.bframes;
        clip_ = MakeMp4(spec);
        ASSERT_FALSE(clip_.empty());
        for (const auto &[us, md5] : FrameMd5(clip_)) reference_[int(us / 1000)] = md5;
        ASSERT_EQ(reference_.size(), size_t(kClipSeconds * 25));
    }

    void Open() {
        char names[1][TRIMEL_PATH_SIZE] = {};
        std::snprintf(names[0], TRIMEL_PATH_SIZE, "%s", clip_.c_str());
        int32_t inFile[1] = {0};
        TRIMEL_WINDOW windows[1] = {0};
        ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, inFile, windows, 1, nullptr, 0, 0, &h_), 0);
        play_ = static_cast<CMulPlay *>(h_);
        play_->SetTickSource(&ticks_);
        host_.handle = h_;
        ASSERT_EQ(TRIMEL_SetDecCallBack(h_, TRIMEL_USER(&host_), &Host::OnPicture), 0);
        ASSERT_EQ(TRIMEL_SetEndCallBack(h_, TRIMEL_USER(&host_), &Host::OnEnd), 0);
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(TRIMEL_CloseFile(h_), 0);
        }
    }

    int32_t Position() {
        int32_t ms = -1;
        TRIMEL_GetPlayTime(h_, &ms);
        return ms;
    }
    // Lets the channel threads present what is due: until no picture came for a while.
    void Settle() {
        size_t count = host_.Count();
        for (int quiet = 0; quiet < 3;) {
            Sleep(4);
            const size_t now = host_.Count();
            quiet = now == count ? quiet + 1 : 0;
            count = now;
        }
    }
    // Moves the clock on by ms in ticks, letting the channels present after each.
    void Run(int ms) {
        for (int done = 0; done < ms; done += kTickMs) {
            const uint64_t before = play_->MediaTime();
            ticks_.Advance(kTickMs);
            WaitFor([&] { return play_->MediaTime() != before; }, 100);
            Settle();
        }
    }
    void Apply(const Op &op) {
        switch (op.kind) {
            case Op::kSeek:
                ASSERT_EQ(TRIMEL_SetPlayTime(h_, op.a), 0);
                break;
            case Op::kPlay:
                ASSERT_EQ(TRIMEL_Play(h_), 0);
                break;
            case Op::kPause:
                ASSERT_EQ(TRIMEL_Pause(h_, 1), 0);
                break;
            case Op::kResume:
                ASSERT_EQ(TRIMEL_Pause(h_, 0), 0);
                break;
            case Op::kStep:
                ASSERT_EQ(TRIMEL_PlayOneFrame(h_, op.a, op.b), 1);
                break;
            case Op::kMode:
                ASSERT_EQ(TRIMEL_SetFrameMode(h_, op.a), 0);
                break;
            case Op::kRate:
                ASSERT_EQ(TRIMEL_SetPlayRate(h_, op.a), 0);
                break;
            case Op::kRun:
                break;
        }
        if (op.position >= 0) {
            EXPECT_EQ(Position(), op.position) << "position";
        }
        if (op.position == kShown) {
            EXPECT_EQ(Position(), lastPicture_) << "position";
        }
        if (op.kind == Op::kRun) {
            Run(op.a);
        } else {
            Settle();
        }
    }
    void Check(const Op &op, const std::vector<Picture> &got, int ends, size_t atEnd) {
        std::vector<int> times;
        for (const Picture &p : got) {
            times.push_back(p.ms);
            const auto it = reference_.find(p.ms);
            if (it == reference_.end()) {
                ADD_FAILURE() << "a picture at " << p.ms << " ms, which the clip does not have";
                continue;
            }
            EXPECT_EQ(p.md5, it->second) << "the picture at " << p.ms << " ms";
            if (op.kind == Op::kRun && !op.loosely) {
                EXPECT_NEAR(p.positionMs, p.ms, kOnTimeMs) << "the picture at " << p.ms << " ms";
            }
        }
        if (!op.loosely) {
            EXPECT_EQ(times, op.pictures);
        } else if (!op.pictures.empty()) {
            // Frame by frame: from about the first to about the last, none skipped or repeated
            // (a B-frame picture may still be in the decoder when the control returns).
            ASSERT_FALSE(times.empty());
            EXPECT_NEAR(times.front(), op.pictures.front(), 80);
            EXPECT_GE(times.back(), op.pictures.back() - 120);
            EXPECT_LE(times.back(), op.pictures.back() + 80);
            for (size_t i = 1; i < times.size(); ++i) {
                EXPECT_EQ(times[i], times[i - 1] + 40) << "after the picture at " << times[i - 1];
            }
        }
        if (!times.empty()) lastPicture_ = times.back();
        if (op.ends) {
            EXPECT_EQ(ends, 1) << "end callbacks";
            EXPECT_EQ(atEnd, got.size()) << "the end came before the last picture";
        }
    }
    void RunSequence(const Sequence &sequence) {
        SCOPED_TRACE(std::string(GetParam().file) + ": " + sequence.name);
        Open();
        for (size_t i = 0; i < sequence.ops.size(); ++i) {
            SCOPED_TRACE("control " + std::to_string(i));
            const Op &op = sequence.ops[i];
            int endsBefore = 0;
            {
                std::lock_guard<std::mutex> lock(host_.mutex);
                endsBefore = host_.ends;
            }
            Apply(op);
            size_t atEnd = 0;
            int ends = 0;
            {
                std::lock_guard<std::mutex> lock(host_.mutex);
                ends = host_.ends - endsBefore;
                atEnd = host_.picturesAtEnd;
            }
            Check(op, host_.Take(), ends, atEnd);
        }
        EXPECT_EQ(TRIMEL_CloseFile(h_), 0);
        h_ = nullptr;
    }

    std::string clip_;
    std::map<int, std::string> reference_;
    int lastPicture_ = -1;
    ManualTicks ticks_;
    Host host_;
    TRIMEL_HANDLE h_ = nullptr;
    CMulPlay *play_ = nullptr;
};

std::vector<int> Frames(int from, int to) {
    std::vector<int> out;
    for (int t = from; t <= to; t += 40) out.push_back(t);
    return out;
}

const Sequence kSequences[] = {
    {"steps back and forward from the picture shown",
     {Play(Frames(0, 40)), Run(2600, Frames(80, 2640), true), Pause(), StepBack(2000),
      StepBack(1000), StepForward(1040), StepForward(1080), StepForward(1120), StepKey(2000),
      StepBack(1000), StepForward(1040), StepKey(2000), StepKey(3000), StepBack(2000),
      StepBack(1000), StepBack(0), StepForward(40), Resume(), Run(200, Frames(80, 280), true)}},
    {"reverse play from the picture shown, and a seek during it",
     {Play(Frames(0, 40)), Run(2600, Frames(80, 2640), true), Mode(1), Run(1700, {2000, 1000}),
      Seek(4500, {4000}), Run(1600, {3000}), Mode(0), Run(300, Frames(3040, 3320), true), Mode(1),
      Run(400, {3000}), Pause(), StepBack(2000), Resume(), Run(2200, {1000, 0})}},
    {"forward by key frames on time to the end",
     {Seek(3500), Play(Frames(3000, 3520)), Run(200, Frames(3560, 3720), true), Mode(2),
      Run(2000, {4000, 5000}, false, true)}},
    {"forward by key frames, a seek and key steps",
     {Play(Frames(0, 40)), Run(300, Frames(80, 320), true), Mode(2), Run(800, {1000}),
      Seek(2500, {2000}), Run(700, {3000}), Pause(), StepKey(4000), StepBack(3000),
      StepForward(3040), Mode(0), Resume(), Run(200, Frames(3080, 3280), true)}},
    {"one picture back, across a group of pictures, and on",
     {Seek(1000),
      StepForward(1000),
      StepForward(1040),
      StepForward(1080),
      StepForward(1120),
      StepPicture(1080),
      StepPicture(1040),
      StepPicture(1000),
      StepPicture(960),
      StepPicture(920),
      StepForward(960),
      StepForward(1000),
      StepPicture(960),
      StepBack(0),
      {Op::kStep, TRIMEL_STEP_BACK_PICTURE, 0, {}, 0},
      StepForward(40),
      StepPicture(0),
      Play(),
      Resume(),
      Run(200, Frames(0, 200), true)}},
    {"seeks at fast and slow rates",
     {Play(Frames(0, 40)), Run(200, Frames(80, 240), true), Rate(3),
      Seek(1500, Frames(1000, 1520), true), Rate(20), Seek(500, Frames(0, 520), true), Rate(31),
      Seek(2000, Frames(2000, 2040), true), Rate(-2), Seek(3200, Frames(3000, 3240), true),
      Run(400, Frames(3280, 3360), true), Rate(0), Pause(), StepBack(3000), StepForward(3040)}},
};

TEST_P(PlaybackTrick, ControlSequences) {
    for (const Sequence &sequence : kSequences) RunSequence(sequence);
}

// Steps back of one picture keep the pictures decoded from the key frame: a further step back
// decodes nothing while the run reaches it, a run too small for the group decodes again where
// it ends, and a seek, a rate or a frame mode drops it. Every picture is checked by content.
TEST_P(PlaybackTrick, StepsBackKeepTheDecodedRun) {
    Open();
    CPlayer *channel = play_->Channel(0);
    ASSERT_NE(channel, nullptr);
    // Decoded frames a step cost; the step must show picture (checked as in the sequences).
    auto stepBack = [&](int picture) {
        const uint64_t before = channel->FramesDecoded();
        const Op op = StepPicture(picture);
        Apply(op);
        Check(op, host_.Take(), 0, 0);
        return int(channel->FramesDecoded() - before);
    };
    auto stepForward = [&](int picture) {
        const Op op = StepForward(picture);
        Apply(op);
        Check(op, host_.Take(), 0, 0);
    };
    Apply(Seek(1000));
    host_.Take();
    for (int t = 1000; t <= 1960; t += 40) stepForward(t);

    // The first step decodes the group up to the picture shown (B-frames: a few more until
    // the picture shown comes out again); each further one decodes nothing.
    const int first = stepBack(1920);
    EXPECT_GE(first, 24);
    EXPECT_LE(first, 30);
    for (int t = 1880; t >= 1000; t -= 40) EXPECT_EQ(stepBack(t), 0) << "the step to " << t;
    // Before the group's key frame: the group before, decoded once.
    EXPECT_GE(stepBack(960), 24);
    EXPECT_EQ(stepBack(920), 0);
    // Forward steps inside the run leave it; the step back after them is kept too.
    stepForward(960);
    stepForward(1000);
    EXPECT_EQ(stepBack(960), 0);

    // A run of five pictures: four further steps from memory, then a decoding from the key
    // frame up to where the run began, and so on.
    channel->SetRunLimit(5 * 160 * 120 * 3 / 2);
    Apply(Seek(1000));
    host_.Take();
    for (int t = 1000; t <= 1400; t += 40) stepForward(t);
    std::vector<int> costs;
    for (int t = 1360; t >= 1000; t -= 40) costs.push_back(stepBack(t));
    for (size_t i = 0; i < costs.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (i % 5 == 0) {
            EXPECT_GT(costs[i], 0);
        } else {
            EXPECT_EQ(costs[i], 0);
        }
    }
    // A limit below one picture: nothing is kept, every step decodes and shows the right one.
    channel->SetRunLimit(1);
    Apply(Seek(1000));
    host_.Take();
    for (int t = 1000; t <= 1160; t += 40) stepForward(t);
    for (int t = 1120; t >= 1000; t -= 40) EXPECT_GT(stepBack(t), 0) << "the step to " << t;
    EXPECT_EQ(channel->RunPictures(), 0u);
    channel->SetRunLimit(CPlayer::kRunBytes);

    // Position changes drop the run (and its memory): the next step decodes again.
    const std::vector<std::pair<const char *, Op>> drops = {
        {"seek", Seek(1000)}, {"rate", Rate(3)}, {"frame mode", Mode(2)}};
    for (const auto &[what, op] : drops) {
        SCOPED_TRACE(what);
        ASSERT_EQ(TRIMEL_SetPlayRate(h_, 0), 0);
        ASSERT_EQ(TRIMEL_SetFrameMode(h_, 0), 0);
        Apply(Seek(1000));
        host_.Take();
        for (int t = 1000; t <= 1200; t += 40) stepForward(t);
        EXPECT_GT(stepBack(1160), 0);
        EXPECT_GT(channel->RunPictures(), 0u);
        Apply(op);
        EXPECT_EQ(channel->RunPictures(), 0u);
        host_.Take();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PlaybackTrick,
                         ::testing::Values(Stream{"trick_plain.mp4", "libx264", 0},
                                           Stream{"trick_b264.mp4", "libx264", 2},
                                           Stream{"trick_b265.mp4", "libx265", 2}),
                         [](const auto &info) {
                             const std::string file = info.param.file;
                             return file.substr(6, file.size() - 10);
                         });

}  // namespace
