// libprismo and the D-Bus session bus. Without a session bus (no address, no bus socket in the
// runtime folder: xvfb-run, ssh, kiosks, services), SDL's start would have libdbus autolaunch
// one by forking the host, threads and all; the forked child can hang and keeps the host's
// output open. The library starts SDL declining the bus instead: no fork, nothing left in the
// environment, and drawing into a real window from a library-like thread works. Runs under a
// real X server (Xvfb in the test run).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "prismo.h"
#include "support/x_test_window.h"
#include "support/yuv_test_picture.h"

using namespace trimel_test;

namespace {

std::atomic<int> g_forks{0};

void CountFork() { ++g_forks; }

// A host started the way a test harness or a service starts it: no session bus of any kind.
class NoSessionBus : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string runtime = std::filesystem::temp_directory_path() /
                                    ("prismo_session_bus_" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime);
        runtime_ = runtime;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        pthread_atfork(&CountFork, nullptr, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(runtime_); }

  private:
    std::string runtime_;
};

const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new NoSessionBus);

constexpr int kW = 64, kH = 48;

}  // namespace

// The library is initialised on the host's thread; a channel-like thread then draws the first
// picture into a real window, which starts SDL's video. Nothing forks, the variable the library
// sets while SDL starts is gone again, and the picture is on the screen.
TEST(PrismoSessionBus, FirstPictureOnAThreadStartsNoSessionBus) {
    auto window = XTestWindow::Create(kW, kH);
    if (!window) GTEST_SKIP() << "no X display";
    ASSERT_EQ(0, PRISMO_Initialize());
    EXPECT_EQ(nullptr, std::getenv("DBUS_SESSION_BUS_ADDRESS"));

    PRISMO_HANDLE handle = 0;
    ASSERT_EQ(0, PRISMO_DWOpenDraw(&handle));
    ASSERT_EQ(0, PRISMO_DWInitDraw(handle, kW, kH, 0));
    ASSERT_EQ(0, PRISMO_DWSetHwnd(handle, window->Id()));
    int drawn = -1;
    std::thread channel([&] {
        const YuvPicture picture(kW, kH, kGreen);
        drawn = PRISMO_DWDrawYUV420(handle, picture.y.data(), picture.yStride, picture.u.data(),
                                    picture.v.data(), picture.uvStride, 0, 1, 0);
    });
    channel.join();
    EXPECT_EQ(0, drawn);
    EXPECT_PRED2(NearColour, window->ReadPixels().At(kW / 2, kH / 2), kRgbGreen);
    EXPECT_EQ(0, g_forks.load()) << "something forked the process (a session bus autolaunch)";
    EXPECT_EQ(nullptr, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    EXPECT_EQ(0, PRISMO_DWCloseDraw(handle));
}
