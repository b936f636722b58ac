// The separation handle through its exported functions: every audio frame and every GPS fix of
// real recordings (a .grec made by `trimel mkrec`, an MP4 with an NMEA log beside it) reaches
// the host once and unchanged, the end message comes once, Stop and Start hand over cleanly,
// and damaged or odd recordings still end with the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "decode/media_tools.h"
#include "grec_writer.h"
#include "playback/gps_text.h"
#include "playback/separation_media.h"
#include "trimel.h"

namespace {

namespace fs = std::filesystem;
using trimel_test::Fix;

// A whole second, so the division by 1000000 for `--begin` further down loses nothing.
constexpr uint64_t kBegin = 1765778400000000ull;  // 2025-12-15 06:00:00 UTC

// The data is a copy, so a test can still read it after the callback has returned and the handle
// is closed.
struct Frame {
    int32_t type;
    std::vector<uint8_t> data;
    uint64_t timestamp;
};

// What a host sees of one separation: the frames, the messages, in order, across threads.
struct Host {
    // Guards frames, messages and framesAtMessage, which the callbacks write while the test thread
    // reads them. frameDelay is not guarded, so the tests set it before Start, or between Stop and
    // the next Start.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Frame> frames;
    std::vector<std::pair<int32_t, int32_t>> messages;
    // The number of frames held when the latest message came. If it still equals frames.size() at
    // the end, no frame followed the message.
    size_t framesAtMessage = 0;
    std::chrono::microseconds frameDelay{0};

    // A plain function pointer carries no object, so the host travels as the user value. The delay
    // is slept before the lock is taken, so a slow host does not block the test thread in Of or
    // WaitForFrames, and a frame counts only after its delay.
    static void OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                        TRIMEL_USER user) {
        Host *host = reinterpret_cast<Host *>(user);
        if (host->frameDelay.count() > 0) std::this_thread::sleep_for(host->frameDelay);
        std::lock_guard<std::mutex> guard(host->lock);
        host->frames.push_back({type, {data, data + length}, timestamp});
        host->changed.notify_all();
    }
    static void OnMessage(int32_t message, int32_t value, TRIMEL_USER user) {
        Host *host = reinterpret_cast<Host *>(user);
        std::lock_guard<std::mutex> guard(host->lock);
        host->messages.emplace_back(message, value);
        host->framesAtMessage = host->frames.size();
        host->changed.notify_all();
    }
    // The condition looks at the stored messages, so a message that came before the wait began is
    // not missed. Messages are not cleared, so a host that already has one returns at once; false
    // means the limit ran out.
    bool WaitForMessage(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return !messages.empty(); });
    }
    // Counts frames of all types, sound and info together, and gives up after 60 seconds.
    bool WaitForFrames(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60),
                                [&] { return frames.size() >= count; });
    }
    // Returns copies taken under the lock, so the caller can walk the result while callbacks go on
    // adding frames.
    std::vector<Frame> Of(int32_t type) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Frame> out;
        for (const Frame &f : frames)
            if (f.type == type) out.push_back(f);
        return out;
    }
};

// Opens a separation with both callbacks on host.
TRIMEL_HANDLE OpenSeparation(const std::string &file, Host &host) {
    TRIMEL_HANDLE handle = nullptr;
    EXPECT_EQ(TRIMEL_OpenGPSDataSeparation(nullptr, file.c_str(), 0, nullptr, &handle), 0) << file;
    if (!handle) return nullptr;
    const TRIMEL_USER user = reinterpret_cast<TRIMEL_USER>(&host);
    EXPECT_EQ(TRIMEL_SetGPSDataMsgCallBack(handle, user, &Host::OnMessage), 0);
    EXPECT_EQ(TRIMEL_SetGPSDataFrameCallBack(handle, user, &Host::OnFrame), 0);
    return handle;
}

// Runs a whole separation; false when the end message does not come.
bool Separate(const std::string &file, Host &host) {
    const TRIMEL_HANDLE handle = OpenSeparation(file, host);
    if (!handle) return false;
    EXPECT_EQ(TRIMEL_StartSeparation(handle), 0);
    const bool ended = host.WaitForMessage();
    EXPECT_EQ(TRIMEL_CloseSeparation(handle), 0);
    return ended;
}

