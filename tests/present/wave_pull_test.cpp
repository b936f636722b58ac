// CWave::Fill and CWave::Pull against a real audio ring and G.711 decoder, without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decode/adec_g711.h"
#include "decode/audio_decoder_factory.h"
#include "playback/frame_ring.h"
#include "present/wave.h"

namespace {

// The frame bytes of a G.711 test frame: distinct codes, none of the two near-zero ones.
std::vector<uint8_t> G711Frame(int length, int seed) {
    std::vector<uint8_t> frame(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        uint8_t code = static_cast<uint8_t>(seed * 37 + i);
        if ((code & 0x7F) == 0x7F) code ^= 1;
        frame[i] = code;
    }
    return frame;
}

std::vector<int16_t> MuLawPcm(const std::vector<uint8_t> &frame) {
    std::vector<int16_t> pcm;
    for (uint8_t code : frame) pcm.push_back(CADECG711::MuLawTable()[code]);
    return pcm;
}

void PushFrame(CFrameRing &ring, const std::vector<uint8_t> &frame, uint64_t timestamp) {
    ASSERT_EQ(
        1, ring.Push(FrameHeader{2, static_cast<int32_t>(frame.size()), timestamp}, frame.data()));
}

// A sound output on a display library that is not there (Fill and Pull need none), with the
// µ-law decoder the factory makes for audio type 5.
class WavePull : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(1, ring.Setup(16, 1 << 16));
        wave = std::make_unique<CWave>(noLibrary);
        wave->SetRing(&ring);
        ASSERT_NE(nullptr, mulaw);
        wave->SetDecoder(mulaw.get());
    }
    CDisplayLibrary noLibrary;
    CFrameRing ring;
    std::unique_ptr<CADEC> mulaw = MakeAudioDecoder(CADECG711::kMuLaw, 0, false);
    std::unique_ptr<CWave> wave;
};

TEST_F(WavePull, TwoFramesFillARequestThenTheEmptyRingEndsIt) {
    const auto a = G711Frame(320, 1), b = G711Frame(320, 2);
    PushFrame(ring, a, 1);
    PushFrame(ring, b, 2);
    std::vector<uint8_t> buffer(4096 + 16, 0xEE);
    EXPECT_EQ(1280, wave->Fill(buffer.data(), 4096));
    std::vector<int16_t> expected = MuLawPcm(a), second = MuLawPcm(b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer.data(), 1280));
    EXPECT_EQ(0xEE, buffer[1280]);
    EXPECT_EQ(0, wave->Pull(buffer.data(), 4096)) << "ring empty";
}

TEST_F(WavePull, NeverWritesPastTheRoomAndKeepsTheRest) {
    // A frame decoding to 640 bytes against smaller rooms: an odd room gets whole samples
    // only, a room below one sample gets nothing; the rest of the frame comes with the next
    // pulls before any other frame is taken.
    for (auto [room, given] : {std::pair{600, 600}, {601, 600}, {2, 2}, {1, 0}}) {
        const auto frame = G711Frame(320, room);
        PushFrame(ring, frame, 1);
        std::vector<uint8_t> buffer(room + 8, 0xEE);
        EXPECT_EQ(given, wave->Pull(buffer.data(), room));
        EXPECT_EQ(0, std::memcmp(MuLawPcm(frame).data(), buffer.data(), given));
        for (int i = given; i < room + 8; ++i) EXPECT_EQ(0xEE, buffer[i]) << room;
        EXPECT_EQ(0, ring.Count()) << "one pull, one frame";
        const auto next = G711Frame(10, 99);
        PushFrame(ring, next, 2);
        std::vector<uint8_t> rest(700, 0xEE);
        EXPECT_EQ(640 - given, wave->Pull(rest.data(), 700)) << room;
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t *>(MuLawPcm(frame).data()) + given,
                                 rest.data(), size_t(640 - given)));
        EXPECT_EQ(1, ring.Count()) << "the next frame waits";
        ring.Clear();
    }
    // Pass-through: a 1000-byte PCM entry against 600 bytes gives 600, then the other 400.
    wave->SetPassThrough(1);
    const auto pcm = G711Frame(1000, 9), next = G711Frame(100, 10);
    PushFrame(ring, pcm, 1);
    PushFrame(ring, next, 2);
    std::vector<uint8_t> buffer(700, 0xEE);
    EXPECT_EQ(600, wave->Pull(buffer.data(), 600));
    EXPECT_EQ(0, std::memcmp(pcm.data(), buffer.data(), 600));
    EXPECT_EQ(0xEE, buffer[600]);
    EXPECT_EQ(400, wave->Pull(buffer.data(), 600));
    EXPECT_EQ(0, std::memcmp(pcm.data() + 600, buffer.data(), 400));
    EXPECT_EQ(100, wave->Pull(buffer.data(), 600));
    EXPECT_EQ(0, std::memcmp(next.data(), buffer.data(), 100));
    // Stop forgets a rest.
    PushFrame(ring, pcm, 3);
    EXPECT_EQ(600, wave->Pull(buffer.data(), 600));
    wave->Stop();
    EXPECT_EQ(0, wave->Pull(buffer.data(), 600));
}

