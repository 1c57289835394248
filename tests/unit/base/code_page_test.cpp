#include "base/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrane {
namespace {

struct EncodeCase {
  const char* name;
  std::string text;
  uint32_t code_page;
  std::optional<std::string> expected;
};

class EncodeCodePage : public ::testing::TestWithParam<EncodeCase> {};

// Run natively (the C library's tables) and under Wine (WideCharToMultiByte): both must
// give the bytes cmd.exe reads back as the same text, or refuse.
TEST_P(EncodeCodePage, GivesTheCodePagesBytesOrRefuses) {
  EXPECT_EQ(encode_code_page(GetParam().text, GetParam().code_page), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeCodePage,
    ::testing::Values(
        EncodeCase{"AsciiUnchangedIn936", "copy /Y \"C:\\a b\\%%x\" >nul\r\n", 936,
                   "copy /Y \"C:\\a b\\%%x\" >nul\r\n"},
        EncodeCase{"AsciiUnchangedIn437", "C:\\Users\\ana", 437, "C:\\Users\\ana"},
        EncodeCase{"ChineseAsGbk", "C:\\测试\\a.txt", 936, "C:\\\xB2\xE2\xCA\xD4\\a.txt"},
        EncodeCase{"ChineseUserWithSpace", "C:\\users\\张三 test\\下载", 936,
                   "C:\\users\\\xD5\xC5\xC8\xFD test\\\xCF\xC2\xD4\xD8"},
        EncodeCase{"LatinInOem850", "C:\\Users\\José", 850, "C:\\Users\\Jos\x82"},
        EncodeCase{"Utf8CodePageKeepsTheText", "C:\\下载 한국", kCodePageUtf8,
                   "C:\\下载 한국"},
        EncodeCase{"KoreanNotIn936", "C:\\下载 한국\\a", 936, std::nullopt},
        EncodeCase{"EmojiNotIn936", "C:\\\xF0\x9F\x98\x80", 936, std::nullopt},
        // A best-fit look-alike ("a") would name another file.
        EncodeCase{"NoBestFitLookAlike", "C:\\Bär", 936, std::nullopt},
        EncodeCase{"ChineseNotInOem437", "C:\\测试", 437, std::nullopt},
        EncodeCase{"InvalidUtf8", "C:\\\xFF", 936, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrane
