// The log: settings search and clamping, file naming, rotation past 1 MiB, the debug output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_trace.h"
#include "common/hooks.h"
#include "common/logger.h"

namespace fs = std::filesystem;

namespace {

uint32_t g_ticks = 0;
uint32_t FakeTicks() { return g_ticks; }

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<fs::path> LogFiles(const std::string &folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto &entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each test gets a library folder of its own that is also the application directory.
class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = (fs::path(TRIMEL_TEST_TMP) / "common_logger" / name).string() + "/";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        WriteText(folder_ + "AppPath.INI", "[APPPATH]\nSRC_TYPE=1\n");
        g_ticks = 1000;
        // The tests choose the log folder themselves.
        unsetenv("TRIMEL_LOG_DIR");
        trimel::hooks::SetTickSource(FakeTicks);
        trimel::hooks::SetLibraryFile(folder_ + "libtrimel.so");
        trimel::hooks::ResetLogger();
    }
    void TearDown() override {
        trimel::hooks::ResetLogger();
        trimel::hooks::SetLibraryFile("");
        trimel::hooks::SetTickSource(nullptr);
    }
    std::string LogFolder() const { return folder_ + "Log/"; }
    std::string folder_;
};

TEST_F(LoggerTest, WithoutSettingsLevelTwoIsWrittenToANamedFile) {
    CLogger &log = CLogger::Instance();
    EXPECT_EQ(log.SettingsPath(), folder_ + "LOG.INI");
    EXPECT_EQ(log.Level(), 2);
    EXPECT_EQ(log.FolderLimitMiB(), 5);
    log.SetModuleName("libtrimel");
    log.Write(1, "below the level");
    log.Write(2, "value %d", 42);
    const auto files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    const std::string fileName = files[0].filename().string();
    int y1, mo1, d1, h1, mi1, s1, y2, mo2, d2, h2, mi2, s2, used = 0;
    ASSERT_EQ(sscanf(fileName.c_str(),
                     "common_logger_test----libtrimel----%4d-%2d-%2d %2d-%2d-%2d----"
                     "%4d-%2d-%2d %2d-%2d-%2d.log%n",
                     &y1, &mo1, &d1, &h1, &mi1, &s1, &y2, &mo2, &d2, &h2, &mi2, &s2, &used),
              12)
        << fileName;
    EXPECT_EQ(static_cast<size_t>(used), fileName.size());
    EXPECT_EQ(fileName.size(), strlen("common_logger_test----libtrimel----") + 2 * 19 + 4 + 4);
    // Not finished yet: both times are the opening time.
    EXPECT_EQ(fileName.substr(35, 19), fileName.substr(35 + 19 + 4, 19));
    std::ifstream in(files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(text.size(), 24u + 8u + 2u) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text.substr(10, 3), "   ");
    EXPECT_EQ(text[15], ':');
    EXPECT_EQ(text.substr(21), "   value 42\r\n");
}

TEST_F(LoggerTest, SettingsSearchOrderAndSizeClamping) {
    WriteText(folder_ + "LOG.INI", "[LOG]\nLEVEL=4\nSIZE=6\n");
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().Level(), 4);
    EXPECT_EQ(CLogger::Instance().FolderLimitMiB(), 6);

    WriteText(folder_ + "LOG(common_logger_test).INI", "[log]\nlevel=5\nsize=2000\n");
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().SettingsPath(), folder_ + "LOG(common_logger_test).INI");
    EXPECT_EQ(CLogger::Instance().Level(), 5);
    EXPECT_EQ(CLogger::Instance().FolderLimitMiB(), 5);

    WriteText(folder_ + "LOG(libtrimel.so).INI", "[LOG]\nLEVEL=6\nSIZE=3\n");
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().SettingsPath(), folder_ + "LOG(libtrimel.so).INI");
    EXPECT_EQ(CLogger::Instance().Level(), 6);
    EXPECT_EQ(CLogger::Instance().FolderLimitMiB(), 5);

    WriteText(folder_ + "LOG(libtrimel.so).INI", "[LOG]\nSIZE=1024\n");
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().Level(), 2);
    EXPECT_EQ(CLogger::Instance().FolderLimitMiB(), 1024);
}

TEST_F(LoggerTest, ChangedLevelTakesEffectAtTheNextRefreshAfterAMinute) {
    CLogger &log = CLogger::Instance();
    WriteText(folder_ + "LOG.INI", "[LOG]\nLEVEL=3\n");
    g_ticks += 59999;
    log.Write(2, "still written");
    EXPECT_EQ(log.Level(), 2);
    g_ticks += 1;
    log.Write(2, "silenced");
    EXPECT_EQ(log.Level(), 3);
    const auto files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("still written"), std::string::npos);
    EXPECT_EQ(text.find("silenced"), std::string::npos);
}

TEST_F(LoggerTest, FileReachingExactlyOneMebibyteStaysOpenUntilTheNextLine) {
    CLogger &log = CLogger::Instance();
    const std::string message(8192 - 24 - 2, 'm');  // a line of 8192 bytes with stamp and CRLF
    for (int i = 0; i < 128; ++i) log.Write(2, "%s", message.c_str());
    auto files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    const fs::path open = files[0];
    EXPECT_EQ(fs::file_size(open), 1048576u);

    log.Write(2, "%s", "the line that goes over");
    files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 1048576u + 24 + 23 + 2);  // written, then renamed

    // The finished file carries the time of its last line; the next line opens a file named
    // after its own time (the same name when all of this happened within one second).
    log.Write(2, "next file");
    files = LogFiles(LogFolder());
    ASSERT_FALSE(files.empty());
    std::ifstream in(files.back(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("next file"), std::string::npos);
}