// Joining the bytes makes comparisons depend on content and order, not on where one frame ends and
// the next begins.
std::vector<uint8_t> Concatenated(const std::vector<Frame> &frames) {
    std::vector<uint8_t> all;
    for (const Frame &f : frames) all.insert(all.end(), f.data.begin(), f.data.end());
    return all;
}
std::vector<uint8_t> Concatenated(const std::vector<trimel_test::PlainFrame> &frames) {
    std::vector<uint8_t> all;
    for (const auto &f : frames) all.insert(all.end(), f.data.begin(), f.data.end());
    return all;
}

// Each info text record carries the fix of the source log for its moment, in time order.
void ExpectTrack(const std::vector<Frame> &records, const std::vector<Fix> &fixes) {
    // Records and fixes are paired by index below, so the counts must match first. An ASSERT here
    // leaves only this function; the calling test goes on.
    ASSERT_EQ(records.size(), fixes.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> &r = records[i].data;
        // Has to hold before the fixed offsets below are read.
        ASSERT_EQ(r.size(), kInfoTextRecordSize);
        EXPECT_EQ(std::memcmp(r.data() + kInfoTextEndOffset, "text end", 8), 0);
        // The sentence lies in the first 256 bytes. strnlen stops there even if the field holds no
        // zero byte.
        const std::string sentence(reinterpret_cast<const char *>(r.data()),
                                   strnlen(reinterpret_cast<const char *>(r.data()), 256));
        Fix got;
        bool valid = false;
        ASSERT_TRUE(trimel_test::ParseRmc(sentence, got, valid)) << sentence;
        EXPECT_TRUE(valid);
        // The time is checked twice, once as passed to the callback and once as written in the
        // sentence, and both must match to the microsecond.
        EXPECT_EQ(records[i].timestamp, fixes[i].utcUs);
        EXPECT_EQ(got.utcUs, fixes[i].utcUs);
        EXPECT_NEAR(got.latitude, fixes[i].latitude, 1e-6);
        EXPECT_NEAR(got.longitude, fixes[i].longitude, 1e-6);
        // The margin admits a speed rounded to one decimal: 12.34 given as 12.3 is off by 0.04,
        // and the largest rounding error is 0.05.
        EXPECT_NEAR(got.knots, fixes[i].knots, 0.051);
        EXPECT_EQ(got.course, fixes[i].course);
    }
}

class GpsSeparationTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the tests share the loaded plugins.
    static void SetUpTestSuite() { trimel_test::LoadRealPlugins(); }
};

