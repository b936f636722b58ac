// A watermark key file and a video frame from any bytes: byte 0 gives the key file's length
// (its low 7 bits) and whether the frame is H.265 (bit 7); the key file follows, then the
// frame. A key file that does not load leaves no key; with a key, the frame is checked, marked
// and the marked frame checked again (a frame that already carries mark-like units may check
// either way: only the memory safety of both is asserted).
#include <cstdint>
#include <string>
#include <vector>

#include "formats/grec/frame_mark.h"
#include "fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const bool hevc = data[0] & 0x80;
    size_t keyLength = data[0] & 0x7F;
    ++data;
    --size;
    if (keyLength > size) keyLength = size;
    const std::string path = trimel_fuzz::WriteScratchFile("mark.key", data, keyLength);
    if (path.empty()) __builtin_trap();
    // The frame is copied so that its exact end is known to the address sanitizer.
    const std::vector<uint8_t> frame(data + keyLength, data + size);

    CFrameMark mark;
    if (!mark.LoadKeyFile(path)) {
        if (mark.HasKey() || mark.Verify(frame.data(), frame.size())) __builtin_trap();
        return 0;
    }
    mark.Verify(frame.data(), frame.size());
    const std::vector<uint8_t> marked = mark.Mark(frame.data(), frame.size(), hevc);
    if (marked.size() < frame.size()) __builtin_trap();
    mark.Verify(marked.data(), marked.size());
    return 0;
}
