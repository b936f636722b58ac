// The decoder base seen from other threads: registering a picture callback while one runs,
// and reading the picture size while pictures of changing sizes are decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decode/vdec_h264.h"
#include "decode/video_media.h"

using namespace trimel_test;

namespace {

// A one-shot signal between two threads.
class Signal {
  public:
    void Set() {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // False when the signal did not come within the (deadlock-sized) limit.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

int Decode(CVDEC &decoder, const AccessUnit &unit) {
    return decoder.Decode(unit.key ? 0 : 1, unit.data.data(), int(unit.data.size()), 0, 0, 1);
}

struct Registration {
    Signal callbackRunning;
    Signal registered;
    bool registeredInTime = false;
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};

    static void First(const uint8_t *, int, const uint8_t *, const uint8_t *, int, int, int,
                      uint32_t, uint32_t, int, uintptr_t user) {
        auto *self = reinterpret_cast<Registration *>(user);
        if (self->firstCalls++ > 0) return;
        self->callbackRunning.Set();
        self->registeredInTime = self->registered.Wait();
    }
    static void Second(const uint8_t *, int, const uint8_t *, const uint8_t *, int, int, int,
                       uint32_t, uint32_t, int, uintptr_t user) {
        ++reinterpret_cast<Registration *>(user)->secondCalls;
    }
};

}  // namespace

// The host's picture callback waits for a thread that registers another callback: the
// registration completes while the first callback still runs, and the next picture goes to
// the new one.
TEST(VideoDecoderThreads, RegistrationDoesNotWaitForARunningCallback) {
    const VideoStream stream = MakeVideoStream(false, 352, 288, 12, 5);
    ASSERT_GE(stream.units.size(), 2u);
    CVDECH264 decoder;
    ASSERT_EQ(decoder.Open(0), 1);
    Registration registration;
    const auto user = reinterpret_cast<uintptr_t>(&registration);
    decoder.SetPictureCallback(user, Registration::First);
    std::thread host([&] {
        ASSERT_TRUE(registration.callbackRunning.Wait());
        decoder.SetPictureCallback(user, Registration::Second);
        registration.registered.Set();
    });
    EXPECT_EQ(Decode(decoder, stream.units[0]), 1);
    host.join();
    EXPECT_TRUE(registration.registeredInTime);
    EXPECT_EQ(Decode(decoder, stream.units[1]), 1);
    EXPECT_EQ(registration.firstCalls, 1);
    EXPECT_EQ(registration.secondCalls, 1);
}

// While the decoding thread switches between two picture sizes, another thread's snapshots
// always show one whole size (never the width of one and the height of the other), and a
// picture only where a size is known.
TEST(VideoDecoderThreads, SnapshotsShowOneWholePictureSize) {
    const VideoStream small = MakeVideoStream(false, 352, 288, 12, 5);
    const VideoStream large = MakeVideoStream(false, 1280, 720, 6, 5);
    ASSERT_EQ(small.units.size(), 12u);
    ASSERT_EQ(large.units.size(), 6u);
    CVDECH264 decoder;
    ASSERT_EQ(decoder.Open(0), 1);
    std::atomic<bool> done{false};
    int snapshots = 0, mixed = 0, pictureWithoutSize = 0;
    std::thread reader([&] {
        while (!done) {
            const CVDEC::PictureSnapshot s = decoder.Snapshot();
            ++snapshots;
            const bool known = (s.width == 0 && s.height == 0) ||
                               (s.width == 352 && s.height == 288) ||
                               (s.width == 1280 && s.height == 720);
            if (!known) ++mixed;
            if (s.hasPicture && s.width == 0) ++pictureWithoutSize;
        }
    });
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < 5; ++i) Decode(decoder, small.units[i]);
        for (size_t i = 0; i < 5; ++i) Decode(decoder, large.units[i]);
    }
    done = true;
    reader.join();
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(pictureWithoutSize, 0);
    const CVDEC::PictureSnapshot last = decoder.Snapshot();
    EXPECT_EQ(last.width, 1280);
    EXPECT_EQ(last.height, 720);
    EXPECT_TRUE(last.hasPicture);
}
