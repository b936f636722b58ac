// Text lists cut into fixed slots, the atoi rule, and the file-information text.
#include "api/text_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "api/file_info_text.h"

namespace {

TEST(TextLists, ParseIntegerFollowsTheAtoiRule) {
    const struct {
        const char *text;
        int64_t value;
    } cases[] = {
        {"42", 42},
        {"  \t-7x", -7},
        {"+3", 3},
        {"x7", 0},
        {"", 0},
        {"-", 0},
        {"1 2", 1},
        {"007", 7},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const auto &c : cases) EXPECT_EQ(CTextLists::ParseInteger(c.text), c.value) << c.text;
    EXPECT_EQ(CTextLists::ParseInteger(nullptr), 0);
}

TEST(TextLists, SlotsTakeSixteenItemsCutToTheirSize) {
    constexpr size_t kSlots = 16, kSize = 260, kGuard = 64;
    std::string text;
    for (int i = 0; i < 17; ++i) text += "item" + std::to_string(i) + ";";
    std::string longItem(300, 'L');
    text = longItem + ";" + text;  // 18 items before the trailing ';', 19 with it

    std::string buffer(kSlots * kSize + kGuard, '#');
    EXPECT_EQ(CTextLists::FillSlots(text.c_str(), buffer.data(), kSize, kSlots), kSlots);
    EXPECT_EQ(std::string(buffer.data()), longItem.substr(0, kSize - 1));
    EXPECT_EQ(buffer[kSize - 1], '\0');
    EXPECT_STREQ(buffer.data() + kSize, "item0");
    EXPECT_STREQ(buffer.data() + 15 * kSize, "item14");
    EXPECT_EQ(buffer.substr(kSlots * kSize), std::string(kGuard, '#')) << "written past slot 16";

    // Paths too long for their slot are left out, not cut; the others keep their places.
    buffer.assign(kSlots * kSize + kGuard, '#');
    EXPECT_EQ(CTextLists::FillSlots(text.c_str(), buffer.data(), kSize, kSlots,
                                    CTextLists::LongItems::kLeaveEmpty),
              kSlots);
    EXPECT_EQ(std::string(buffer.data(), kSize), std::string(kSize, '\0'));
    EXPECT_STREQ(buffer.data() + kSize, "item0");
    EXPECT_EQ(buffer.substr(kSlots * kSize), std::string(kGuard, '#')) << "written past slot 16";
}

TEST(TextLists, EmptyItemsKeepTheirPlaces) {
    char slots[4][8];
    std::memset(slots, '#', sizeof slots);
    EXPECT_EQ(CTextLists::FillSlots("a;;b;", &slots[0][0], 8, 4), 4u);
    EXPECT_STREQ(slots[0], "a");
    EXPECT_STREQ(slots[1], "");
    EXPECT_STREQ(slots[2], "b");
    EXPECT_STREQ(slots[3], "") << "a trailing ';' adds a final empty item";

    EXPECT_EQ(CTextLists::FillSlots("", &slots[0][0], 8, 4), 1u) << "empty text: one empty item";
}

TEST(TextLists, NumbersAreReadPerItem) {
    int32_t values[16];
    std::memset(values, 0x7f, sizeof values);
    EXPECT_EQ(CTextLists::FillIntegers("1;x7; 12;-3;4294967296;-4294967296;", values, 16), 7u);
    const int32_t expected[] = {
        1, 0, 12, -3, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_EQ(values[7], 0x7f7f7f7f) << "items beyond the text are left to the caller";

    TRIMEL_WINDOW windows[2] = {9, 9};
    EXPECT_EQ(CTextLists::FillWindows("66;77;88", windows, 2), 2u);
    EXPECT_EQ(windows[0], 66u);
    EXPECT_EQ(windows[1], 77u);
}

TEST(FileInfoText, LongestRecordFitsTheDocumentedBuffer) {
    TRIMEL_FILEINFO info;
    std::memset(&info, 0, sizeof info);
    info.beginTime = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
    info.durationMs = std::numeric_limits<int32_t>::min();
    info.value20 = 0x80000000u;
    info.value24 = 0x80000000u;
    info.beginTimestamp = 0x8000000000000000ull;
    info.endTimestamp = 0x8000000000000000ull;

    char text[TRIMEL_FILEINFO_TEXT_SIZE + 16];
    std::memset(text, '#', sizeof text);
    trimel::FormatFileInfoText(info, text);
    EXPECT_EQ(std::strlen(text), TRIMEL_FILEINFO_TEXT_SIZE - 1u);
    EXPECT_EQ(std::string(text).substr(0, 36), "655356553565535655356553565535,-2147");
    EXPECT_EQ(text[TRIMEL_FILEINFO_TEXT_SIZE], '#');

    std::memset(&info, 0, sizeof info);
    trimel::FormatFileInfoText(info, text);
    EXPECT_STREQ(text, "000000,0,0,0,0,0");
}

}  // namespace
