// The decoder base seen from other threads: registering a picture callback while one runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decode/vdec_h264.h"
#include "decode/video_media.h"

using namespace trimel::test;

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