TEST_F(WavePull, LargeRoomsAndLongFramesStayWithinTheBuffers) {
    // A room above 65535 bytes still lets a 4096-byte frame decode whole (8192 bytes).
    const auto big = G711Frame(4096, 3);
    PushFrame(ring, big, 1);
    std::vector<uint8_t> buffer(70000, 0xEE);
    EXPECT_EQ(8192, wave->Pull(buffer.data(), 70000));
    EXPECT_EQ(0, std::memcmp(MuLawPcm(big).data(), buffer.data(), 8192));

    // A frame of 8192 bytes fits the input buffer; its PCM is cut at the output buffer.
    const auto full = G711Frame(8192, 4);
    PushFrame(ring, full, 2);
    EXPECT_EQ(8192, wave->Pull(buffer.data(), 70000));
    EXPECT_EQ(0, std::memcmp(MuLawPcm(full).data(), buffer.data(), 8192));

    // A frame longer than the input buffer is dropped; the next one plays.
    const auto tooLong = G711Frame(8193, 5), after = G711Frame(160, 6);
    PushFrame(ring, tooLong, 3);
    PushFrame(ring, after, 4);
    EXPECT_EQ(0, wave->Pull(buffer.data(), 70000));
    EXPECT_EQ(320, wave->Pull(buffer.data(), 70000));
    EXPECT_EQ(0, std::memcmp(MuLawPcm(after).data(), buffer.data(), 320));
}

// The channel player's part: makes a decoder from the first frame and gives it to the output.
class DecoderMaker : public CAudioDecoderSource {
  public:
    explicit DecoderMaker(CWave &wave) : wave_(wave) {}
    void CreateAudioDecoder(const uint8_t *frame, int length) override {
        ++calls;
        firstFrame.assign(frame, frame + length);
        decoder = MakeAudioDecoder(CADECG711::kMuLaw, 0, false);
        wave_.SetDecoder(decoder.get());
    }
    int calls = 0;
    std::vector<uint8_t> firstFrame;
    std::unique_ptr<CADEC> decoder;

  private:
    CWave &wave_;
};

TEST_F(WavePull, FirstFrameWithoutDecoderAsksTheOwnerForOne) {
    wave->SetDecoder(nullptr);
    const auto a = G711Frame(320, 1), b = G711Frame(320, 2), c = G711Frame(320, 3);
    PushFrame(ring, a, 1);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(0, wave->Fill(buffer.data(), 4096)) << "no owner: nothing, no crash";
    EXPECT_EQ(0, ring.Count());

    DecoderMaker owner(*wave);
    wave->SetOwner(&owner);
    PushFrame(ring, a, 1);
    PushFrame(ring, b, 2);
    PushFrame(ring, c, 3);
    EXPECT_EQ(0, wave->Fill(buffer.data(), 4096))
        << "the frame that made the decoder is not played";
    EXPECT_EQ(1, owner.calls);
    EXPECT_EQ(a, owner.firstFrame);
    EXPECT_EQ(1280, wave->Fill(buffer.data(), 4096));
    std::vector<int16_t> expected = MuLawPcm(b), pcmC = MuLawPcm(c);
    expected.insert(expected.end(), pcmC.begin(), pcmC.end());
    EXPECT_EQ(0, std::memcmp(expected.data(), buffer.data(), 1280));
    EXPECT_EQ(1, owner.calls);
}

}  // namespace
