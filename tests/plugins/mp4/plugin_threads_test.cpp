// A host may ask for a recording's file, terminal and wave information and I/O names on its
// own thread while the channel thread reads from the same handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/media_tool.h"

// Checks that information queries on one thread succeed while another thread reads, seeks and
// steps back on the same handle. For each plugin it makes a clip, opens it and starts a host
// thread that repeats five queries until told to stop, counting the rounds in which one fails.
// Meanwhile the test thread runs three passes over the recording. The two threads share the
// handle, the stop flag and the failure counter, and the handle is closed only after the host
// thread has been joined.
TEST(PluginThreads, QueriesWhileReading) {
    const std::vector<std::string> video = {"-f", "lavfi", "-i",   "testsrc=size=160x120:rate=25",
                                            "-f", "lavfi", "-i",   "sine=sample_rate=16000",
                                            "-t", "2",     "-c:v", "libx264",
                                            "-g", "10"};
    struct Case {
        std::string plugin, name;
    } cases[] = {{"mp4", "threads.mp4"}, {"pemu", "threads.h264"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = video;
        // Only the MP4 clip gets an audio codec; the other is a raw video stream.
        if (c.plugin == "mp4") args.insert(args.end(), {"-c:a", "aac"});
        const std::string path = trimel_test::Make(c.name, args);
        ASSERT_FALSE(path.empty());
        trimel_test::Plugin plugin(c.plugin);
        ASSERT_NE(plugin.module, nullptr) << plugin.error;
        FOLIX_HANDLE h = 0;
        ASSERT_EQ(plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &h), 0);

        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread host([&] {
            while (!done) {
                FOLIX_FILEINFO info{};
                uint8_t terminal[100];
                int32_t io = -1, codec = 0, aparam = 0;
                FOLIX_WAVEFORMATEX wave{};
                uint32_t extra = 0;
                if (plugin.FEGetFileInfo(h, &info) != 0 ||
                    plugin.FEGetTerminalInfo(h, terminal) != 0 || plugin.FEGetIOName(h, &io) != 0 ||
                    plugin.FEGetVideoDecode(h, &codec) != 0 ||
                    plugin.FEGetWaveFormat(h, &wave, &extra, &codec, &aparam) != 0)
                    ++failures;
            }
        });
        size_t frames = 0;
        for (int pass = 0; pass < 3; ++pass) {
            frames = trimel_test::ReadAll(plugin, h).size();
            plugin.FESeekIFrame(h, 0, 0);
            std::vector<trimel_test::Frame> back;
            trimel_test::ReadOnce(plugin.FEForwardIFrame, h, back);
            // Without this rewind the next pass would not start at the first frame, and the count
            // checked below could fall short.
            plugin.FESeekBegin(h);
        }
        // Must come before the join, because the host thread loops until it sees the flag.
        done = true;
        host.join();
        // Two seconds at 25 frames per second are 50 video frames; audio in the MP4 clip adds
        // more, so this is a lower bound. It is checked for the last pass.
        EXPECT_GE(frames, 50u);
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(plugin.FECloseFile(h), 0);
    }
}
