// libtrimel.so as a host sees it: loaded with dlopen, its exported symbol set, and the
// exports' answers to null handles, bad arguments and the compatibility stubs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "trimel.h"

extern "C" int TrimelHeaderFromC(void);

namespace {

const std::string kLibrary = std::string(TRIMEL_LIB_DIR) + "/libtrimel.so";

// Every identifier that follows marker in text (e.g. the names after "TRIMEL_API int ").
std::set<std::string> NamesAfter(const std::string &text, const std::string &marker) {
    std::set<std::string> names;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        size_t begin = at + marker.size();
        size_t end = begin;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        if (end > begin) names.insert(text.substr(begin, end - begin));
    }
    return names;
}

// The last word of every line: the symbol names of nm's output.
std::set<std::string> LastWords(const std::string &text) {
    std::set<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t end = line.find_last_not_of(" \t");
        if (end == std::string::npos) continue;
        size_t begin = line.find_last_of(" \t", end);
        words.insert(line.substr(begin == std::string::npos ? 0 : begin + 1, end - begin));
    }
    return words;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ExportedSymbols, ExactlyTheSeventySevenFunctionsOfTheHeader) {
    const std::set<std::string> declared = NamesAfter(
        ReadFile(std::string(TRIMEL_SOURCE_DIR) + "/include/trimel.h"), "TRIMEL_API int ");
    std::set<std::string> listed;
    for (const std::string &line :
         LastWords(ReadFile(std::string(TRIMEL_SOURCE_DIR) + "/src/api/libtrimel.map")))
        if (line.rfind("TRIMEL_", 0) == 0 && line.back() == ';')
            listed.insert(line.substr(0, line.size() - 1));
    EXPECT_EQ(declared.size(), 77u);
    EXPECT_EQ(declared, listed);

    // Every defined dynamic symbol, whatever its name: only the host interface may be there.
    std::string nm;
    ASSERT_EQ(trimel_test::RunProgram({"nm", "-D", "--defined-only", kLibrary}, &nm), 0);
    ASSERT_FALSE(nm.empty()) << "nm gave nothing for " << kLibrary;
    const std::set<std::string> exported = LastWords(nm);
    EXPECT_EQ(exported, declared);
}

TEST(HostHeader, CompilesAsC) { EXPECT_EQ(TrimelHeaderFromC(), 1); }

// The library stays loaded until the process ends, as in a host: unloading it would orphan
// what its media dependencies allocate at load, which the leak checker then reports.
class Exports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        lib_ = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    template <typename Fn>
    static Fn Get(const char *name) {
        void *p = dlsym(lib_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<Fn>(p);
    }
    static inline void *lib_ = nullptr;
};

// Resolves an export from the loaded library with the type the header declares.
#define EXPORT(name) Get<decltype(&name)>(#name)

