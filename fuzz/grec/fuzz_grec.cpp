// libFuzzer target: the .grec reader and the frame-mark check over arbitrary bytes. The bytes
// are served as a file from memory; every camera is read, sought and stepped backwards.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "frame_mark.h"
#include "grec_reader.h"
#include "info_frame.h"

namespace {

// Each loop stops after 4096 steps, so a reader that keeps returning frames cannot stall the run.
void Exercise(const std::string &path, int channel) {
    CGrecReader reader;
    if (reader.Open(path, channel) != CGrecReader::kOpened) return;
    CGrecReader::Frame a, b;
    CInfoFrame info;
    for (int i = 0; i < 4096 && reader.Next(a, i & 1, false); ++i) {
        if (a.type == 3) info.Decode(a.data, a.length);
        // Takes the type of the frame just read, with the opposite flag to the one Next got: 0
        // then 1, 1 then 0.
        reader.NextBeside(a.type, b, (i + 1) & 1);
    }
    reader.SeekBegin();
    for (int i = 0; i < 4096 && reader.Next(a, 0, true); ++i) {
    }
    reader.SeekKey(reader.EndUs());
    reader.Next(a, 0, false);
    for (int i = 0; i < 4096 && reader.PreviousKey(a); ++i) {
    }
    // Halving the difference avoids adding two large times: 1000 and 5000 give 3000.
    reader.SeekKey(reader.BeginUs() + (reader.EndUs() - reader.BeginUs()) / 2);
    reader.Next(a, 1, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CFrameMark mark;
    // Static, so the key is set on the first input only and reused afterwards.
    static const bool keyed =
        mark.SetHexKey("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    if (keyed) mark.Verify(data, size);

    const int fd = memfd_create("grec", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // write may take fewer bytes than asked, so it resumes at done; an error leaves a shorter
    // file, which is still read.
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // Opening this path starts at offset 0 whatever was written through fd, but fd must stay open
    // until the last channel is done.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (int channel = 0; channel < 3; ++channel) Exercise(path, channel);
    close(fd);
    return 0;
}
