/*
 * Pins down how a Windows-style command line is split into arguments, how those arguments become
 * UTF-8, and how a line is built that splits back to the same list. A table gives one expected
 * list per quoting form, a second test covers the UTF-16 conversion, and the last test chains all
 * three: join, split, convert, compare. That round trip leans on the splitter and the converter,
 * so when it fails together with a table row, start with the row.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

#include "base/utf.h"

namespace kestrane {
namespace {

struct SplitCase {
  // Doubles as the gtest parameter name through the lambda below the table, so it must be unique
  // and made of letters and digits.
  const char* name;
  std::u16string line;
  std::vector<std::u16string> expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Splits) {
  // The second argument is the program's own path. It shows up only for an empty line; the other
  // rows must not contain it.
  EXPECT_EQ(split_command_line(GetParam().line, u"C:\\self.exe"), GetParam().expected);
}

// The program name follows its own rule: a backslash before a quote stays and the quote only
// toggles quoting. In later arguments, backslashes count in pairs before a quote: two give one
// backslash and a working quote, three give one backslash and a literal quote.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(
        SplitCase{"EmptyLineIsOwnPath", u"", {u"C:\\self.exe"}},
        SplitCase{"ProgramAlone", u"prog", {u"prog"}},
        SplitCase{"TrailingBlanksAddNothing", u"prog about \t ", {u"prog", u"about"}},
        SplitCase{"QuotedProgramWithSpaces",
                  u"\"C:\\Program Files\\Harbolt\\q.exe\" moon",
                  {u"C:\\Program Files\\Harbolt\\q.exe", u"moon"}},
        SplitCase{"ProgramNameHasNoEscapes", u"C:\\a\\\"b c\"\\ x",
                  {u"C:\\a\\b c\\", u"x"}},
        SplitCase{"QuotedArgumentWithSpace", u"p \"a b\" c", {u"p", u"a b", u"c"}},
        SplitCase{"OddBackslashesEscapeQuote", u"p a\\\"b", {u"p", u"a\"b"}},
        SplitCase{"EvenBackslashesThenQuote", u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
        SplitCase{"ThreeBackslashesThenQuote", u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        SplitCase{"BackslashesWithoutQuoteStay", u"p C:\\x\\\\y\\", {u"p", u"C:\\x\\\\y\\"}},
        SplitCase{"DoubledQuoteInsideQuotes", u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}},
        SplitCase{"EmptyQuotedArgumentAtEnd", u"p \"\"", {u"p", u""}},
        SplitCase{"EmptyQuotedArgumentInMiddle", u"p \"\" x", {u"p", u"", u"x"}},
        SplitCase{"TrailingQuoteEndsArgument", u"p \"abc\"", {u"p", u"abc"}},
        SplitCase{"UnclosedQuoteKeepsArgument", u"p \"a b", {u"p", u"a b"}},
        SplitCase{"LoneOpeningQuoteAtEnd", u"p x \"", {u"p", u"x", u""}},
        SplitCase{"QuoteClosesMidWord", u"p a\"b c\"d", {u"p", u"ab cd"}},
        SplitCase{"TabsSeparate", u"p\ta\t\tb", {u"p", u"a", u"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArgumentsToUtf8, ConvertsAndRejectsUnpairedSurrogates) {
  auto ok = arguments_to_utf8({u"p", u"\u52A0\u5165", u"\U0001F600"});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[1], "\xE5\x8A\xA0\xE5\x85\xA5");
  EXPECT_EQ((*ok)[2], "\xF0\x9F\x98\x80");

  std::u16string lone_high = u"a";
  lone_high.push_back(char16_t(0xD800));
  // One bad argument refuses the whole list, although "p" would convert.
  EXPECT_FALSE(arguments_to_utf8({u"p", lone_high}));
  std::u16string lone_low(1, char16_t(0xDC00));
  EXPECT_FALSE(arguments_to_utf8({u"p", lone_low}));
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

TEST(JoinCommandLine, SplitsBackToTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"about", "1.2.3"},
      {"about", ""},
      {"about", "1.0\" moon"},
      {"a b", "c\\d", "e\\\\\"f", "trailing\\", "tr ailing\\\\", "\"", "\\\"", "\t"},
      {"\xE5\x8A\xA0\xE5\x85\xA5 \xE7\xBD\x91\xE7\xBB\x9C"}};
  for (const auto& args : cases) {
    const std::string line = join_command_line("C:\\Program Files\\H\\q.exe", args);
    // The joined line starts with the program, so the fallback u"x" must not appear in the result.
    const auto split = arguments_to_utf8(split_command_line(utf8_to_utf16(line), u"x"));
    ASSERT_TRUE(split);
    std::vector<std::string> expected = {"C:\\Program Files\\H\\q.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(*split, expected) << line;
  }
}

}  // namespace
}  // namespace kestrane
