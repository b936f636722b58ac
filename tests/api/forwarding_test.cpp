// The export layer over doubles of the handle objects: the handle model, the channel and
// pointer checks, the text lists reaching the opens, and the file-information text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/doubles/probe.h"
#include "convert/av_convert.h"
#include "playback/gps_separation.h"
#include "playback/mul_play.h"
#include "trimel.h"

namespace {

TRIMEL_HANDLE const kUntouched = reinterpret_cast<TRIMEL_HANDLE>(0x5a5a);

class ExportLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        HandleProbe::Reset();
        CMulPlay::fileInfoResult = 0;
    }
    void TearDown() override { EXPECT_EQ(HandleProbe::live, 0) << "an object leaked"; }

    // A playback handle with two channels, opened through the double.
    TRIMEL_HANDLE OpenTwoChannels() {
        char names[2][TRIMEL_PATH_SIZE] = {"a.grec", "b.grec"};
        int32_t channels[2] = {0, 1};
        TRIMEL_WINDOW windows[2] = {0, 0};
        TRIMEL_HANDLE h = nullptr;
        EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, channels, windows, 2, nullptr, 0, 0, &h), 0);
        return h;
    }
};

struct HandleKind {
    const char *name;
    std::function<int(TRIMEL_HANDLE *)> open;
    std::function<int(TRIMEL_HANDLE)> close;
};

std::vector<HandleKind> AllKinds() {
    static char names[1][TRIMEL_PATH_SIZE] = {"in.grec"};
    static int32_t channels[1] = {0};
    static TRIMEL_WINDOW windows[1] = {0};
    static int32_t widths[1], heights[1];
    return {
        {"playback",
         [](TRIMEL_HANDLE *h) {
             return TRIMEL_OpenFile(nullptr, names, channels, windows, 1, nullptr, 0, 0, h);
         },
         TRIMEL_CloseFile},
        {"playback from lists",
         [](TRIMEL_HANDLE *h) { return TRIMEL_OpenFileEx(nullptr, "in.grec", "0", "0", 1, h); },
         TRIMEL_CloseFile},
        {"conversion",
         [](TRIMEL_HANDLE *h) {
             return TRIMEL_OpenConvert("p", names, channels, 1, 0, 0, nullptr, 0, widths, heights,
                                       h);
         },
         TRIMEL_CloseConvert},
        {"conversion from texts",
         [](TRIMEL_HANDLE *h) {
             return TRIMEL_OpenConvertEx("p", "in.grec", "0", 1, 0, 0, "", 0, widths, heights, h);
         },
         TRIMEL_CloseConvert},
        {"merge",
         [](TRIMEL_HANDLE *h) {
             return TRIMEL_OpenConvertMerge("p", names, 0, 1, 1, nullptr, 0, h);
         },
         TRIMEL_CloseConvert},
        {"separation",
         [](TRIMEL_HANDLE *h) {
             return TRIMEL_OpenGPSDataSeparation(nullptr, "in.grec", 0, nullptr, h);
         },
         TRIMEL_CloseSeparation},
    };
}

TEST_F(ExportLayer, HandleIsStoredOnlyOnSuccessAndDestroyedOnFailureOrClose) {
    for (const HandleKind &kind : AllKinds()) {
        SCOPED_TRACE(kind.name);
        HandleProbe::Reset();

        HandleProbe::openResult = 5;  // e.g. a plugin's open result
        TRIMEL_HANDLE h = kUntouched;
        EXPECT_EQ(kind.open(&h), 5);
        EXPECT_EQ(h, kUntouched);
        EXPECT_EQ(HandleProbe::live, 0);

        HandleProbe::throwNext = true;  // the open throws: nothing may escape or leak
        EXPECT_EQ(kind.open(&h), 1);
        EXPECT_EQ(h, kUntouched);
        EXPECT_EQ(HandleProbe::live, 0);

        EXPECT_EQ(kind.open(nullptr), 1) << "no out pointer: nothing is built";
        EXPECT_EQ(HandleProbe::live, 0);

        HandleProbe::openResult = 0;
        ASSERT_EQ(kind.open(&h), 0);
        EXPECT_NE(h, kUntouched);
        EXPECT_EQ(HandleProbe::live, 1);
        EXPECT_EQ(kind.close(h), HandleProbe::kResult);
        EXPECT_EQ(HandleProbe::closes, 1);
        EXPECT_EQ(HandleProbe::live, 0);
        EXPECT_EQ(kind.close(nullptr), 1);
    }
}