TEST_F(Exports, NullHandlesAreRefused) {
    int32_t i = 0;
    char text[TRIMEL_FILEINFO_TEXT_SIZE] = "untouched";
    TRIMEL_FILEINFO info;
    TRIMEL_TERMINALINFO terminal;
    TRIMEL_GPSRECORD gps;
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"CloseFile", [&] { return EXPORT(TRIMEL_CloseFile)(nullptr); }},
        {"Play", [&] { return EXPORT(TRIMEL_Play)(nullptr); }},
        {"Stop", [&] { return EXPORT(TRIMEL_Stop)(nullptr); }},
        {"Pause", [&] { return EXPORT(TRIMEL_Pause)(nullptr, 1); }},
        {"SetPlayRate", [&] { return EXPORT(TRIMEL_SetPlayRate)(nullptr, 2); }},
        {"SetPlayTime", [&] { return EXPORT(TRIMEL_SetPlayTime)(nullptr, 0); }},
        {"GetPlayTime", [&] { return EXPORT(TRIMEL_GetPlayTime)(nullptr, &i); }},
        {"PlayFirstFrame", [&] { return EXPORT(TRIMEL_PlayFirstFrame)(nullptr); }},
        {"PlayOneFrame", [&] { return EXPORT(TRIMEL_PlayOneFrame)(nullptr, 0, 0); }},
        {"SetFrameMode", [&] { return EXPORT(TRIMEL_SetFrameMode)(nullptr, 1); }},
        {"SetPlayMode", [&] { return EXPORT(TRIMEL_SetPlayMode)(nullptr, 0, 1); }},
        {"ReadInfoFrame", [&] { return EXPORT(TRIMEL_ReadInfoFrame)(nullptr); }},
        {"GetFileInfo", [&] { return EXPORT(TRIMEL_GetFileInfo)(nullptr, &info); }},
        {"GetFileInfoEx", [&] { return EXPORT(TRIMEL_GetFileInfoEx)(nullptr, text); }},
        {"GetTerminalInfo", [&] { return EXPORT(TRIMEL_GetTerminalInfo)(nullptr, &terminal); }},
        {"GetIOName", [&] { return EXPORT(TRIMEL_GetIOName)(nullptr, text); }},
        {"GetVideoSize", [&] { return EXPORT(TRIMEL_GetVideoSize)(nullptr, 0, &i, &i); }},
        {"ReadFirstGPSInfo", [&] { return EXPORT(TRIMEL_ReadFirstGPSInfo)(nullptr, 0, 5, &gps); }},
        {"PlaySound", [&] { return EXPORT(TRIMEL_PlaySound)(nullptr, 0); }},
        {"StopSound", [&] { return EXPORT(TRIMEL_StopSound)(nullptr); }},
        {"SetVolume", [&] { return EXPORT(TRIMEL_SetVolume)(nullptr, 50); }},
        {"AdjustedWnd", [&] { return EXPORT(TRIMEL_AdjustedWnd)(nullptr); }},
        {"ShowOSDText", [&] { return EXPORT(TRIMEL_ShowOSDText)(nullptr, 0, 0, "x", 0, 0, 0, 0); }},
        {"SetPlayRect", [&] { return EXPORT(TRIMEL_SetPlayRect)(nullptr, 0, 1); }},
        {"SetMirrorMode", [&] { return EXPORT(TRIMEL_SetMirrorMode)(nullptr, 0, 1); }},
        {"SetZoom", [&] { return EXPORT(TRIMEL_SetZoom)(nullptr, 0, 1, 2, 3); }},
        {"SetMosaics", [&] { return EXPORT(TRIMEL_SetMosaics)(nullptr, 0, 1, 2, 3, 4); }},
        {"UpdateMosaics", [&] { return EXPORT(TRIMEL_UpdateMosaics)(nullptr, 0, 1); }},
        {"SetRClickPt", [&] { return EXPORT(TRIMEL_SetRClickPt)(nullptr, 0, 1, 2); }},
        {"SetOffsetStart", [&] { return EXPORT(TRIMEL_SetOffsetStart)(nullptr, 0, 1, 2, 3); }},
        {"SetOffsetEnd", [&] { return EXPORT(TRIMEL_SetOffsetEnd)(nullptr, 0, 1, 2); }},
        {"SplitScreen", [&] { return EXPORT(TRIMEL_SplitScreen)(nullptr, 0, 1); }},
        {"SetSplitScreenSound", [&] { return EXPORT(TRIMEL_SetSplitScreenSound)(nullptr, 0, 1); }},
        {"SetEndCallBack", [&] { return EXPORT(TRIMEL_SetEndCallBack)(nullptr, 1, nullptr); }},
        {"SetInfoFrameCallBack",
         [&] { return EXPORT(TRIMEL_SetBFrameCallBack)(nullptr, 1, nullptr); }},
        {"SetDecCallBack", [&] { return EXPORT(TRIMEL_SetDecCallBack)(nullptr, 1, nullptr); }},
        {"SetDisplayCallBack", [&] { return EXPORT(TRIMEL_SetDisplayCallBack)(nullptr, 1, 2); }},
        {"SetMsgInitDraw", [&] { return EXPORT(TRIMEL_SetMsgInitDraw)(nullptr, 1, 2); }},
        {"CaptureBMP", [&] { return EXPORT(TRIMEL_CaptureBMP)(nullptr, 0, "/tmp/c.bmp"); }},
        {"CaptureJPEG", [&] { return EXPORT(TRIMEL_CaptureJPEG)(nullptr, 0, "/tmp/c.jpg"); }},
        {"SetConvertCallBack",
         [&] { return EXPORT(TRIMEL_SetConvertCallBack)(nullptr, 1, nullptr); }},
        {"GetConvertDurations",
         [&] { return EXPORT(TRIMEL_GetConvertDurations)(nullptr, nullptr, nullptr); }},
        {"SetConvertPause", [&] { return EXPORT(TRIMEL_SetConvertPause)(nullptr, 0); }},
        {"StartConvert", [&] { return EXPORT(TRIMEL_StartConvert)(nullptr, 0, 0, "o.avi", 0); }},
        {"StopConvert", [&] { return EXPORT(TRIMEL_StopConvert)(nullptr); }},
        {"CloseConvert", [&] { return EXPORT(TRIMEL_CloseConvert)(nullptr); }},
        {"GetConvertError",
         [&] {
             char text[8];
             return EXPORT(TRIMEL_GetConvertError)(nullptr, text, int32_t(sizeof text));
         }},
        {"SetConvertOverlay", [&] { return EXPORT(TRIMEL_SetConvertOverlay)(nullptr, 1); }},
        {"GetConvertVerdict",
         [&] {
             TRIMEL_MARKVERDICT verdict;
             return EXPORT(TRIMEL_GetConvertVerdict)(nullptr, &verdict);
         }},
        {"SetGPSDataMsgCallBack",
         [&] { return EXPORT(TRIMEL_SetGPSDataMsgCallBack)(nullptr, 1, nullptr); }},
        {"SetGPSDataFrameCallBack",
         [&] { return EXPORT(TRIMEL_SetGPSDataFrameCallBack)(nullptr, 1, nullptr); }},
        {"StartSeparation", [&] { return EXPORT(TRIMEL_StartSeparation)(nullptr); }},
        {"StopSeparation", [&] { return EXPORT(TRIMEL_StopSeparation)(nullptr); }},
        {"CloseSeparation", [&] { return EXPORT(TRIMEL_CloseSeparation)(nullptr); }},
    };
    for (const auto &[name, call] : calls) EXPECT_EQ(call(), 1) << name;
    EXPECT_EQ(EXPORT(TRIMEL_IsPause)(nullptr), 0);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(Exports, StubsKeepTheirFixedAnswers) {
    EXPECT_EQ(EXPORT(TRIMEL_SetDDrawParam)(7), 0);
    EXPECT_EQ(EXPORT(TRIMEL_SetDxva2Mode)(1), 0);
    EXPECT_EQ(EXPORT(TRIMEL_SetMinPlayRate)(0, 0), 1);
    EXPECT_EQ(EXPORT(TRIMEL_SetMinPlayRate)(-3, 9), 1);
    EXPECT_EQ(EXPORT(TRIMEL_PlayOneByOne)(0), 1);
    EXPECT_EQ(EXPORT(TRIMEL_PlayOneByOne)(5), 0);
    EXPECT_EQ(EXPORT(TRIMEL_PlayOneByOne)(-1), 0);
}