TEST_F(LoggerTest, DestructionRenamesTheFileToItsTimeSpan) {
    CLogger::Instance().Write(2, "one line");
    const auto before = LogFiles(LogFolder());
    ASSERT_EQ(before.size(), 1u);
    trimel::hooks::ResetLogger();
    const auto after = LogFiles(LogFolder());
    ASSERT_EQ(after.size(), 1u);
    std::ifstream in(after[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("one line"), std::string::npos);
}

TEST_F(LoggerTest, RotationNeverReplacesAFileThatAlreadyHasTheFinishedName) {
    CLogger &log = CLogger::Instance();
    log.Write(2, "first line");
    // The second line is written in a later second, so the finished name differs from the
    // opening name.
    const time_t opened = time(nullptr);
    while (time(nullptr) == opened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.Write(2, "second line");
    auto files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    const fs::path open = files[0];
    std::ifstream in(open, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t last = text.rfind("second line");
    ASSERT_NE(last, std::string::npos);
    const std::string stamp = text.substr(last - 24, 21);  // "YYYY-MM-DD   HH:MM:SS"
    std::string end = stamp.substr(0, 10) + " " + stamp.substr(13, 8);
    std::replace(end.begin(), end.end(), ':', '-');
    const std::string name = open.filename().string();
    const std::string finished = LogFolder() + name.substr(0, name.size() - 4 - 19) + end + ".log";
    ASSERT_NE(finished, open.string());
    // Another process writing the same folder already finished a file of that name.
    WriteText(finished, "another process's log\r\n");

    trimel::hooks::ResetLogger();
    std::ifstream other(finished, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), {}),
              "another process's log\r\n");
    std::ifstream kept(open, std::ios::binary);
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(kept)), {}).find("second line"),
              std::string::npos);
}

// Where the files go: the application folder's Log folder above; the folder TRIMEL_LOG_DIR
// names (created when missing); the user's state folder for a library installed in a system
// folder; and a folder that cannot be made loses the lines without failing anyone.
TEST_F(LoggerTest, LogFolderFollowsTheEnvironmentAndAvoidsSystemFolders) {
    const std::string chosen = folder_ + "chosen/deeper";
    setenv("TRIMEL_LOG_DIR", chosen.c_str(), 1);
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().LogFolder(), chosen + "/");
    CLogger::Instance().Write(2, "into the chosen folder");
    EXPECT_EQ(LogFiles(chosen).size(), 1u);
    EXPECT_FALSE(fs::exists(LogFolder()));

    // Below a plain file no folder can be made.
    WriteText(folder_ + "plain", "x");
    setenv("TRIMEL_LOG_DIR", (folder_ + "plain/log").c_str(), 1);
    trimel::hooks::ResetLogger();
    CLogger::Instance().Write(2, "lost, and nothing fails");
    EXPECT_FALSE(fs::exists(folder_ + "plain/log"));

    unsetenv("TRIMEL_LOG_DIR");
    const char *oldState = getenv("XDG_STATE_HOME");
    const std::string savedState = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", (folder_ + "state").c_str(), 1);
    trimel::hooks::SetLibraryFile("/usr/lib/trimel-test-installed/libtrimel.so");
    trimel::hooks::ResetLogger();
    EXPECT_EQ(CLogger::Instance().LogFolder(), folder_ + "state/trimel/");
    CLogger::Instance().Write(2, "into the state folder");
    EXPECT_EQ(LogFiles(folder_ + "state/trimel").size(), 1u);
    trimel::hooks::ResetLogger();
    if (oldState)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST_F(LoggerTest, OpeningAFileTrimsTheLogFolder) {
    fs::create_directories(LogFolder());
    for (int i = 0; i < 7; ++i) {
        const std::string old = LogFolder() + "old" + std::to_string(i) + ".log";
        std::ofstream(old, std::ios::binary) << std::string(1048576, 'o');
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 - i));
    }
    CLogger::Instance().Write(2, "fresh");
    uintmax_t total = 0;
    for (const auto &file : LogFiles(LogFolder())) total += fs::file_size(file);
    EXPECT_LT(total, 5u * 1048576u + 100u);
    EXPECT_FALSE(fs::exists(LogFolder() + "old0.log"));
    EXPECT_TRUE(fs::exists(LogFolder() + "old6.log"));
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    CLogger &log = CLogger::Instance();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.Write(2, "writer %d line %03d %s", t, i, "payload");
        });
    for (std::thread &writer : writers) writer.join();
    const auto files = LogFiles(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.size(), 24u + 25u + 1u) << line;  // stamp, message, CR
        EXPECT_EQ(line.substr(24, 7), "writer ");
        EXPECT_EQ(line.substr(42), "payload\r");
    }
    EXPECT_EQ(lines, 800);
}

TEST(DebugTrace, LinesAreCutAt510CharactersPlusALineFeed) {
    std::vector<std::string> lines;
    SetDebugTraceSink([&](const std::string &line) { lines.push_back(line); });
    DebugTrace("short %d", 7);
    DebugTrace("%s", std::string(600, 'a').c_str());
    DebugTrace("%s", std::string(510, 'b').c_str());
    SetDebugTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "short 7\n");
    EXPECT_EQ(lines[1], std::string(510, 'a') + "\n");
    EXPECT_EQ(lines[2], std::string(510, 'b') + "\n");
}

}  // namespace