TEST_F(ExportLayer, OpenFileRejectsCountsAndArraysBeforeBuilding) {
    char names[1][TRIMEL_PATH_SIZE] = {"a"};
    int32_t channels[1] = {0};
    TRIMEL_WINDOW windows[1] = {0};
    TRIMEL_HANDLE h = kUntouched;
    for (int32_t count : {0, -1, 11})
        EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, channels, windows, count, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, nullptr, channels, windows, 1, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, nullptr, windows, 1, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFile(nullptr, names, channels, nullptr, 1, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(h, kUntouched);
    EXPECT_TRUE(HandleProbe::last.empty()) << "nothing was opened";
}

TEST_F(ExportLayer, OpenFileHandsItsArgumentsOn) {
    char names[2][TRIMEL_PATH_SIZE] = {"a.grec", "b.grec"};
    int32_t channels[2] = {3, 4};
    TRIMEL_WINDOW windows[2] = {0x1400001, 0x1400002};
    TRIMEL_OPENPARAM params[1] = {{"key=value"}};
    TRIMEL_HANDLE h = nullptr;
    ASSERT_EQ(TRIMEL_OpenFile("libfolix_kwn.so", names, channels, windows, 2, params, 1, 9, &h), 0);
    const CMulPlay::OpenArgs &a = CMulPlay::opened;
    EXPECT_EQ(a.plugin, "libfolix_kwn.so");
    EXPECT_EQ(a.names, (std::vector<std::string>{"a.grec", "b.grec"}));
    EXPECT_EQ(a.channels, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(a.windows, (std::vector<TRIMEL_WINDOW>{0x1400001, 0x1400002}));
    EXPECT_EQ(a.params, params);
    EXPECT_EQ(a.paramCount, 1);
    EXPECT_EQ(a.openFlag, 9);
    TRIMEL_CloseFile(h);

    // A record count without records would send the plugin reading through a null pointer.
    ASSERT_EQ(TRIMEL_OpenFile(nullptr, names, channels, windows, 1, nullptr, 4, 0, &h), 0);
    EXPECT_EQ(CMulPlay::opened.plugin, "<null>");
    EXPECT_EQ(CMulPlay::opened.paramCount, 0);
    TRIMEL_CloseFile(h);
}

TEST_F(ExportLayer, OpenFileExTurnsTheListsIntoChannels) {
    TRIMEL_HANDLE h = kUntouched;
    EXPECT_EQ(TRIMEL_OpenFileEx(nullptr, nullptr, "1", "66", 1, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFileEx(nullptr, "a", nullptr, "66", 1, &h), 1);
    EXPECT_EQ(TRIMEL_OpenFileEx(nullptr, "a", "1", nullptr, 1, &h), 1);
    EXPECT_EQ(h, kUntouched);
    EXPECT_TRUE(HandleProbe::last.empty());

    ASSERT_EQ(TRIMEL_OpenFileEx(nullptr, "/r/one.grec;/r/two.grec", "1;2", "66;77", 2, &h), 0);
    const CMulPlay::OpenArgs &a = CMulPlay::opened;
    EXPECT_EQ(a.names, (std::vector<std::string>{"/r/one.grec", "/r/two.grec"}));
    EXPECT_EQ(a.channels, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(a.windows, (std::vector<TRIMEL_WINDOW>{66, 77}));
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.params, nullptr);
    EXPECT_EQ(a.paramCount, 0);
    EXPECT_EQ(a.openFlag, 0);
    TRIMEL_CloseFile(h);

    // The count, not the number of items, says how many channels open; missing items are
    // empty names and zeros, unreadable numbers are 0.
    ASSERT_EQ(TRIMEL_OpenFileEx("p", "a;b;c", "x7", "5;", 3, &h), 0);
    EXPECT_EQ(a.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.channels, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(a.windows, (std::vector<TRIMEL_WINDOW>{5, 0, 0}));
    TRIMEL_CloseFile(h);
}

TEST_F(ExportLayer, PerChannelFunctionsCheckTheChannelFirst) {
    TRIMEL_HANDLE h = OpenTwoChannels();
    struct Case {
        const char *name;
        std::function<int(int32_t)> call;
        std::string forwardedOn9;
    };
    const std::vector<Case> cases = {
        {"SetPlayRect", [&](int32_t c) { return TRIMEL_SetPlayRect(h, c, 11); },
         "SetPlayRect(9,11)"},
        {"SetMirrorMode", [&](int32_t c) { return TRIMEL_SetMirrorMode(h, c, 1); },
         "SetMirrorMode(9,1)"},
        {"SetZoom", [&](int32_t c) { return TRIMEL_SetZoom(h, c, 1, -2, 3); }, "SetZoom(9,1,-2,3)"},
        {"SetMosaics", [&](int32_t c) { return TRIMEL_SetMosaics(h, c, 1, 2, 3, 4); },
         "SetMosaics(9,1,2,3,4)"},
        {"UpdateMosaics", [&](int32_t c) { return TRIMEL_UpdateMosaics(h, c, 5); },
         "UpdateMosaics(9,5)"},
        {"SetRClickPt", [&](int32_t c) { return TRIMEL_SetRClickPt(h, c, 6, 7); },
         "SetRClickPt(9,6,7)"},
        {"SetOffsetStart", [&](int32_t c) { return TRIMEL_SetOffsetStart(h, c, 1, 2, 3); },
         "SetOffsetStart(9,1,2,3)"},
        {"SetOffsetEnd", [&](int32_t c) { return TRIMEL_SetOffsetEnd(h, c, 4, 5); },
         "SetOffsetEnd(9,4,5)"},
        {"SplitScreen", [&](int32_t c) { return TRIMEL_SplitScreen(h, c, 2); }, "SplitScreen(9,2)"},
        {"SetSplitScreenSound", [&](int32_t c) { return TRIMEL_SetSplitScreenSound(h, c, 3); },
         "SetSplitScreenSound(9,3)"},
        {"CaptureBMP", [&](int32_t c) { return TRIMEL_CaptureBMP(h, c, "/tmp/x.bmp"); },
         "CaptureBMP(9,/tmp/x.bmp)"},
        {"CaptureJPEG", [&](int32_t c) { return TRIMEL_CaptureJPEG(h, c, "/tmp/x.jpg"); },
         "CaptureJPEG(9,/tmp/x.jpg)"},
        {"ReadFirstGPSInfo",
         [&](int32_t c) {
             TRIMEL_GPSRECORD r;
             return TRIMEL_ReadFirstGPSInfo(h, c, 50, &r);
         },
         "ReadFirstGPSInfo(9,50)"},
        {"GetVideoSize",
         [&](int32_t c) {
             int32_t w = 0, ht = 0;
             return TRIMEL_GetVideoSize(h, c, &w, &ht);
         },
         "GetVideoSize(9)"},
        {"ShowOSDText",
         [&](int32_t c) { return TRIMEL_ShowOSDText(h, c, 2, "km/h", 10, 20, 1, 0xff); },
         "ShowOSDText(9,2,km/h,10,20,1,255)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t bad : {10, -2, 1000}) {
            HandleProbe::last.clear();
            EXPECT_EQ(c.call(bad), 1);
            EXPECT_TRUE(HandleProbe::last.empty()) << HandleProbe::last;
        }
        EXPECT_EQ(c.call(9), HandleProbe::kResult) << "the window's result goes to the host";
        EXPECT_EQ(HandleProbe::last, c.forwardedOn9);
    }
    // Only the on-screen text accepts -1 (every channel).
    HandleProbe::last.clear();
    EXPECT_EQ(TRIMEL_SetZoom(h, -1, 1, 2, 3), 1);
    EXPECT_EQ(TRIMEL_ShowOSDText(h, -1, 0, "", 0, 0, 0, 0), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "ShowOSDText(-1,0,,0,0,0,0)");
    TRIMEL_CloseFile(h);
}

TEST_F(ExportLayer, HandleFunctionsForwardAndGuardOutPointers) {
    TRIMEL_HANDLE h = OpenTwoChannels();
    int32_t ms = -1;
    EXPECT_EQ(TRIMEL_GetPlayTime(h, &ms), HandleProbe::kResult);
    EXPECT_EQ(ms, 1234);
    EXPECT_EQ(TRIMEL_SetPlayTime(h, -1000), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetPlayTime(-1000)");
    EXPECT_EQ(TRIMEL_SetEndCallBack(h, 42, [](int32_t, TRIMEL_USER) {}), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetEndCallBack(42,1)");
    EXPECT_EQ(TRIMEL_SetMsgInitDraw(h, 0x2a00007, 0x401), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetMsgInitDraw(44040199,1025)");
    EXPECT_EQ(TRIMEL_IsPause(h), 1);

    HandleProbe::last.clear();
    int32_t w = 0;
    TRIMEL_FILEINFO info;
    TRIMEL_TERMINALINFO terminal;
    EXPECT_EQ(TRIMEL_GetPlayTime(h, nullptr), 1);
    EXPECT_EQ(TRIMEL_GetVideoSize(h, 0, &w, nullptr), 1);
    EXPECT_EQ(TRIMEL_GetVideoSize(h, 0, nullptr, &w), 1);
    EXPECT_EQ(TRIMEL_ReadFirstGPSInfo(h, 0, 10, nullptr), 1);
    EXPECT_EQ(TRIMEL_GetFileInfo(nullptr, &info), 1);
    EXPECT_EQ(TRIMEL_GetFileInfo(h, nullptr), 1);
    EXPECT_EQ(TRIMEL_GetTerminalInfo(h, nullptr), 1);
    EXPECT_EQ(TRIMEL_GetTerminalInfo(nullptr, &terminal), 1);
    EXPECT_EQ(TRIMEL_GetIOName(h, nullptr), 1);
    EXPECT_TRUE(HandleProbe::last.empty()) << HandleProbe::last;

    HandleProbe::throwNext = true;
    EXPECT_EQ(TRIMEL_Play(h), 1) << "an exception becomes the failure code";
    HandleProbe::throwNext = true;
    EXPECT_EQ(TRIMEL_IsPause(h), 0);
    TRIMEL_CloseFile(h);
}

TEST_F(ExportLayer, FileInfoTextHasElevenNumbers) {
    TRIMEL_HANDLE h = OpenTwoChannels();
    TRIMEL_FILEINFO &info = CMulPlay::fileInfo;
    std::memset(&info, 0, sizeof info);
    info.beginTime = {2024, 3, 5, 7, 9, 4, 5, 999};  // day of week 5, 999 ms: not written
    info.durationMs = 125000;
    info.value20 = 0xFFFFFFFFu;  // shown signed
    info.value24 = 17;
    info.beginTimestamp = 1709622245000000ull;
    info.endTimestamp = 1709622370000000ull;
    info.frameRate = 30;
    info.videoCodec = 1;

    char text[TRIMEL_FILEINFO_TEXT_SIZE + 8];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(TRIMEL_GetFileInfoEx(h, text), 0);
    EXPECT_STREQ(text, "202437945,125000,-1,17,1709622245000000,1709622370000000");

    EXPECT_EQ(TRIMEL_GetFileInfoEx(h, nullptr), 1);
    CMulPlay::fileInfoResult = 3;
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(TRIMEL_GetFileInfoEx(h, text), 3);
    EXPECT_EQ(text[0], '#') << "buffer untouched when the record cannot be read";
    TRIMEL_CloseFile(h);
    EXPECT_EQ(TRIMEL_GetFileInfoEx(nullptr, text), 1);
    EXPECT_EQ(text[0], '#');
}

TEST_F(ExportLayer, OpenConvertChecksTheArraysItWillRead) {
    char names[2][TRIMEL_PATH_SIZE] = {"a", "b"};
    int32_t channels[2] = {0, 0}, widths[2] = {0, 0}, heights[2] = {0, 0};
    TRIMEL_HANDLE h = kUntouched;
    struct Bad {
        const char *why;
        int32_t count, soundIndex;
        bool names, channels, widths, heights;
    };
    const Bad cases[] = {
        {"count 0", 0, 0, true, true, true, true},
        {"count 11", 11, 0, true, true, true, true},
        {"sound index = count", 2, 2, true, true, true, true},
        {"negative sound index", 2, -1, true, true, true, true},
        {"no names", 2, 0, false, true, true, true},
        {"no channels", 2, 0, true, false, true, true},
        {"no widths", 2, 0, true, true, false, true},
        {"no heights", 2, 0, true, true, true, false},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.why);
        EXPECT_EQ(
            TRIMEL_OpenConvert("p", b.names ? names : nullptr, b.channels ? channels : nullptr,
                               b.count, 0, b.soundIndex, nullptr, 0, b.widths ? widths : nullptr,
                               b.heights ? heights : nullptr, &h),
            1);
    }
    EXPECT_EQ(TRIMEL_OpenConvertMerge("p", names, 0, 0, 0, nullptr, 0, &h), 1);
    EXPECT_EQ(TRIMEL_OpenConvertMerge("p", nullptr, 0, 2, 0, nullptr, 0, &h), 1);
    EXPECT_EQ(h, kUntouched);
    EXPECT_TRUE(HandleProbe::last.empty());

    ASSERT_EQ(TRIMEL_OpenConvert("p", names, channels, 2, 1, 1, nullptr, 3, widths, heights, &h),
              0);
    EXPECT_EQ(widths[1], 320);
    EXPECT_EQ(CAVConvert::opened.paramCount, 0);
    EXPECT_EQ(CAVConvert::opened.soundIndex, 1);
    TRIMEL_CloseConvert(h);
}

TEST_F(ExportLayer, OpenConvertExReadsItsTexts) {
    int32_t widths[16], heights[16];
    TRIMEL_HANDLE h = kUntouched;
    EXPECT_EQ(TRIMEL_OpenConvertEx(nullptr, "a", "0", 1, 0, 0, "", 0, widths, heights, &h), 1);
    EXPECT_EQ(TRIMEL_OpenConvertEx("p", nullptr, "0", 1, 0, 0, "", 0, widths, heights, &h), 1);
    EXPECT_EQ(TRIMEL_OpenConvertEx("p", "a", nullptr, 1, 0, 0, "", 0, widths, heights, &h), 1);
    EXPECT_EQ(TRIMEL_OpenConvertEx("p", "a", "0", 1, 0, 0, nullptr, 0, widths, heights, &h), 1);
    EXPECT_EQ(h, kUntouched);

    const std::string longName(40, 'n');
    const std::string selector = longName + ";1;2;3;4";
    ASSERT_EQ(TRIMEL_OpenConvertEx(selector.c_str(), "one.grec;two.grec", "2;x3", 2, 1, 1,
                                   "first;second", 2, widths, heights, &h),
              0);
    const CAVConvert::OpenArgs &a = CAVConvert::opened;
    EXPECT_EQ(a.selector, longName.substr(0, 31));
    EXPECT_EQ(a.names, (std::vector<std::string>{"one.grec", "two.grec"}));
    EXPECT_EQ(a.channels, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(a.params, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(a.encode, 1);
    EXPECT_EQ(a.soundIndex, 1);
    EXPECT_FALSE(a.fitTiles);
    TRIMEL_CloseConvert(h);

    // TRIMEL_OpenConvertFit is the side-by-side open asking for pictures of other sizes to fit.
    const char fitNames[2][TRIMEL_PATH_SIZE] = {"front.mp4", "rear.mp4"};
    const int32_t fitChannels[2] = {0, 0};
    ASSERT_EQ(TRIMEL_OpenConvertFit(nullptr, fitNames, fitChannels, 2, 1, 0, nullptr, 0, widths,
                                    heights, &h),
              0);
    EXPECT_TRUE(a.fitTiles);
    EXPECT_EQ(a.names, (std::vector<std::string>{"front.mp4", "rear.mp4"}));
    TRIMEL_CloseConvert(h);

    // paramCount is handed on as given, within the ten slots; a zero count leaves the text
    // unread. Items longer than their slots, or more items than slots, are refused.
    ASSERT_EQ(TRIMEL_OpenConvertEx("p", "a", "0", 1, 0, 0, "a;b", 50, widths, heights, &h), 0);
    EXPECT_EQ(a.paramCount, 10);
    ASSERT_EQ(a.params.size(), 10u);
    EXPECT_EQ(a.params[1], "b");
    EXPECT_EQ(a.params[2], "");
    TRIMEL_CloseConvert(h);
    const std::string longParam(40, 'q'), longPath(260, 'n');
    std::string manyNames = "a";
    for (int i = 0; i < 16; ++i) manyNames += ";a";
    HandleProbe::Reset();
    h = kUntouched;
    EXPECT_EQ(TRIMEL_OpenConvertEx("p", "a", "0", 1, 0, 0, (longParam + ";b").c_str(), 2, widths,
                                   heights, &h),
              1);
    EXPECT_EQ(TRIMEL_OpenConvertEx("p", longPath.c_str(), "0", 1, 0, 0, "", 0, widths, heights, &h),
              1);
    EXPECT_EQ(
        TRIMEL_OpenConvertEx("p", manyNames.c_str(), "0", 1, 0, 0, "", 0, widths, heights, &h), 1);
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(HandleProbe::live, 0);
    ASSERT_EQ(TRIMEL_OpenConvertEx("p", "a", "0", 1, 0, 0, "x;y", 0, widths, heights, &h), 0);
    EXPECT_EQ(a.paramCount, 0);
    TRIMEL_CloseConvert(h);

    // An empty selector gives an empty plugin name, which the open is left to refuse.
    HandleProbe::openResult = 1;
    EXPECT_EQ(TRIMEL_OpenConvertEx("", "a", "0", 1, 0, 0, "", 0, widths, heights, &h), 1);
    EXPECT_EQ(a.selector, "");
}

TEST_F(ExportLayer, ConversionAndSeparationForward) {
    char names[1][TRIMEL_PATH_SIZE] = {"a"};
    int32_t channels[1] = {0}, w[1], ht[1];
    TRIMEL_HANDLE c = nullptr;
    ASSERT_EQ(TRIMEL_OpenConvert("p", names, channels, 1, 0, 0, nullptr, 0, w, ht, &c), 0);
    EXPECT_EQ(TRIMEL_StartConvert(c, 1000, -1, "/tmp/out.avi", 99), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "Start(1000,-1,/tmp/out.avi,99)");
    HandleProbe::last.clear();
    EXPECT_EQ(TRIMEL_StartConvert(c, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(HandleProbe::last.empty());
    EXPECT_EQ(TRIMEL_SetConvertCallBack(c, 8, nullptr), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetCallBack(8,0)");
    EXPECT_EQ(TRIMEL_SetConvertPause(c, 0), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetPause(0)");
    int32_t first = 0, last = 0;
    EXPECT_EQ(TRIMEL_GetConvertDurations(c, &first, &last), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "GetDurations(1,1)");
    EXPECT_EQ(first, 1500);
    EXPECT_EQ(last, 2500);
    EXPECT_EQ(TRIMEL_StopConvert(c), HandleProbe::kResult);
    // The reason text is cut to the caller's buffer and always ends with a zero.
    char reason[5] = "xxxx";
    EXPECT_EQ(TRIMEL_GetConvertError(c, reason, int32_t(sizeof reason)), 0);
    EXPECT_STREQ(reason, "disk");
    EXPECT_EQ(TRIMEL_GetConvertError(c, reason, 0), 1);
    EXPECT_EQ(TRIMEL_GetConvertError(c, nullptr, 5), 1);
    EXPECT_EQ(TRIMEL_SetConvertOverlay(c, TRIMEL_OVERLAY_TIME), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "SetOverlay(1)");
    TRIMEL_MARKVERDICT verdict{};
    EXPECT_EQ(TRIMEL_GetConvertVerdict(c, &verdict), 0);
    EXPECT_EQ(HandleProbe::last, "Verdict()");
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 2, 0, 1}),
              (std::vector<uint32_t>{uint32_t(verdict.marked), verdict.frames, verdict.good,
                                     verdict.missing, verdict.bad}));
    EXPECT_STREQ(verdict.text, "3 frames: 2 with good marks");
    EXPECT_EQ(TRIMEL_GetConvertVerdict(c, nullptr), 1);
    TRIMEL_CloseConvert(c);

    TRIMEL_HANDLE s = kUntouched;
    EXPECT_EQ(TRIMEL_OpenGPSDataSeparation("p", nullptr, 0, nullptr, &s), 1);
    EXPECT_EQ(s, kUntouched);
    TRIMEL_OPENPARAM param = {"mode=gps"};
    ASSERT_EQ(TRIMEL_OpenGPSDataSeparation("p", "in.grec", 2, &param, &s), 0);
    EXPECT_EQ(HandleProbe::last, "Open(p,in.grec,2,mode=gps)");
    EXPECT_EQ(TRIMEL_SetGPSDataFrameCallBack(s, 3, nullptr), HandleProbe::kResult);
    EXPECT_EQ(TRIMEL_StartSeparation(s), HandleProbe::kResult);
    EXPECT_EQ(HandleProbe::last, "Start()");
    EXPECT_EQ(TRIMEL_StopSeparation(s), HandleProbe::kResult);
    TRIMEL_CloseSeparation(s);
}

}  // namespace