TEST_F(Exports, SettingsAndLifeAlwaysSucceed) {
    EXPECT_EQ(EXPORT(TRIMEL_UnInitialize)(), 0) << "without a preceding TRIMEL_Initialize";
    EXPECT_EQ(EXPORT(TRIMEL_UnInitialize)(), 0);
    EXPECT_EQ(EXPORT(TRIMEL_SetCorvaneWatermark)(1), 0) << "before TRIMEL_Initialize";
    EXPECT_EQ(EXPORT(TRIMEL_SetVideoParam)(1), 0);
    EXPECT_EQ(EXPORT(TRIMEL_Initialize)(), 0);
    EXPECT_EQ(EXPORT(TRIMEL_Initialize)(), 0);
    EXPECT_EQ(EXPORT(TRIMEL_UnInitialize)(), 0);
    EXPECT_EQ(EXPORT(TRIMEL_SetVideoParam)(0), 0);
    EXPECT_EQ(EXPORT(TRIMEL_SetCorvaneWatermark)(0), 0);
}

TEST_F(Exports, FailedOpensHandOutNoHandle) {
    TRIMEL_HANDLE const untouched = reinterpret_cast<TRIMEL_HANDLE>(0x77);
    TRIMEL_HANDLE h = untouched;
    const std::string missing = std::string(TRIMEL_TEST_TMP) + "/no-such-recording.grec";
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], sizeof names[0], "%s", missing.c_str());
    int32_t channels[1] = {0}, widths[1] = {0}, heights[1] = {0};
    TRIMEL_WINDOW windows[1] = {0};

    EXPECT_EQ(EXPORT(TRIMEL_OpenFile)(nullptr, names, channels, windows, 0, nullptr, 0, 0, &h), 1);
    EXPECT_EQ(EXPORT(TRIMEL_OpenFileEx)(nullptr, nullptr, "0", "0", 1, &h), 1);
    EXPECT_EQ(EXPORT(TRIMEL_OpenFileEx)(nullptr, "a", nullptr, "0", 1, &h), 1);
    EXPECT_EQ(EXPORT(TRIMEL_OpenFileEx)(nullptr, "a", "0", nullptr, 1, &h), 1);
    EXPECT_EQ(EXPORT(TRIMEL_OpenConvertEx)(nullptr, "a", "0", 1, 0, 0, "", 0, widths, heights, &h),
              1);
    EXPECT_EQ(EXPORT(TRIMEL_GetFileInfoEx)(nullptr, nullptr), 1);

    // A recording no plugin can open.
    EXPECT_NE(EXPORT(TRIMEL_OpenFile)(nullptr, names, channels, windows, 1, nullptr, 0, 0, &h), 0);
    EXPECT_NE(EXPORT(TRIMEL_OpenFileEx)(nullptr, missing.c_str(), "0", "0", 1, &h), 0);
    EXPECT_NE(EXPORT(TRIMEL_OpenConvert)(nullptr, names, channels, 1, 0, 0, nullptr, 0, widths,
                                         heights, &h),
              0);
    EXPECT_NE(EXPORT(TRIMEL_OpenConvertMerge)(nullptr, names, 0, 1, 0, nullptr, 0, &h), 0);
    EXPECT_NE(EXPORT(TRIMEL_OpenGPSDataSeparation)(nullptr, missing.c_str(), 0, nullptr, &h), 0);
    EXPECT_EQ(h, untouched);
}

}  // namespace
