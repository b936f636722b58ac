// libprismo and X errors: host windows that are destroyed while the library works with them
// (between its check and SDL's use, during a draw) fail the draw, and messages to a destroyed
// window fail the post, on any mix of threads, without ending the process through Xlib's
// default error handler. Runs under a real X server (Xvfb in the test run).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "prismo.h"
#include "support/x_test_window.h"
#include "support/yuv_test_picture.h"

using namespace trimel_test;

namespace {

// The window to destroy right before the library hands a host window to SDL; the test's
// stand-in for a host that destroys its window at exactly that moment.
std::atomic<XTestWindow *> g_destroyBeforeSdl{nullptr};

}  // namespace

// Test double at the display boundary: the executable's definition comes first in symbol
// lookup, so libprismo's call of SDL_CreateWindowFrom arrives here and goes on to SDL's.
extern "C" void *SDL_CreateWindowFrom(const void *data) {
    if (XTestWindow *window = g_destroyBeforeSdl.exchange(nullptr)) window->Destroy();
    using Create = void *(*)(const void *);
    static const auto sdl = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "SDL_CreateWindowFrom"));
    return sdl != nullptr ? sdl(data) : nullptr;
}

namespace {

constexpr int kW = 64, kH = 48;

int Draw(PRISMO_HANDLE handle, const YuvPicture &p) {
    return PRISMO_DWDrawYUV420(handle, p.y.data(), p.yStride, p.u.data(), p.v.data(), p.uvStride, 0,
                               1, 0);
}

}  // namespace

// The window passes the library's check and is gone when SDL takes it: the draw fails, and
// the drawing, set up again, works on (in memory, then in a new window).
TEST(PrismoXErrors, WindowDestroyedBetweenCheckAndSdlFailsTheDraw) {
    auto window = XTestWindow::Create(kW, kH);
    if (!window) GTEST_SKIP() << "no X display";
    PRISMO_HANDLE handle = 0;
    ASSERT_EQ(0, PRISMO_DWOpenDraw(&handle));
    ASSERT_EQ(0, PRISMO_DWInitDraw(handle, kW, kH, 0));
    ASSERT_EQ(0, PRISMO_DWSetHwnd(handle, window->Id()));
    const YuvPicture picture(kW, kH, kRed);

    g_destroyBeforeSdl = window.get();
    EXPECT_NE(0, Draw(handle, picture));
    EXPECT_EQ(nullptr, g_destroyBeforeSdl.load()) << "the window never reached SDL";

    ASSERT_EQ(0, PRISMO_DWFreeDraw(handle));
    ASSERT_EQ(0, PRISMO_DWInitDraw(handle, kW, kH, 0));
    EXPECT_EQ(0, Draw(handle, picture)) << "the window is gone: composed in memory";

    auto next = XTestWindow::Create(kW, kH);
    ASSERT_EQ(0, PRISMO_DWSetHwnd(handle, next->Id()));
    EXPECT_EQ(0, Draw(handle, picture));
    EXPECT_PRED2(NearColour, next->ReadPixels().At(kW / 2, kH / 2), kRgbRed);
    EXPECT_EQ(0, PRISMO_DWCloseDraw(handle));
}

// One thread keeps posting size notices to a destroyed window while another draws into
// windows that are destroyed under it: every post fails, the draws fail or succeed, and the
// process lives on.
TEST(PrismoXErrors, PostsAndDrawsOnTwoThreadsSurviveDestroyedWindows) {
    auto gone = XTestWindow::Create(8, 8);
    if (!gone) GTEST_SKIP() << "no X display";
    const uintptr_t goneId = gone->Id();
    gone->Destroy();

    std::atomic<bool> drawing{true};
    std::atomic<int> posts{0}, postsSent{0};
    std::thread poster([&] {
        while (drawing) {
            if (PRISMO_PostMessage(goneId, 0x8001, kW, kH) == 0) ++postsSent;
            ++posts;
        }
    });

    PRISMO_HANDLE handle = 0;
    ASSERT_EQ(0, PRISMO_DWOpenDraw(&handle));
    const YuvPicture picture(kW, kH, kBlue);
    for (int round = 0; round < 25; ++round) {
        auto window = XTestWindow::Create(kW, kH);
        ASSERT_TRUE(window);
        ASSERT_EQ(0, PRISMO_DWSetHwnd(handle, window->Id()));
        ASSERT_EQ(0, PRISMO_DWInitDraw(handle, kW, kH, 0));
        EXPECT_EQ(0, Draw(handle, picture)) << "round " << round << ": the window still exists";
        std::thread destroyer([&] { window->Destroy(); });
        for (int i = 0; i < 4; ++i) {
            if (Draw(handle, picture) != 0) {  // the window was noticed gone: set up again
                PRISMO_DWFreeDraw(handle);
                PRISMO_DWInitDraw(handle, kW, kH, 0);
            }
        }
        destroyer.join();
        ASSERT_EQ(0, PRISMO_DWFreeDraw(handle));
    }
    drawing = false;
    poster.join();
    EXPECT_EQ(0, PRISMO_DWCloseDraw(handle));
    EXPECT_GT(posts.load(), 0);
    EXPECT_EQ(0, postsSent.load()) << "a post to a destroyed window reported success";
}