TEST_F(GpsSeparationTest, GrecAndMp4GiveEverySoundFrameAndFixOnceThenTheMessage) {
    const std::string camera = trimel_test::MakeCamera("sep_camera", 6);
    ASSERT_FALSE(camera.empty());
    const std::vector<Fix> fixes = trimel_test::MakeFixes(kBegin, 6);
    const std::string nmea = trimel_test::Scratch("sep_track.nmea");
    trimel_test::WriteNmea(nmea, fixes);
    const std::string grec = trimel_test::Scratch("sep_alaw.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, kBegin, "alaw", nmea));

    // The MP4 with its log beside it; without a creation time its start is the first fix.
    const std::string mp4 = trimel_test::Scratch("sep_sidecar.mp4");
    // Without overwrite_existing, a copy left by an earlier run would make copy_file throw.
    fs::copy_file(camera, mp4, fs::copy_options::overwrite_existing);
    fs::copy_file(nmea, trimel_test::Scratch("sep_sidecar.nmea"),
                  fs::copy_options::overwrite_existing);

    for (const std::string &file : {grec, mp4}) {
        SCOPED_TRACE(file);
        // A new host for each file; an old message would end the wait at once.
        Host host;
        ASSERT_TRUE(Separate(file, host));
        ExpectTrack(host.Of(TRIMEL_FRAME_INFO), fixes);
        // The expected sound is read straight through the plugin, without the separation. It must
        // not be empty, or two empty results would count as a match.
        const auto sound = trimel_test::ReadWithPlugin(file, FOLIX_FRAME_AUDIO);
        ASSERT_FALSE(sound.empty());
        EXPECT_EQ(Concatenated(host.Of(TRIMEL_FRAME_AUDIO)), Concatenated(sound));
        // Comparing the whole list also catches a second message or a value other than 0.
        EXPECT_EQ(host.messages, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
        EXPECT_EQ(host.framesAtMessage, host.frames.size());  // the message comes last
        for (const Frame &f : host.frames)
            EXPECT_TRUE(f.type == TRIMEL_FRAME_AUDIO || f.type == TRIMEL_FRAME_INFO);
    }
}

TEST_F(GpsSeparationTest, StopHalfWaySendsNoMessageAndStartGoesOn) {
    const std::string camera = trimel_test::MakeCamera("sep_camera", 6);
    const std::string grec = trimel_test::Scratch("sep_stop.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, kBegin, "alaw", ""));
    const auto sound = trimel_test::ReadWithPlugin(grec, FOLIX_FRAME_AUDIO);

    Host host;
    // At 2 ms a frame the first 20 frames take at least 40 ms, which leaves sound undelivered when
    // Stop is called.
    host.frameDelay = std::chrono::milliseconds(2);  // a host that takes its time
    const TRIMEL_HANDLE handle = OpenSeparation(grec, host);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(TRIMEL_StartSeparation(handle), 0);
    EXPECT_EQ(TRIMEL_StartSeparation(handle), 1);  // already running
    ASSERT_TRUE(host.WaitForFrames(20));
    EXPECT_EQ(TRIMEL_StopSeparation(handle), 0);
    const size_t stoppedAt = host.Of(TRIMEL_FRAME_AUDIO).size();
    // Shows that Stop really came half way; after a finished run the checks below would say
    // nothing about stopping.
    EXPECT_LT(stoppedAt, sound.size());
    // Long enough for about 25 more frames at 2 ms each, so a separation still running would show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.Of(TRIMEL_FRAME_AUDIO).size(), stoppedAt);  // nothing after Stop returned

    host.frameDelay = std::chrono::microseconds(0);
    ASSERT_EQ(TRIMEL_StartSeparation(handle), 0);
    ASSERT_TRUE(host.WaitForMessage());
    // The host keeps the frames of both runs, so equality means the second Start went on where
    // Stop left off, with nothing repeated or skipped.
    EXPECT_EQ(Concatenated(host.Of(TRIMEL_FRAME_AUDIO)), Concatenated(sound));
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(TRIMEL_CloseSeparation(handle), 0);
}

// Two hosts whose callbacks are swapped while the separation runs: each function is always
// called with its own user value, once a swap returned the replaced function is never called
// again, and every sound frame reaches exactly one of them, in order.
struct SwapHost {
    char tag;
    // Atomic because the test thread reads them while callbacks run. A mismatch is a call in which
    // the function and the user value belong to different hosts.
    std::atomic<int> calls{0}, mismatches{0};
    std::mutex lock;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sound;  // (sequence, data)
    // Shared by both hosts, so that their separate lists can be merged back into the order of
    // delivery.
    static std::atomic<uint64_t> sequence;

    // The call is counted on entry, before the sleep, so a late call shows up at once. The sleep
    // makes it likely that a swap falls inside a running call. Info frames count as calls, but
    // only sound is stored.
    static void Take(char tag, int32_t type, const uint8_t *data, uint32_t length,
                     TRIMEL_USER user) {
        SwapHost *host = reinterpret_cast<SwapHost *>(user);
        if (host->tag != tag) ++host->mismatches;
        ++host->calls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a host that takes time
        if (type != TRIMEL_FRAME_AUDIO) return;
        std::lock_guard<std::mutex> guard(host->lock);
        // Each host has its own lock, which does not protect the counter against the other host;
        // hence the atomic.
        host->sound.emplace_back(sequence++, std::vector<uint8_t>(data, data + length));
    }
    // The tag is fixed in the function itself. If OnFrameA were called with host b as user, Take
    // would compare 'B' with 'A' and count a mismatch.
    static void OnFrameA(int32_t type, const uint8_t *data, uint32_t length, uint64_t,
                         TRIMEL_USER user) {
        Take('A', type, data, length, user);
    }
    static void OnFrameB(int32_t type, const uint8_t *data, uint32_t length, uint64_t,
                         TRIMEL_USER user) {
        Take('B', type, data, length, user);
    }
};
std::atomic<uint64_t> SwapHost::sequence{0};

TEST_F(GpsSeparationTest, CallbacksAreReplacedWhileRunning) {
    const std::string camera = trimel_test::MakeCamera("sep_camera", 6);
    const std::string grec = trimel_test::Scratch("sep_swap.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, kBegin, "alaw", ""));
    const auto sound = trimel_test::ReadWithPlugin(grec, FOLIX_FRAME_AUDIO);
    // At 200 microseconds a call, 50 frames take at least 10 ms, which leaves room for swaps that
    // each wait 300 microseconds.
    ASSERT_GT(sound.size(), 50u);

    SwapHost a, b;
    a.tag = 'A';
    b.tag = 'B';
    // Receives only the message; the frames go to a and b. OpenSeparation would put both callbacks
    // on one host, so the handle is set up by hand here.
    Host end;
    TRIMEL_HANDLE handle = nullptr;
    ASSERT_EQ(TRIMEL_OpenGPSDataSeparation(nullptr, grec.c_str(), 0, nullptr, &handle), 0);
    ASSERT_EQ(TRIMEL_SetGPSDataMsgCallBack(handle, TRIMEL_USER(&end), &Host::OnMessage), 0);
    ASSERT_EQ(TRIMEL_SetGPSDataFrameCallBack(handle, TRIMEL_USER(&a), &SwapHost::OnFrameA), 0);
    ASSERT_EQ(TRIMEL_StartSeparation(handle), 0);
    auto ended = [&end] {
        std::lock_guard<std::mutex> guard(end.lock);
        return !end.messages.empty();
    };
    // A was registered before Start, so even rounds switch to B and odd ones back to A. The loop
    // ends early once the message has come.
    for (int i = 0; i < 200 && !ended(); ++i) {
        const bool toB = i % 2 == 0;
        EXPECT_EQ(TRIMEL_SetGPSDataFrameCallBack(handle, TRIMEL_USER(toB ? &b : &a),
                                                 toB ? &SwapHost::OnFrameB : &SwapHost::OnFrameA),
                  0);
        // The replaced host is not called any more once the call returned.
        SwapHost &replaced = toB ? a : b;
        // Read only after the swap returned, so calls that finished during the swap are allowed.
        // The wait is longer than the 200 microseconds a call sleeps.
        const int before = replaced.calls;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        EXPECT_EQ(replaced.calls, before) << "swap " << i;
    }
    // The loop may also end after 200 swaps with the separation still running.
    ASSERT_TRUE(end.WaitForMessage());
    EXPECT_EQ(TRIMEL_CloseSeparation(handle), 0);
    EXPECT_EQ(a.mismatches + b.mismatches, 0);
    // Both hosts must have been called, or no swap took effect during the run.
    EXPECT_GT(a.calls, 0);
    EXPECT_GT(b.calls, 0);
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> all = a.sound;
    all.insert(all.end(), b.sound.begin(), b.sound.end());
    // Pairs compare by their first member, and the sequence numbers are unique, so this restores
    // the order of delivery.
    std::sort(all.begin(), all.end());
    std::vector<uint8_t> joined;
    for (const auto &frame : all)
        joined.insert(joined.end(), frame.second.begin(), frame.second.end());
    // Fails if a swap lost a frame, gave it to both hosts or changed the order.
    EXPECT_EQ(joined, Concatenated(sound));
}

TEST_F(GpsSeparationTest, RecordingsWithoutDataGiveOnlyTheMessageAndStatusOnlyRecordsNoSentence) {
    const std::string silent = trimel_test::MakeCamera("sep_silent", 2, false);
    ASSERT_FALSE(silent.empty());
    const std::string bare = trimel_test::Scratch("sep_bare.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(bare, silent, kBegin, "", ""));
    Host none;
    ASSERT_TRUE(Separate(bare, none));
    // The recording has video but neither sound nor fixes, so this also shows that video frames
    // are not passed to the host.
    EXPECT_TRUE(none.frames.empty());
    EXPECT_EQ(none.messages, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));

    // Status changes without any GPS: records whose sentence part is empty.
    const std::string status = trimel_test::Scratch("sep_status.csv");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // mkrec reads it. The two rows set slot 0 to state 1 at second 0 and to state 0 at second 1.
    std::ofstream(status) << "seconds,slot,kind,source,value,state\n0,0,1,2,3,1\n1,0,1,2,3,0\n";
    const std::string statusRec = trimel_test::Scratch("sep_status.grec");
    ASSERT_EQ(trimel_test::RunProgram({std::string(TRIMEL_BUILD_DIR) + "/bin/trimel", "mkrec", "-y",
                                       "-o", statusRec, "--begin", std::to_string(kBegin / 1000000),
                                       "--status", status, silent}),
              0);
    Host host;
    ASSERT_TRUE(Separate(statusRec, host));
    const std::vector<Frame> records = host.Of(TRIMEL_FRAME_INFO);
    // One record for each row of the status file.
    ASSERT_EQ(records.size(), 2u);
    for (const Frame &r : records) {
        ASSERT_EQ(r.data.size(), kInfoTextRecordSize);
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 256),
                  std::vector<uint8_t>(256, 0));
    }
    int16_t state[2] = {};
    // The status part follows the 256 bytes of the sentence, and the state is read 8 bytes into
    // it, at offset 264. memcpy avoids reading an int16_t from an address that may not be aligned
    // for it.
    std::memcpy(&state[0], records[0].data.data() + 256 + 8, 2);
    std::memcpy(&state[1], records[1].data.data() + 256 + 8, 2);
    EXPECT_EQ(state[0], 1);  // slot 0 active, then its entry left empty once inactive
    EXPECT_EQ(state[1], 0);
}

// A .grec of made-up video frames (2 MiB and 8 MiB among them), A-law sound and fixes.
std::vector<uint8_t> WriteOddGrec(const std::string &path) {
    grec::Header header;
    header.audioCodec = grec::AudioCodec::Alaw;
    header.sampleRate = 8000;
    header.audioChannels = 1;
    header.beginUs = kBegin;
    CGrecWriter writer;
    EXPECT_TRUE(writer.Open(path, header)) << writer.Error();
    std::vector<uint8_t> sound;
    for (int i = 0; i < 50; ++i) {
        const uint64_t t = kBegin + uint64_t(i) * 40000;
        size_t length = 600;
        if (i == 10) length = 2u << 20;
        if (i == 20) length = 8u << 20;
        const std::vector<uint8_t> video(length, uint8_t(i));
        // The remainder is 0 for frames 0 and 25, which become the key frames. The payload is one
        // repeated byte, not real H.264 data.
        writer.WriteFrame(0, i % 25 ? grec::kVideo : grec::kKey, t, video.data(), video.size());
        // A-law takes one byte a sample, so 320 bytes at 8000 Hz last 40 ms, exactly one step. The
        // fill byte runs from 0x80 to 0xB1, so a lost or swapped frame changes the joined sound.
        const std::vector<uint8_t> audio(320, uint8_t(0x80 + i));
        writer.WriteFrame(0, grec::kAudio, t, audio.data(), audio.size());
        sound.insert(sound.end(), audio.begin(), audio.end());
    }
    EXPECT_TRUE(writer.Finish()) << writer.Error();
    return sound;
}

TEST_F(GpsSeparationTest, DamagedAndOddRecordingsStillEndWithTheMessage) {
    const std::string odd = trimel_test::Scratch("sep_odd.grec");
    const std::vector<uint8_t> sound = WriteOddGrec(odd);
    Host oddHost;
    ASSERT_TRUE(Separate(odd, oddHost));
    EXPECT_EQ(Concatenated(oddHost.Of(TRIMEL_FRAME_AUDIO)), sound);

    // Cut in the middle, and with bytes flipped all over.
    const std::string camera = trimel_test::MakeCamera("sep_camera", 6);
    const std::string nmea = trimel_test::Scratch("sep_damage.nmea");
    trimel_test::WriteNmea(nmea, trimel_test::MakeFixes(kBegin, 6));
    const std::string grec = trimel_test::Scratch("sep_damage.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, kBegin, "alaw", nmea));
    std::vector<uint8_t> bytes = trimel_test::ReadBytes(grec);
    const std::string cut = trimel_test::Scratch("sep_cut.grec");
    // Taken before the loop below changes the bytes, so this file is damaged only by its missing
    // half.
    trimel_test::WriteBytes(cut,
                            std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    // The first 2048 bytes stay intact. After that, bytes 2048, 3045, 4042 and so on change; XOR
    // with a nonzero value never leaves a byte as it was.
    for (size_t at = 2048; at < bytes.size(); at += 997) bytes[at] ^= 0x5A;
    const std::string flipped = trimel_test::Scratch("sep_flipped.grec");
    trimel_test::WriteBytes(flipped, bytes);
    for (const std::string &file : {cut, flipped}) {
        SCOPED_TRACE(file);
        Host host;
        host.frameDelay = std::chrono::microseconds(200);
        ASSERT_TRUE(Separate(file, host));
        EXPECT_EQ(host.messages.size(), 1u);
        // Damage may cost frames, so the amount is left open, but some sound has to come through,
        // and info records must still have their full size.
        EXPECT_FALSE(host.Of(TRIMEL_FRAME_AUDIO).empty());
        for (const Frame &f : host.Of(TRIMEL_FRAME_INFO))
            EXPECT_EQ(f.data.size(), kInfoTextRecordSize);
    }
}

TEST_F(GpsSeparationTest, ExportsRefuseBadHandlesAndUnreadableFiles) {
    EXPECT_EQ(TRIMEL_SetGPSDataMsgCallBack(nullptr, 0, nullptr), 1);
    EXPECT_EQ(TRIMEL_SetGPSDataFrameCallBack(nullptr, 0, nullptr), 1);
    EXPECT_EQ(TRIMEL_StartSeparation(nullptr), 1);
    EXPECT_EQ(TRIMEL_StopSeparation(nullptr), 1);
    EXPECT_EQ(TRIMEL_CloseSeparation(nullptr), 1);

    const std::string junk = trimel_test::Scratch("sep_junk.grec");
    trimel_test::WriteBytes(junk, std::vector<uint8_t>(4096, 0x42));
    // A marker that is never used as a handle. A failed open must leave the output alone, and
    // starting from null would hide a null being written.
    TRIMEL_HANDLE handle = reinterpret_cast<TRIMEL_HANDLE>(0x1);
    // The second path is only named and no file is written there, so it covers a missing
    // recording.
    for (const std::string &file : {junk, trimel_test::Scratch("sep_missing.grec")}) {
        EXPECT_NE(TRIMEL_OpenGPSDataSeparation(nullptr, file.c_str(), 0, nullptr, &handle), 0);
        EXPECT_EQ(handle, reinterpret_cast<TRIMEL_HANDLE>(0x1));
    }

    // A handle closed without Start, and one closed while running.
    const std::string camera = trimel_test::MakeCamera("sep_camera", 6);
    const std::string grec = trimel_test::Scratch("sep_close.grec");
    ASSERT_TRUE(trimel_test::MakeGrec(grec, camera, kBegin, "alaw", ""));
    Host host;
    TRIMEL_HANDLE idle = OpenSeparation(grec, host);
    EXPECT_EQ(TRIMEL_CloseSeparation(idle), 0);
    // Five frames take at least 5 ms at this pace, so most of the recording is still to come when
    // Close is called.
    host.frameDelay = std::chrono::milliseconds(1);
    TRIMEL_HANDLE busy = OpenSeparation(grec, host);
    ASSERT_EQ(TRIMEL_StartSeparation(busy), 0);
    ASSERT_TRUE(host.WaitForFrames(5));
    EXPECT_EQ(TRIMEL_CloseSeparation(busy), 0);
    // The same host served both handles, so this covers both: closing sends no end message,
    // whether the separation was idle or running.
    EXPECT_TRUE(host.messages.empty());
}

}  // namespace
