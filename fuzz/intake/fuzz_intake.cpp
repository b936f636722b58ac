// A channel's frame intake on frame records of any type and length, as a plugin may hand them
// over: the input is a row of commands that queue frames, grow the work buffer and pop the
// rings into buffers of any size. Byte 0 and 1 size the video and audio rings (small rings
// wrap and overflow often). Each queued entry popped must fit the buffer it was popped into.
//   command byte c, then:  c % 8 < 5: a frame: type (1 byte: 0-3, or another value), length
//                          (2 bytes), the data (what is left when shorter)
//                          5: grow the work buffer to (2 bytes) x 64 bytes
//                          6: pop one video entry into (2 bytes) bytes
//                          7: pop one audio entry into (2 bytes) bytes
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/support/fuzz_files.h"
#include "playback/player.h"

namespace {

using trimel_fuzz::TakeLe16;

void PopOne(CFrameRing &ring, uint32_t capacity) {
    // Exactly capacity bytes (never a null pointer, even for 0): a copy past them is caught.
    const std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    FrameHeader header{};
    const int rc = ring.Pop(&header, out.get(), int32_t(capacity));
    if (rc == CFrameRing::kPopped && (header.length < 0 || uint32_t(header.length) > capacity))
        __builtin_trap();
}

void Drain(CFrameRing &ring) {
    static std::vector<uint8_t> out(CPlayer::kMaxFrameBytes);
    FrameHeader header{};
    for (int i = 0; i < 100000; ++i)
        if (ring.Pop(&header, out.data(), int32_t(out.size())) == CFrameRing::kPopEmpty) return;
    __builtin_trap();  // more entries than were ever pushed
}

}  // namespace

// Each input makes and frees rings of megabytes; a default 256 MiB quarantine of those costs
// more in recycling than the intake itself. A smaller one still catches use after free within
// an input.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 64 * 1024) return 0;
    CPlayer player;
    if (player.VideoRing().Setup(1 + data[0] % 64, 64 + 256 * data[0]) != 1) __builtin_trap();
    if (player.AudioRing().Setup(1 + data[1] % 64, 64 + 64 * data[1]) != 1) __builtin_trap();
    data += 2;
    size -= 2;
    bool grown = false;
    static const uint32_t kOtherTypes[] = {0xFF000022u, 0xFF000011u, 4, 0xFFFFFFFFu};
    while (size > 0) {
        const uint8_t command = *data++;
        --size;
        switch (command % 8) {
            case 5: {
                const int32_t needed = int32_t(TakeLe16(data, size)) * 64;
                // One growth per input: each reallocates rings of up to 25 MB.
                if (!grown) player.GrowFrameBuffer(needed);
                grown = true;
                break;
            }
            case 6:
                PopOne(player.VideoRing(), TakeLe16(data, size));
                break;
            case 7:
                PopOne(player.AudioRing(), TakeLe16(data, size));
                break;
            default: {
                if (size < 1) return 0;
                const uint8_t kind = *data++;
                --size;
                uint32_t length = TakeLe16(data, size);
                if (length > size) length = uint32_t(size);
                // The data is copied so that its exact end is known to the address sanitizer.
                std::vector<uint8_t> bytes(data, data + length);
                FOLIX_FRAME frame;
                std::memset(&frame, 0, sizeof frame);
                frame.type = kind < 4 ? kind : kOtherTypes[kind % 4];
                frame.length = length;
                frame.data = bytes.empty() ? nullptr : bytes.data();
                frame.timestamp = uint64_t(command) << 20;
                player.InputFrame(frame);
                data += length;
                size -= length;
                break;
            }
        }
    }
    Drain(player.VideoRing());
    Drain(player.AudioRing());
    return 0;
}
