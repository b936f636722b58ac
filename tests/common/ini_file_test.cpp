// Settings-file reading: case rules, defaults, cutting and the integer digits rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform/ini_file.h"

namespace {

std::string WriteIni(const std::string &name, const std::string &text) {
    const std::filesystem::path folder = std::filesystem::path(TRIMEL_TEST_TMP) / "common_ini";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(IniFile, StringsAreFoundCaseInsensitivelyAndCutToTheCallersLength) {
    const std::string path =
        WriteIni("strings.ini",
                 "[Config]\nFolix = .grec-a.so;.mp4-b.so;\nEmpty=\nspaced = a ;b  \n"
                 "[other]\nfolix=wrong\n[CONFIG]\nFOLIX=second\n");
    EXPECT_EQ(trimel::IniReadString("CONFIG", "FOLIX", "dflt", path), ".grec-a.so;.mp4-b.so;");
    EXPECT_EQ(trimel::IniReadString("config", "empty", "dflt", path), "");
    EXPECT_EQ(trimel::IniReadString("config", "spaced", "dflt", path), "a ;b");
    EXPECT_EQ(trimel::IniReadString("CONFIG", "missing", "dflt", path), "dflt");
    EXPECT_EQ(trimel::IniReadString("NOSECTION", "FOLIX", "dflt", path), "dflt");
    EXPECT_EQ(trimel::IniReadString("CONFIG", "FOLIX", "dflt", path + ".missing"), "dflt");

    char small[6];
    EXPECT_EQ(trimel::IniReadString("CONFIG", "FOLIX", "", small, sizeof small, path.c_str()), 5u);
    EXPECT_STREQ(small, ".grec");
    char one[1] = {'z'};
    EXPECT_EQ(trimel::IniReadString("CONFIG", "FOLIX", "", one, 1, path.c_str()), 0u);
    EXPECT_EQ(one[0], '\0');
}

TEST(IniFile, FileIsReadAfreshAtEveryCall) {
    const std::string path = WriteIni("fresh.ini", "[LOG]\nLEVEL=2\n");
    EXPECT_EQ(trimel::IniReadInt("LOG", "LEVEL", 9, path.c_str()), 2);
    WriteIni("fresh.ini", "[LOG]\nLEVEL=3\n");
    EXPECT_EQ(trimel::IniReadInt("LOG", "LEVEL", 9, path.c_str()), 3);
}

TEST(IniFile, IntegersFollowTheDigitsRule) {
    const std::string path =
        WriteIni("ints.ini",
                 "[s]\nplain=42\nsigned=-17\nplus=+8\ntrail=12abc\nletters=abc\nempty=\n"
                 "spaced=  7 9\n");
    struct Case {
        const char *key;
        int expected;
    } cases[] = {{"plain", 42},  {"signed", -17}, {"plus", 8},   {"trail", 12},
                 {"letters", 0}, {"empty", 0},    {"spaced", 7}, {"missing", 55}};
    for (const Case &c : cases)
        EXPECT_EQ(trimel::IniReadInt("S", c.key, 55, path.c_str()), c.expected) << c.key;
}

TEST(IniFile, LongLinesKeepTheirWholeValueAndNoTailBecomesAnEntry) {
    std::string longValue;
    for (int i = 0; i < 60; ++i) longValue += ".e" + std::to_string(i) + "-libfolix_x.so;";
    const std::string path =
        WriteIni("long.ini", "[s]\nlong = " + longValue + "  \n" + std::string(300, 'z') +
                                 "\ntail=" + longValue + "=x\nnext=ok\n");
    EXPECT_EQ(trimel::IniReadString("s", "long", "", path), longValue);
    EXPECT_EQ(trimel::IniReadString("s", "tail", "", path), longValue + "=x");
    EXPECT_EQ(trimel::IniReadString("s", "next", "", path), "ok");
    EXPECT_EQ(trimel::IniReadString("s", "x", "none", path), "none");
}

TEST(IniFile, LineEndsAndPathsThatAreNotFiles) {
    const std::string path = WriteIni("ends.ini", "[s]\r\ncrlf = a b\r\nlast=end");
    EXPECT_EQ(trimel::IniReadString("s", "crlf", "", path), "a b");
    EXPECT_EQ(trimel::IniReadString("s", "last", "", path), "end");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    EXPECT_EQ(trimel::IniReadString("s", "last", "dflt", folder), "dflt");
    EXPECT_EQ(trimel::IniReadInt("s", "last", 4, "/dev/null"), 4);
}

}  // namespace
